/*
 * Implements a DEVICE_OPS table whose files, handles, call log and failure triggers live in one
 * State reached through g, which the MemDevice constructor creates and the destructor frees. The
 * slot functions share one pattern: count the call through failing(), do the work on the file's
 * byte vector if the call may succeed, then record the outcome, failed or not. The MemDevice
 * setters arm triggers that are compared with those counts. An instance must be alive before a
 * slot is called, since the slots dereference g.
 */
#include "support/mem_device.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace revaro::test {

void PrintTo(Op op, std::ostream* os) {
  static const char* const NAMES[] = {"open", "close", "seek", "tell",
                                      "read", "write", "flush"};
  *os << NAMES[static_cast<int>(op)];
}

namespace {

constexpr int kOps = 8;

struct Handle {
  std::string path;
  int64_t position = 0;
  bool writable = false;
};

// Thresholds for one operation, held as absolute call numbers compared with op_calls; 0 means not
// armed, which works because the first call is number 1.
struct Trigger {
  long fail_nth = 0;
  long fail_from = 0;
  long short_nth = 0;
  uint16_t short_bytes = 0;
};

struct State {
  // A map keeps references to its elements valid while others are added, so the vector file()
  // returns stays usable until its path is removed.
  std::map<std::string, std::vector<uint8_t>> files;
  std::map<int16_t, Handle> handles;
  std::vector<Call> calls;
  long op_calls[kOps] = {};
  Trigger triggers[kOps];
  long any_calls = 0;
  long any_fail_nth = 0;
};

State* g = nullptr;

int idx(Op op) { return static_cast<int>(op); }

// Counts the call and says whether it must fail.
bool failing(Op op) {
  // Both counters advance before any trigger is tested, so a call that is made to fail still uses
  // up its number.
  const long n = ++g->op_calls[idx(op)];
  const long any = ++g->any_calls;
  const Trigger& t = g->triggers[idx(op)];
  if (g->any_fail_nth != 0 && any == g->any_fail_nth) return true;
  if (t.fail_nth != 0 && n == t.fail_nth) return true;
  if (t.fail_from != 0 && n >= t.fail_from) return true;
  return false;
}

// The count a read or write may move after a short-count trigger.
uint16_t allowed(Op op, uint16_t count) {
  const Trigger& t = g->triggers[idx(op)];
  // failing() has already counted this call, so op_calls holds its own number and the limit hits
  // just that one call.
  if (t.short_nth != 0 && g->op_calls[idx(op)] == t.short_nth)
    return std::min(count, t.short_bytes);
  return count;
}

void record(Op op, int16_t handle, int64_t a, int64_t b, int64_t result) {
  g->calls.push_back(Call{op, handle, a, b, result});
}

Handle* find(int16_t handle) {
  auto it = g->handles.find(handle);
  return it == g->handles.end() ? nullptr : &it->second;
}

int16_t dev_open(const char* path, uint16_t mode, uint16_t permission) {
  int16_t result = -1;
  if (!failing(Op::kOpen)) {
    const std::string name(path);
    const bool present = g->files.count(name) != 0;
    if (present || (mode & MODE_CREATE) != 0) {
      auto& bytes = g->files[name];
      if ((mode & MODE_TRUNCATE) != 0) bytes.clear();
      // Takes the lowest free number: with 0 and 2 open, the next open gets 1.
      int16_t h = 0;
      while (g->handles.count(h) != 0) ++h;
      g->handles[h] = Handle{name, 0, (mode & MODE_READ_WRITE) != 0};
      result = h;
    }
  }
  record(Op::kOpen, result, mode, permission, result);
  return result;
}

int16_t dev_close(int16_t handle) {
  int16_t result = -1;
  // The handle goes away even when the close is made to fail, so open_handles() no longer counts
  // it.
  const bool fail = failing(Op::kClose);
  if (find(handle) != nullptr) {
    g->handles.erase(handle);
    result = fail ? -1 : 0;
  }
  record(Op::kClose, handle, 0, 0, result);
  return result;
}

int32_t dev_seek(int16_t handle, int32_t offset, int16_t origin) {
  int32_t result = -1;
  Handle* h = find(handle);
  if (!failing(Op::kSeek) && h != nullptr) {
    int64_t base = 0;
    if (origin == DEVICE_SEEK_CUR) base = h->position;
    if (origin == DEVICE_SEEK_END)
      base = static_cast<int64_t>(g->files[h->path].size());
    // A target beyond the end of the file is accepted; a read there gets 0 bytes and a write fills
    // the gap with zeros.
    const int64_t target = base + offset;
    if (origin >= DEVICE_SEEK_SET && origin <= DEVICE_SEEK_END &&
        target >= 0 && target <= INT32_MAX) {
      h->position = target;
      result = static_cast<int32_t>(target);
    }
  }
  record(Op::kSeek, handle, offset, origin, result);
  return result;
}

int32_t dev_tell(int16_t handle) {
  int32_t result = -1;
  Handle* h = find(handle);
  if (!failing(Op::kTell) && h != nullptr)
    result = static_cast<int32_t>(h->position);
  record(Op::kTell, handle, 0, 0, result);
  return result;
}

uint16_t dev_read(int16_t handle, void* buffer, uint16_t count) {
  uint16_t result = DEVICE_IO_FAILED;
  Handle* h = find(handle);
  // Sampled before the transfer moves the position, because device_position() adds the result to
  // this logged value.
  const int64_t before = h != nullptr ? h->position : -1;
  if (!failing(Op::kRead) && h != nullptr) {
    const auto& bytes = g->files[h->path];
    const int64_t size = static_cast<int64_t>(bytes.size());
    // With 10 bytes in the file and position 8, a request for 4 finds avail 2 and moves 2. Past
    // the end, the clamp keeps avail from going negative, which the cast to uint16_t would turn
    // into a large count.
    const int64_t avail = std::max<int64_t>(0, size - h->position);
    const uint16_t n = static_cast<uint16_t>(
        std::min<int64_t>(allowed(Op::kRead, count), avail));
    if (n > 0) std::memcpy(buffer, bytes.data() + h->position, n);
    h->position += n;
    result = n;
  }
  record(Op::kRead, handle, before, count, result);
  return result;
}

uint16_t dev_write(int16_t handle, const void* buffer, uint16_t count) {
  uint16_t result = DEVICE_IO_FAILED;
  Handle* h = find(handle);
  const int64_t before = h != nullptr ? h->position : -1;
  if (!failing(Op::kWrite) && h != nullptr && h->writable) {
    auto& bytes = g->files[h->path];
    const uint16_t n = allowed(Op::kWrite, count);
    const size_t end = static_cast<size_t>(h->position) + n;
    if (bytes.size() < end) bytes.resize(end, 0);
    if (n > 0) std::memcpy(bytes.data() + h->position, buffer, n);
    h->position += n;
    result = n;
  }
  record(Op::kWrite, handle, before, count, result);
  return result;
}

int16_t dev_flush(int16_t handle) {
  int16_t result = -1;
  if (!failing(Op::kFlush) && find(handle) != nullptr) result = 0;
  record(Op::kFlush, handle, 0, 0, result);
  return result;
}

int16_t dev_truncate(int16_t handle, int32_t length) {
  int16_t result = -1;
  Handle* h = find(handle);
  if (!failing(Op::kTruncate) && h != nullptr && h->writable && length >= 0) {
    // Growing pads with zeros, and handle positions stay as they were even if the file now ends
    // before them.
    g->files[h->path].resize(static_cast<size_t>(length), 0);
    result = 0;
  }
  record(Op::kTruncate, handle, length, 0, result);
  return result;
}

const DEVICE_OPS kNoFlush = {dev_open, dev_close, dev_seek, dev_tell,
                             dev_read, dev_write, nullptr,  dev_truncate};
const DEVICE_OPS kWithFlush = {dev_open, dev_close, dev_seek,  dev_tell,
                               dev_read, dev_write, dev_flush, dev_truncate};

}  // namespace

MemDevice::MemDevice() { g = new State; }
MemDevice::~MemDevice() {
  delete g;
  g = nullptr;
}

const DEVICE_OPS* MemDevice::ops(bool with_flush) {
  return with_flush ? &kWithFlush : &kNoFlush;
}

std::vector<uint8_t>& MemDevice::file(const std::string& path) {
  return g->files[path];
}
bool MemDevice::exists(const std::string& path) const {
  return g->files.count(path) != 0;
}
void MemDevice::remove(const std::string& path) { g->files.erase(path); }
const std::vector<Call>& MemDevice::calls() const { return g->calls; }
void MemDevice::clear_calls() { g->calls.clear(); }
long MemDevice::count(Op op) const {
  return std::count_if(g->calls.begin(), g->calls.end(),
                       [op](const Call& c) { return c.op == op; });
}
int MemDevice::open_handles() const {
  return static_cast<int>(g->handles.size());
}
// Turns a distance from now into an absolute call number: after 3 reads, fail_nth(Op::kRead, 2)
// stores 5, and the fifth read fails. clear_calls() empties only the log, so armed numbers keep
// their meaning.
void MemDevice::fail_nth(Op op, long n) {
  g->triggers[idx(op)].fail_nth = n == 0 ? 0 : g->op_calls[idx(op)] + n;
}
void MemDevice::fail_from(Op op, long n) {
  g->triggers[idx(op)].fail_from = n == 0 ? 0 : g->op_calls[idx(op)] + n;
}
void MemDevice::short_nth(Op op, long n, uint16_t bytes) {
  Trigger& t = g->triggers[idx(op)];
  t.short_nth = n == 0 ? 0 : g->op_calls[idx(op)] + n;
  t.short_bytes = bytes;
}
void MemDevice::fail_any_nth(long n) {
  g->any_fail_nth = n == 0 ? 0 : g->any_calls + n;
}

}  // namespace revaro::test
