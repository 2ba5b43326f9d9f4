/*
 * Opens and closes cache handles under good and bad settings, injected device faults and failed
 * allocations, and checks that nothing stays behind when a step fails. Each test sets the shared
 * settings, opens through lru_open and compares the result with the device's recorded calls, the
 * logged reports and, where leaks matter, a count of live allocations. The checks on exact calls
 * and slot numbers rely on the fixture, which warms up the slot table and clears both records
 * before each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cache/lru.h"
#include "cache/lru_file.h"
#include "support/mem_device.h"
#include "support/print_fields.h"
#include "support/report_log.h"
#include "support/test_memory.h"

namespace revaro {
namespace {

using test::Op;
using test::Report;

class CacheOpen : public testing::Test {
 protected:
  void SetUp() override {
    // The slot table keeps its array; an open and close here makes sure it
    // has a free slot, so that no test below sees it grow.
    configure(512, 8);
    lru_close(lru_open("warm", MODE_CREATE_FILE, PERM_CREATE_FILE));
    device_.remove("warm");
    device_.clear_calls();
    log_.clear();
  }

  void TearDown() override {
    // Goes through the whole slot table instead of a list of handles, so one left open by a failed
    // assertion is closed too.
    for (int16_t h = 0; h < slot_count(lru_slots()); ++h) {
      if (lru_is_open(h)) lru_close(h);
    }
    lru_settings() = LRU_SETTINGS{LRU_DEFAULT_BLOCK_SIZE, LRU_DEFAULT_CACHE_KB,
                                  &PLAIN_DEVICE};
  }

  // Also selects the in-memory device with a flush operation, so a close shows up as a flush
  // followed by the device close.
  void configure(uint16_t block_size, uint16_t cache_kb) {
    lru_configure(block_size, cache_kb, test::MemDevice::ops(true));
  }

  test::MemDevice device_;
  test::ReportLog log_;
};

TEST_F(CacheOpen, ConfigureReplacesOnlyNonZeroSettings) {
  lru_settings() = LRU_SETTINGS{512, 8, &PLAIN_DEVICE};
  lru_configure(0, 0, nullptr);
  EXPECT_EQ(lru_settings().block_size, 512);
  EXPECT_EQ(lru_settings().cache_kb, 8);
  EXPECT_EQ(lru_settings().device, &PLAIN_DEVICE);
  // Each of the three calls changes one setting and must leave the other two alone. 1000 is stored
  // as given; it is the open that turns it into a usable block size, as the next test shows.
  lru_configure(1000, 0, nullptr);
  lru_configure(0, 64, nullptr);
  lru_configure(0, 0, test::MemDevice::ops());
  EXPECT_EQ(lru_settings().block_size, 1000);
  EXPECT_EQ(lru_settings().cache_kb, 64);
  EXPECT_EQ(lru_settings().device, test::MemDevice::ops());
}

TEST_F(CacheOpen, ExistingFileOpensAtItsLengthWithTheSettings) {
  device_.file("f").assign(1234, 7);
  configure(1000, 8);
  const int16_t h = lru_open("f", MODE_OPEN_READ, 0);
  ASSERT_GE(h, 0);
  const LRU_FILE* file = lru_record(h);
  // The setting of 1000 becomes blocks of 512, and 8 KB / 512 gives the 16 buffers.
  EXPECT_EQ(file->block_size, 512);
  EXPECT_EQ(file->buffer_count, 16);
  EXPECT_EQ(lru_length(h), 1234);
  EXPECT_EQ(lru_tell(h), 0);
  EXPECT_EQ(lru_device(h), test::MemDevice::ops(true));
  const std::vector<test::Call>& calls = device_.calls();
  // The open, a seek to the end that yields the length, and a seek back to the start.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].op, Op::kOpen);
  EXPECT_EQ(calls[0].a, MODE_OPEN_READ);
  EXPECT_EQ(lru_device_handle(h), calls[0].result);
  EXPECT_EQ(calls[1].b, DEVICE_SEEK_END);
  EXPECT_EQ(calls[2].b, DEVICE_SEEK_SET);  // the device is left at 0
  EXPECT_EQ(calls[2].a, 0);
  EXPECT_TRUE(log_.reports().empty());
}

TEST_F(CacheOpen, CreatedFileHasLengthZeroAndModeAndPermissionPassThrough) {
  // The old 99 bytes must be gone after the create, or the length below would not be 0.
  device_.file("f").assign(99, 1);
  configure(512, 8);
  const int16_t h = lru_open("f", MODE_CREATE_FILE, PERM_CREATE_FILE);
  ASSERT_GE(h, 0);
  EXPECT_EQ(lru_length(h), 0);
  EXPECT_EQ(device_.calls()[0].a, MODE_CREATE_FILE);
  EXPECT_EQ(device_.calls()[0].b, PERM_CREATE_FILE);
}

TEST_F(CacheOpen, HandleKeepsThePoolHookItOpenedWith) {
  // Forwards to pool_op and so behaves the same, but has an address of its own by which the test
  // can tell the two apart. It captures nothing, which is what lets it convert to a plain function
  // pointer.
  auto other = [](int16_t op, uint16_t n, uint16_t b, void* p) -> void* {
    return pool_op(op, n, b, p);
  };
  // A hook set here serves one open: the handle keeps it, and the setting is back at pool_op
  // afterwards. A null hook, as for "b", also ends up as pool_op.
  lru_pool_hook() = other;
  configure(512, 8);
  const int16_t a = lru_open("a", MODE_CREATE_FILE, PERM_CREATE_FILE);
  EXPECT_EQ(lru_record(a)->pool_hook, static_cast<POOL_HOOK>(other));
  EXPECT_EQ(lru_pool_hook(), static_cast<POOL_HOOK>(pool_op));
  lru_pool_hook() = nullptr;
  const int16_t b = lru_open("b", MODE_CREATE_FILE, PERM_CREATE_FILE);
  EXPECT_EQ(lru_record(b)->pool_hook, static_cast<POOL_HOOK>(pool_op));
  EXPECT_EQ(lru_pool_hook(), static_cast<POOL_HOOK>(pool_op));
}

struct OpenFault {
  const char* name;
  uint16_t block_size;
  uint16_t cache_kb;  // 0 is set directly, as lru_configure ignores it
  // Has no effect when nth is 0.
  Op op;
  long nth;  // 0: no device fault
  Report report;
};

void PrintTo(const OpenFault& c, std::ostream* os) {
  test::print_fields(os, "name", c.name, "block_size", c.block_size,
                     "cache_kb", c.cache_kb, "op", c.op, "nth", c.nth,
                     "report", c.report);
}

class FailedOpen : public CacheOpen,
                   public testing::WithParamInterface<OpenFault> {};

TEST_P(FailedOpen, LeavesNoHandleNoDeviceAndNoMemory) {
  const OpenFault& f = GetParam();
  // Opening and closing a probe shows which slot the next open will get. The last line expects
  // that same number, which fails if the failed open kept its slot.
  const int16_t expected = lru_open("probe", MODE_CREATE_FILE, 0);
  lru_close(expected);
  device_.clear_calls();

  configure(f.block_size, f.cache_kb);
  if (f.cache_kb == 0) lru_settings().cache_kb = 0;
  if (f.nth != 0) device_.fail_nth(f.op, f.nth);
  {
    test::CountingMemory memory;
    EXPECT_EQ(lru_open("f", MODE_CREATE_FILE, PERM_CREATE_FILE), -1);
    EXPECT_EQ(memory.live(), 0);
  }
  EXPECT_EQ(log_.reports(), std::vector<Report>{f.report});
  EXPECT_EQ(device_.open_handles(), 0);
  // False when the settings were refused before the device was reached, and when the device open
  // itself failed. The count is tested first, so calls()[0] is not read from an empty record.
  const bool opened = device_.count(Op::kOpen) == 1 &&
                      device_.calls()[0].result != -1;
  if (opened) {
    // The device was flushed and closed before the slot was given up.
    ASSERT_GE(device_.calls().size(), 2u);
    EXPECT_EQ(device_.calls().rbegin()[1].op, Op::kFlush);
    EXPECT_EQ(device_.calls().back().op, Op::kClose);
  }
  // Also replaces a cache size of 0, with which the last open would fail again.
  configure(512, 8);
  EXPECT_EQ(lru_open("f", MODE_CREATE_FILE, PERM_CREATE_FILE), expected);
}

// NoWholeBlock asks for blocks of 2048 in 1 KB, which is 1024 / 2048 = 0 buffers. The two seek
// cases fail the seek to the end and the one back to the start. The last case meets no device
// fault; the open gives up while making the pool, with the same report as a failed pool allocation
// in the test below.
INSTANTIATE_TEST_SUITE_P(
    Steps, FailedOpen,
    testing::Values(
        OpenFault{"BlockSetting1", 1, 8, Op::kOpen, 0, {"LRU", 2, 606}},
        OpenFault{"CacheSize0", 512, 0, Op::kOpen, 0, {"LRU", 2, 606}},
        OpenFault{"NoWholeBlock", 2048, 1, Op::kOpen, 0, {"LRU", 2, 615}},
        OpenFault{"DeviceOpen", 512, 8, Op::kOpen, 1, {"LRU", 3, 621}},
        OpenFault{"SeekEnd", 512, 8, Op::kSeek, 1, {"LRU", 5, 627}},
        OpenFault{"SeekStart", 512, 8, Op::kSeek, 2, {"LRU", 5, 630}},
        OpenFault{"PoolOfWholeChunkBlocks", 32768, 64, Op::kOpen, 0,
                  {"LRU", 10, 624}}),
    [](const testing::TestParamInfo<OpenFault>& info) {
      return std::string(info.param.name);
    });

TEST_F(CacheOpen, EveryFailedAllocationOfAnOpenIsCleanedUp) {
  configure(512, 40);  // record, pool record, chunk array, 2 chunks
  long n = 1;
  // Each round fails one allocation later than the round before, until the open needs fewer than n
  // and succeeds. With five allocations that is n = 6. The counter is new in each round, so n is
  // always counted from the start of the open.
  for (;; ++n) {
    log_.clear();
    test::CountingMemory memory;
    memory.fail_nth(n);
    const int16_t h = lru_open("f", MODE_CREATE_FILE, PERM_CREATE_FILE);
    if (h >= 0) {
      EXPECT_EQ(memory.live(), 5);
      lru_close(h);
      EXPECT_EQ(memory.live(), 0);
      break;
    }
    EXPECT_EQ(memory.live(), 0) << n;
    EXPECT_EQ(device_.open_handles(), 0) << n;
    ASSERT_EQ(log_.reports().size(), 1u) << n;
    // The first allocation is the handle's record; the other four belong to the pool and share one
    // report.
    const Report expected =
        n == 1 ? Report{"LRU", 1, 649} : Report{"LRU", 10, 624};
    EXPECT_EQ(log_.reports()[0], expected) << n;
  }
  EXPECT_EQ(n, 6);
}

TEST_F(CacheOpen, CloseOfAHandleNotOpenIsReported) {
  configure(512, 8);
  const int16_t h = lru_open("f", MODE_CREATE_FILE, PERM_CREATE_FILE);
  EXPECT_EQ(lru_close(h), 0);
  // A handle already closed, one below the range and one far beyond the slots in use. The casts
  // give the list a single element type, without which it would not compile.
  for (int16_t bad : {h, static_cast<int16_t>(-1), static_cast<int16_t>(30000)})
    EXPECT_EQ(lru_close(bad), -1);
  EXPECT_EQ(log_.reports(),
            (std::vector<Report>(3, Report{"LRU", 2, 540})));
}

TEST_F(CacheOpen, CloseWritesBackFlushesAndClosesTheDevice) {
  configure(512, 8);
  const int16_t h = lru_open("f", MODE_CREATE_FILE, PERM_CREATE_FILE);
  ASSERT_EQ(lru_write(h, "hello", 5), 5);
  // The five bytes are still in the cache here, so the write recorded below comes from the close.
  device_.clear_calls();
  EXPECT_EQ(lru_close(h), 0);
  std::vector<Op> ops;
  for (const test::Call& c : device_.calls()) ops.push_back(c.op);
  // The device still stands at 0 from the open: no seek is needed.
  EXPECT_EQ(ops, (std::vector<Op>{Op::kWrite, Op::kFlush, Op::kClose}));
  EXPECT_EQ(device_.file("f"), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_FALSE(lru_is_open(h));
}

struct CloseFault {
  const char* name;
  bool write_fails;
  bool close_fails;
  // The write-back's -1 takes precedence: LRU_CLOSE_DEVICE_FAILED is returned when the device
  // close is all that failed, and the cache then logs no report of its own.
  int16_t result;
  std::vector<Report> reports;
};

void PrintTo(const CloseFault& c, std::ostream* os) {
  test::print_fields(os, "name", c.name, "write_fails", c.write_fails,
                     "close_fails", c.close_fails, "result", c.result,
                     "reports", c.reports);
}

class FailedClose : public CacheOpen,
                    public testing::WithParamInterface<CloseFault> {};

TEST_P(FailedClose, ReleasesTheHandleAllTheSame) {
  const CloseFault& f = GetParam();
  configure(512, 8);
  int16_t h;
  {
    // Set up before the open, so it counts the handle's whole memory and 0 after the close means
    // all of it was released.
    test::CountingMemory memory;
    h = lru_open("f", MODE_CREATE_FILE, PERM_CREATE_FILE);
    ASSERT_EQ(lru_write(h, "abc", 3), 3);
    if (f.write_fails) device_.fail_nth(Op::kWrite, 1);
    if (f.close_fails) device_.fail_nth(Op::kClose, 1);
    EXPECT_EQ(lru_close(h), f.result);
    EXPECT_EQ(memory.live(), 0);
  }
  // Compared before the second close below, which adds a report of its own.
  EXPECT_EQ(log_.reports(), f.reports);
  EXPECT_FALSE(lru_is_open(h));
  EXPECT_EQ(device_.open_handles(), 0);
  EXPECT_EQ(lru_close(h), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedClose,
    testing::Values(
        CloseFault{"Flush", true, false, -1, {{"LRU", 6, 367}}},
        CloseFault{"DeviceClose", false, true, LRU_CLOSE_DEVICE_FAILED, {}},
        CloseFault{"Both", true, true, -1, {{"LRU", 6, 367}}}),
    [](const testing::TestParamInfo<CloseFault>& info) {
      return std::string(info.param.name);
    });

TEST_F(CacheOpen, TheCacheDeviceWorksThroughItsTable) {
  configure(512, 8);
  const int16_t h = LRU_DEVICE.open("f", MODE_CREATE_FILE, PERM_CREATE_FILE);
  ASSERT_GE(h, 0);
  EXPECT_EQ(LRU_DEVICE.write(h, "abcdef", 6), 6);
  EXPECT_EQ(LRU_DEVICE.seek(h, 2, DEVICE_SEEK_SET), 2);
  char got[8] = {};
  // Asks for 8 bytes with 6 - 2 = 4 left, and gets the 4. The zeros that got started with end the
  // string for the comparison.
  EXPECT_EQ(LRU_DEVICE.read(h, got, 8), 4);
  EXPECT_STREQ(got, "cdef");
  EXPECT_EQ(LRU_DEVICE.tell(h), 6);
  EXPECT_EQ(LRU_DEVICE.flush(h), 0);
  // The write stayed in the cache until the flush, so the size is checked after it.
  EXPECT_EQ(device_.file("f").size(), 6u);
  EXPECT_EQ(LRU_DEVICE.close(h), 0);
}

}  // namespace
}  // namespace revaro
