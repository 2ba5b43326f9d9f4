// A DEVICE_OPS over memory for tests: files are byte vectors named by path;
// every call is recorded, and chosen calls fail or transfer short counts.
#ifndef REVARO_TESTS_SUPPORT_MEM_DEVICE_H
#define REVARO_TESTS_SUPPORT_MEM_DEVICE_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/device.h"

namespace revaro::test {

// The device's slots, for recording and failure injection.
enum class Op { kOpen, kClose, kSeek, kTell, kRead, kWrite, kFlush, kTruncate };

// Prints the operation's name ("read") in test failures.
void PrintTo(Op op, std::ostream* os);

// One recorded call. For seek: a = offset, b = origin. For read and write:
// a = position before the call, b = count asked. For open: a = mode,
// b = permission. For truncate: a = length. result is the value returned.
struct Call {
  Op op;
  int16_t handle;
  int64_t a;
  int64_t b;
  int64_t result;
};

// While an instance lives, mem_device() reaches it. Only one instance may
// live at a time. Files persist across open and close within the instance.
class MemDevice {
 public:
  MemDevice();
  ~MemDevice();
  MemDevice(const MemDevice&) = delete;
  MemDevice& operator=(const MemDevice&) = delete;

  // The DEVICE_OPS table over this device. with_flush selects a table whose
  // flush slot is filled (the default table has none, like the plain device);
  // both tables can truncate.
  static const DEVICE_OPS* ops(bool with_flush = false);

  // The contents of a file, created empty when absent.
  std::vector<uint8_t>& file(const std::string& path);
  bool exists(const std::string& path) const;
  void remove(const std::string& path);

  // Calls recorded so far, and forgetting them.
  const std::vector<Call>& calls() const;
  void clear_calls();
  // Number of recorded calls of one slot.
  long count(Op op) const;
  // Number of handles now open.
  int open_handles() const;

  // Makes the nth call of op from now fail (1 is the next); 0 disarms.
  void fail_nth(Op op, long n);
  // Makes every call of op from the nth from now on fail; 0 disarms.
  void fail_from(Op op, long n);
  // Makes the nth read or write from now transfer at most bytes bytes.
  void short_nth(Op op, long n, uint16_t bytes);
  // Makes the nth call of any slot from now fail (counting all slots).
  void fail_any_nth(long n);
};

}  // namespace revaro::test

#endif
