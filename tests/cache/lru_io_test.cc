/*
 * Drives a block cache through reads, writes, seeks and flushes over an in-memory device that
 * records its calls and can fail a chosen one. CacheIo::open puts the contents on the device,
 * configures the shared cache settings and then opens the handle; the tests compare returned
 * bytes, device calls, logged reports and dirty blocks. failing_pool stands between the cache and
 * its buffer pool, so that a buffer address can be refused as well. Settings and countdown outlive
 * a test, so TearDown resets them after closing the handle.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cache/lru.h"
#include "cache/lru_file.h"
#include "cache/lru_lookup.h"
#include "support/mem_device.h"
#include "support/print_fields.h"
#include "support/report_log.h"

namespace revaro {
namespace {

using test::Op;
using test::Report;

// Address calls of the failing pool hook left before one fails; 0 never.
long g_address_countdown = 0;

// A countdown of 1 fails the next address call, 2 the one after it. Other pool operations do not
// count, because the first condition stops the decrement. On reaching 0 the countdown is off
// again, so each setting causes one failure.
void* failing_pool(int16_t op, uint16_t number, uint16_t block_size,
                   void* pointer) {
  if (op == POOL_ADDRESS && g_address_countdown != 0 &&
      --g_address_countdown == 0) {
    return nullptr;
  }
  return pool_op(op, number, block_size, pointer);
}

std::vector<uint8_t> bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Two-part transfers as two calls of the in-memory device.
int32_t mem_read_two(int16_t h, void* first, uint16_t first_count,
                     void* second, uint16_t second_count) {
  const DEVICE_OPS* mem = test::MemDevice::ops(true);
  const uint16_t got = mem->read(h, first, first_count);
  if (got == DEVICE_IO_FAILED) return -1;
  // A short first part means the data has ended, so the second part is not tried. If the second
  // part fails, the whole transfer counts as failed even though the first buffer has been filled.
  if (got < first_count) return got;
  const uint16_t more = mem->read(h, second, second_count);
  return more == DEVICE_IO_FAILED ? -1 : first_count + more;
}

int32_t mem_write_two(int16_t h, const void* first, uint16_t first_count,
                      const void* second, uint16_t second_count) {
  const DEVICE_OPS* mem = test::MemDevice::ops(true);
  // Unlike a read, a write that comes out short is a failure.
  if (mem->write(h, first, first_count) != first_count) return -1;
  if (mem->write(h, second, second_count) != second_count) return -1;
  return first_count + second_count;
}

// The in-memory device with a flush, letting transfers pass the cache.
const DEVICE_OPS* passing_ops() {
  // Built once and kept for the life of the program, so the pointer handed to lru_configure stays
  // valid after this function returns.
  static const DEVICE_OPS ops = [] {
    DEVICE_OPS o = *test::MemDevice::ops(true);
    o.reads_bypass = true;
    o.writes_bypass = true;
    o.read_two = mem_read_two;
    o.write_two = mem_write_two;
    return o;
  }();
  return &ops;
}

// A cache handle over the recording in-memory device, block size 512.
class CacheIo : public testing::Test {
 protected:
  void TearDown() override {
    // The handle is closed while the device it was opened on is still configured; a test may have
    // closed it already.
    if (lru_is_open(h_)) lru_close(h_);
    lru_settings() = LRU_SETTINGS{LRU_DEFAULT_BLOCK_SIZE, LRU_DEFAULT_CACHE_KB,
                                  &PLAIN_DEVICE};
    g_address_countdown = 0;
  }

  // Opens "f" holding contents, through the failing pool hook.
  void open(const std::vector<uint8_t>& contents, uint16_t cache_kb = 8,
            bool with_flush = false, bool passing = false) {
    device_.file("f") = contents;
    lru_configure(512, cache_kb,
                  passing ? passing_ops() : test::MemDevice::ops(with_flush));
    // TearDown does not take this hook out; with the countdown at 0 it passes each call on to
    // pool_op.
    lru_pool_hook() = failing_pool;
    h_ = lru_open("f", MODE_OPEN_WRITE, 0);
    ASSERT_GE(h_, 0);
    // Calls made by opening are dropped, so a test counts only those it causes itself.
    device_.clear_calls();
  }

  // Gives the bytes obtained, fewer than count at the end of the content, or the text "<failed>"
  // for the failure value 0xFFFF. The position is left after the bytes read.
  std::string read(int32_t at, uint16_t count) {
    EXPECT_EQ(lru_seek(h_, at, 0), at);
    std::string got(count, '\0');
    const uint16_t n = lru_read(h_, got.data(), count);
    if (n == 0xFFFF) return "<failed>";
    got.resize(n);
    return got;
  }

  uint16_t write(int32_t at, const std::string& s) {
    EXPECT_EQ(lru_seek(h_, at, 0), at);
    return lru_write(h_, s.data(), static_cast<uint16_t>(s.size()));
  }

  // Finds the block's entry in the handle's tree by a key with only the block number set. False
  // means either clean or not cached at all.
  bool dirty(int32_t block) {
    BLOCK_ENTRY key = {};
    key.block = block;
    TREE_NODE* node = tree_find(lru_record(h_)->root, &key, block_entry_cmp);
    return node != nullptr && entry_dirty(node_entry(node));
  }

  test::MemDevice device_;
  test::ReportLog log_;
  int16_t h_ = -1;
};

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  // The step of 7 makes neighbouring bytes differ, and the values repeat after 256 bytes. Byte 37
  // is 37 * 7 + 1 = 260, stored as 4.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
  return v;
}

TEST_F(CacheIo, ReadStopsAtTheLogicalLength) {
  open(pattern(1000));
  const std::string tail = read(996, 10);
  EXPECT_EQ(tail.size(), 4u);
  EXPECT_EQ(static_cast<uint8_t>(tail[0]), pattern(1000)[996]);
  EXPECT_EQ(lru_tell(h_), 1000);
  device_.clear_calls();
  EXPECT_EQ(read(1000, 10), "");
  // Past the end a read gives nothing, yet the position stays where the seek put it.
  EXPECT_EQ(read(5000, 10), "");
  EXPECT_EQ(lru_tell(h_), 5000);
  EXPECT_EQ(read(10, 0), "");
  EXPECT_TRUE(device_.calls().empty());
}

TEST_F(CacheIo, ReadAcrossThreeBlocksFillsEachOnceAndNoFurther) {
  const std::vector<uint8_t> file = pattern(1300);
  open(file);
  // Bytes 500 to 1299 take 12 bytes from block 0, all of block 1 and 276 from block 2. Block 0 is
  // still loaded whole, while block 2 stops at the file's end, 1300 - 1024 = 276.
  const std::string got = read(500, 800);
  ASSERT_EQ(got.size(), 800u);
  EXPECT_EQ(bytes(got), std::vector<uint8_t>(file.begin() + 500, file.end()));
  // Each fill learns the device length, then reads what lies below it.
  std::vector<int64_t> asked;
  for (const test::Call& c : device_.calls()) {
    if (c.op == Op::kRead) asked.push_back(c.b);
  }
  EXPECT_EQ(asked, (std::vector<int64_t>{512, 512, 276}));
  device_.clear_calls();
  EXPECT_EQ(read(0, 1300).size(), 1300u);
  EXPECT_TRUE(device_.calls().empty());
}

TEST_F(CacheIo, NewBytesStayInTheCacheUntilWrittenBack) {
  open({});
  EXPECT_EQ(write(0, std::string(100, 'a')), 100);
  EXPECT_EQ(lru_length(h_), 100);
  EXPECT_EQ(lru_tell(h_), 100);
  // Block 0 has no bytes on the device yet, so even this partial write has nothing to load.
  EXPECT_TRUE(device_.calls().empty());
  EXPECT_EQ(lru_flush(h_), 0);
  EXPECT_EQ(device_.file("f"), std::vector<uint8_t>(100, 'a'));
}

TEST_F(CacheIo, GapBeforeAWriteReadsAsZeros) {
  open({});
  // Position 600 is in block 1, so block 0 is never written by the caller. It must still read as
  // zeros and reach the device as such.
  EXPECT_EQ(write(600, "0123456789"), 10);
  EXPECT_EQ(lru_length(h_), 610);
  EXPECT_EQ(read(0, 512), std::string(512, '\0'));
  EXPECT_EQ(lru_flush(h_), 0);
  EXPECT_EQ(device_.file("f").size(), 610u);
  lru_close(h_);
  // The handle is opened again so that the bytes come from the device and not from cached blocks.
  open(device_.file("f"));
  EXPECT_EQ(read(0, 600), std::string(600, '\0'));
  EXPECT_EQ(read(600, 10), "0123456789");
}

TEST_F(CacheIo, WholeBlockWriteReadsNothingEvenOverExistingData) {
  open(pattern(2048));
  // Bytes 512 to 1535 are exactly blocks 1 and 2. Each byte of them is replaced, so loading the
  // old ones would be wasted.
  EXPECT_EQ(write(512, std::string(1024, 'w')), 1024);
  EXPECT_EQ(device_.count(Op::kRead), 0);
  EXPECT_EQ(device_.count(Op::kSeek), 0);
  EXPECT_TRUE(dirty(1));
  EXPECT_TRUE(dirty(2));
}

TEST_F(CacheIo, PartialWriteLoadsTheBlockSoItsOtherBytesSurvive) {
  const std::vector<uint8_t> file = pattern(1024);
  open(file);
  EXPECT_EQ(write(700, "!"), 1);
  EXPECT_EQ(device_.count(Op::kRead), 1);
  EXPECT_EQ(lru_close(h_), 0);
  std::vector<uint8_t> expected = file;
  expected[700] = '!';
  EXPECT_EQ(device_.file("f"), expected);
}

TEST_F(CacheIo, WriteIntoABlockPastTheLengthReadsNothing) {
  open(pattern(512));
  // Position 1030 is in block 2, and the logical length becomes 1031 while the device still holds
  // 512 bytes.
  EXPECT_EQ(write(1030, "x"), 1);
  EXPECT_TRUE(device_.calls().empty());
  // Block 1 now lies inside the logical length but not on the device.
  EXPECT_EQ(write(512 + 3, "y"), 1);
  EXPECT_EQ(device_.count(Op::kRead), 0);
  EXPECT_EQ(lru_close(h_), 0);
  std::vector<uint8_t> expected = pattern(512);
  expected.resize(1031, 0);
  expected[515] = 'y';
  expected[1030] = 'x';
  EXPECT_EQ(device_.file("f"), expected);
}

TEST_F(CacheIo, RewritingEqualBytesLeavesAStoredBlockClean) {
  const std::vector<uint8_t> file = pattern(1024);
  open(file);
  ASSERT_EQ(read(0, 1024).size(), 1024u);
  // Bytes 100 to 899 cover parts of blocks 0 and 1. Both are cached, so the write can be compared
  // with them and found to change nothing.
  const std::string same(file.begin() + 100, file.begin() + 900);
  EXPECT_EQ(write(100, same), 800);
  EXPECT_FALSE(dirty(0));
  EXPECT_FALSE(dirty(1));
  device_.clear_calls();
  EXPECT_EQ(lru_flush(h_), 0);
  EXPECT_TRUE(device_.calls().empty());
  // A miss that loads the whole block counts as stored, too.
  lru_close(h_);
  open(file);
  EXPECT_EQ(write(1, std::string(1, static_cast<char>(file[1]))), 1);
  EXPECT_FALSE(dirty(0));
}

TEST_F(CacheIo, ExtendingACachedCleanEndBlockWithZerosReachesTheDevice) {
  open(std::vector<uint8_t>(100, 'e'));
  ASSERT_EQ(read(0, 100).size(), 100u);  // block 0 cached, clean
  // The zeros may equal what the buffer already holds behind byte 99, so comparing bytes cannot
  // decide here. The growth from 100 to 150 must mark the block dirty, or the device would keep
  // the old length.
  EXPECT_EQ(write(100, std::string(50, '\0')), 50);
  EXPECT_TRUE(dirty(0));
  EXPECT_EQ(lru_close(h_), 0);
  EXPECT_EQ(device_.file("f").size(), 150u);
}

struct ZeroWrite {
  const char* name;
  size_t stored;        // bytes on the device
  bool cached;          // block 0 read into the cache first
  int32_t at;           // the zero-byte write's position
  int32_t dirty_block;  // -1: none
  size_t reads;         // device reads the write makes
};

void PrintTo(const ZeroWrite& c, std::ostream* os) {
  test::print_fields(os, "name", c.name, "stored", c.stored, "cached",
                     c.cached, "at", c.at, "dirty_block", c.dirty_block,
                     "reads", c.reads);
}

class ZeroByteWrite : public CacheIo,
                      public testing::WithParamInterface<ZeroWrite> {};

TEST_P(ZeroByteWrite, PastTheEndDirtiesTheBlockOfTheNewLastByte) {
  const ZeroWrite& z = GetParam();
  open(std::vector<uint8_t>(z.stored, 's'));
  if (z.cached) {
    ASSERT_EQ(read(0, 1).size(), 1u);
  }
  device_.clear_calls();
  // A write of no bytes still moves the end of the content up to the position if that lies beyond
  // it.
  EXPECT_EQ(write(z.at, ""), 0);
  EXPECT_EQ(lru_tell(h_), z.at);
  const int32_t length = std::max<int32_t>(z.at, static_cast<int32_t>(z.stored));
  EXPECT_EQ(lru_length(h_), length);
  EXPECT_EQ(static_cast<size_t>(device_.count(Op::kRead)), z.reads);
  if (z.dirty_block >= 0) {
    EXPECT_TRUE(dirty(z.dirty_block));
  } else {
    // With the length unchanged there is nothing to write back, and the device is not asked at
    // all.
    EXPECT_TRUE(device_.calls().empty());
  }
  EXPECT_EQ(lru_close(h_), 0);
  std::vector<uint8_t> expected(z.stored, 's');
  expected.resize(static_cast<size_t>(length), 0);
  EXPECT_EQ(device_.file("f"), expected);
  EXPECT_TRUE(log_.reports().empty());
}

// The dirty block is that of byte at - 1. For 600 that is byte 599 in block 1; for 1024 it is byte
// 1023, still block 1 and not 2. For 512 after 100 stored bytes it is byte 511 in block 0, which
// holds stored data and so costs one read unless cached.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZeroByteWrite,
    testing::Values(
        ZeroWrite{"InsideTheLength", 100, false, 50, -1, 0},
        ZeroWrite{"AtTheLength", 100, false, 100, -1, 0},
        ZeroWrite{"MidBlockOfAnEmptyFile", 0, false, 600, 1, 0},
        ZeroWrite{"BlockBoundaryOfAnEmptyFile", 0, false, 1024, 1, 0},
        ZeroWrite{"BoundaryAfterAStoredEnd", 100, false, 512, 0, 1},
        ZeroWrite{"BoundaryAfterACachedEnd", 100, true, 512, 0, 0},
        ZeroWrite{"SameBlockAsACachedEnd", 100, true, 300, 0, 0}),
    [](const testing::TestParamInfo<ZeroWrite>& info) {
      return std::string(info.param.name);
    });

struct FillFault {
  const char* name;
  bool writing;
  Op op;
  long nth;
  // When set, the first read falls short, and op and nth are not used.
  bool short_read;
  Report report;
};

void PrintTo(const FillFault& c, std::ostream* os) {
  test::print_fields(os, "name", c.name, "writing", c.writing, "op", c.op,
                     "nth", c.nth, "short_read", c.short_read, "report",
                     c.report);
}

class FailedFill : public CacheIo,
                   public testing::WithParamInterface<FillFault> {};

TEST_P(FailedFill, TheBlockIsNeverServedNorWrittenAsIs) {
  const FillFault& f = GetParam();
  const std::vector<uint8_t> file = pattern(1024);
  open(file, 8, true);
  // After the device's flush the cache no longer knows where the device
  // stands, so a fill makes every call: seek to the end, seek, read.
  ASSERT_EQ(lru_flush(h_), 0);
  if (f.short_read) {
    device_.short_nth(Op::kRead, 1, 10);
  } else {
    device_.fail_nth(f.op, f.nth);
  }
  // Byte 600 is in block 1. Writing one byte of it needs the rest loaded first, so the write meets
  // the same faults as the read.
  if (f.writing) {
    EXPECT_EQ(write(600, "W"), 0xFFFF);
  } else {
    EXPECT_EQ(read(600, 1), "<failed>");
  }
  EXPECT_EQ(log_.reports(), std::vector<Report>{f.report});
  EXPECT_EQ(lru_length(h_), 1024);
  EXPECT_FALSE(dirty(1));
  // Nothing is written for the failed block, and the next access loads it
  // afresh.
  device_.clear_calls();
  EXPECT_EQ(lru_flush(h_), 0);
  EXPECT_EQ(device_.count(Op::kWrite), 0);
  EXPECT_EQ(bytes(read(512, 512)),
            std::vector<uint8_t>(file.begin() + 512, file.end()));
  EXPECT_EQ(device_.count(Op::kRead), 1);
  // The given-up buffer waits at the old end, the first to be reused.
  const BLOCK_ENTRY* oldest = lru_record(h_)->newest->newer;
  EXPECT_LT(oldest->block, 0);
  EXPECT_FALSE(entry_dirty(oldest));
}

// The first seek asks for the device's end, the second goes to the block. A short read gives the
// same report as a failed one, while reads and writes report from places of their own.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailedFill,
    testing::Values(
        FillFault{"ReadSeekEnd", false, Op::kSeek, 1, false, {"LRU", 5, 891}},
        FillFault{"ReadSeekStart", false, Op::kSeek, 2, false,
                  {"LRU", 5, 897}},
        FillFault{"ReadShort", false, Op::kRead, 0, true, {"LRU", 7, 910}},
        FillFault{"ReadFails", false, Op::kRead, 1, false, {"LRU", 7, 910}},
        FillFault{"WriteSeekEnd", true, Op::kSeek, 1, false, {"LRU", 5, 979}},
        FillFault{"WriteSeekStart", true, Op::kSeek, 2, false,
                  {"LRU", 5, 985}},
        FillFault{"WriteShort", true, Op::kRead, 0, true, {"LRU", 7, 997}}),
    [](const testing::TestParamInfo<FillFault>& info) {
      return std::string(info.param.name);
    });

// The ops of the recorded calls.
std::vector<Op> ops_of(const std::vector<test::Call>& calls) {
  std::vector<Op> ops;
  for (const test::Call& c : calls) ops.push_back(c.op);
  return ops;
}

TEST_F(CacheIo, SequentialTransfersSkipSeeksWhoseAnswerIsKnown) {
  open(pattern(1536), 8, true);
  // Each load leaves the device at the start of the next block, and its length is known since the
  // open, so no seek is needed between the three reads.
  EXPECT_EQ(read(0, 1536).size(), 1536u);
  EXPECT_EQ(ops_of(device_.calls()),
            (std::vector<Op>{Op::kRead, Op::kRead, Op::kRead}));
  device_.clear_calls();
  EXPECT_EQ(write(1536, std::string(1024, 'a')), 1024);
  // Position 3000 is in block 5, which starts at 2560. Being the last block, it is written only up
  // to the logical length, so the device ends at 3001 bytes.
  EXPECT_EQ(write(3000, "b"), 1);
  EXPECT_EQ(lru_flush(h_), 0);
  // Blocks 3, 4 and 5 follow each other on the device.
  EXPECT_EQ(ops_of(device_.calls()),
            (std::vector<Op>{Op::kWrite, Op::kWrite, Op::kWrite, Op::kFlush}));
  EXPECT_EQ(device_.file("f").size(), 3001u);
  // After the device's flush the length and position are asked again.
  lru_close(h_);
  open(pattern(1536), 8, true);
  ASSERT_EQ(lru_flush(h_), 0);
  device_.clear_calls();
  EXPECT_EQ(read(512, 1).size(), 1u);
  EXPECT_EQ(ops_of(device_.calls()),
            (std::vector<Op>{Op::kSeek, Op::kSeek, Op::kRead}));
  // For a recorded seek this field holds the origin.
  EXPECT_EQ(device_.calls()[0].b, DEVICE_SEEK_END);
  // A failed call, too, makes the cache ask again.
  device_.fail_nth(Op::kRead, 1);
  EXPECT_EQ(read(1024, 1), "<failed>");
  device_.clear_calls();
  EXPECT_EQ(read(1024, 1).size(), 1u);
  EXPECT_EQ(ops_of(device_.calls()),
            (std::vector<Op>{Op::kSeek, Op::kSeek, Op::kRead}));
}

TEST_F(CacheIo, FailureInALaterBlockKeepsTheEarlierOnes) {
  open(pattern(2048));
  // Bytes 500 to 599 put 12 bytes in block 0 and 88 in block 1, each loaded by a read of its own.
  // The second read fails, so the position stops at 512 and the first 12 bytes stay, although the
  // call returns failure.
  device_.fail_nth(Op::kRead, 2);
  EXPECT_EQ(write(500, std::string(100, 'k')), 0xFFFF);
  EXPECT_EQ(lru_tell(h_), 512);
  EXPECT_TRUE(dirty(0));
  EXPECT_EQ(read(500, 12), std::string(12, 'k'));

  lru_close(h_);
  open({});
  EXPECT_EQ(write(0, std::string(600, 'n')), 600);
  ASSERT_EQ(lru_flush(h_), 0);
  g_address_countdown = 2;  // the second block's buffer
  // 24 of the 100 bytes fit in block 1, up to 1023; the other 76 belong to block 2, whose buffer
  // is refused.
  EXPECT_EQ(write(1000, std::string(100, 'm')), 0xFFFF);
  EXPECT_EQ(log_.reports().back(), (Report{"LRU", 10, 966}));
  EXPECT_EQ(lru_tell(h_), 1024);
  EXPECT_EQ(lru_length(h_), 1024);  // grown by the first block's part
}

// The device's reads (position, count) since the calls were last cleared.
std::vector<std::pair<int64_t, int64_t>> reads_of(const test::MemDevice& d) {
  std::vector<std::pair<int64_t, int64_t>> reads;
  for (const test::Call& c : d.calls()) {
    if (c.op == Op::kRead) reads.emplace_back(c.a, c.b);
  }
  return reads;
}

TEST_F(CacheIo, ShortRandomReadsPassTheCacheUntilABlockIsReadAgain) {
  // Twenty blocks are more than the 16 that 8 KB can hold.
  const std::vector<uint8_t> contents = pattern(20 * 512);
  open(contents, 8, true, true);
  const std::string want(contents.begin() + 5000, contents.begin() + 5100);
  EXPECT_EQ(read(5000, 100), want);   // passes: only its own bytes
  EXPECT_EQ(read(9000, 100).size(), 100u);
  // Byte 5000 is in block 9, which starts at 9 * 512 = 4608. The read of 9000 in between does not
  // make the cache forget that block 9 was asked for.
  EXPECT_EQ(read(5000, 100), want);   // read again soon: its block is loaded
  EXPECT_EQ(read(5000, 100), want);   // and then served from the cache
  EXPECT_EQ(read(7000, 10).size(), 10u);
  // This read starts where the last one stopped, so block 13, from 13 * 512 = 6656, is loaded
  // whole. The read at 7020 then needs no device call.
  EXPECT_EQ(read(7010, 10).size(), 10u);  // a short sequential read: cached
  EXPECT_EQ(read(7020, 10).size(), 10u);
  // Bytes 2000 to 3499 touch blocks 3 to 6, none of them cached, and go to the caller in one
  // device read.
  EXPECT_EQ(read(2000, 1500).size(), 1500u);  // long: passes as a whole
  EXPECT_EQ(reads_of(device_),
            (std::vector<std::pair<int64_t, int64_t>>{{5000, 100},
                                                      {9000, 100},
                                                      {4608, 512},
                                                      {7000, 10},
                                                      {6656, 512},
                                                      {2000, 1500}}));
}

// A transfer that passes the cache and fails at the device is taken by the
// cache as it would have been: writes still succeed and reach the device at
// the flush; a read fails as a failed fill does.
struct PassingFailure {
  const char* name;
  bool dirty_before;  // a changed block precedes the write in the cache
  bool read;          // a long read with a partial block after its run
};

void PrintTo(const PassingFailure& c, std::ostream* os) { *os << c.name; }

class PassingFailures : public CacheIo,
                        public testing::WithParamInterface<PassingFailure> {};

TEST_P(PassingFailures, LoseNothing) {
  const PassingFailure& c = GetParam();
  std::vector<uint8_t> model = pattern(4096);
  open(model, 8, true, true);
  if (c.dirty_before) {
    ASSERT_EQ(write(500, "before"), 6);
    // The model follows each successful write, since it is compared with the device at the end.
    std::copy_n("before", 6, model.begin() + 500);
  }
  if (c.read) {
    // Block 2 cached, so that a long read from it on goes block by block.
    EXPECT_EQ(read(1100, 10).size(), 10u);
    // The first of these reads passes the cache; the second one makes it load block 2.
    EXPECT_EQ(read(1100, 10).size(), 10u);
  }
  device_.fail_nth(c.read ? Op::kRead : Op::kWrite, 1);
  if (c.read) {
    // Bytes 1100 to 2299 are the rest of cached block 2, the whole of block 3 and the first 252
    // bytes of block 4. The one failure is then used up, so the same read succeeds.
    EXPECT_EQ(read(1100, 1200), "<failed>");
    EXPECT_EQ(read(1100, 1200),
              std::string(model.begin() + 1100, model.begin() + 2300));
  } else {
    const std::string bytes(1536, 'w');
    // The device refuses blocks 1 to 3, yet the full count is returned because the cache takes the
    // bytes instead. The read below starts in block 0 and ends in block 4, so it joins them with
    // unchanged bytes on both sides.
    EXPECT_EQ(write(512, bytes), 1536);
    std::copy(bytes.begin(), bytes.end(), model.begin() + 512);
    EXPECT_EQ(read(400, 2000),
              std::string(model.begin() + 400, model.begin() + 2400));
  }
  ASSERT_EQ(lru_flush(h_), 0);
  EXPECT_EQ(device_.file("f"), model);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PassingFailures,
    testing::Values(PassingFailure{"WholeBlocks", false, false},
                    PassingFailure{"WholeBlocksAfterAChangedOne", true, false},
                    PassingFailure{"RunAndTheBlockAfter", false, true}),
    [](const testing::TestParamInfo<PassingFailure>& info) {
      return std::string(info.param.name);
    });

TEST_F(CacheIo, NoBufferAddressIsReportedAtEachSite) {
  open(pattern(1024));
  g_address_countdown = 1;
  EXPECT_EQ(read(0, 1), "<failed>");
  g_address_countdown = 1;
  EXPECT_EQ(write(0, "a"), 0xFFFF);
  // The countdown is used up, so this write succeeds and leaves block 0 dirty for the flush to
  // fail on.
  EXPECT_EQ(write(0, "a"), 1);
  g_address_countdown = 1;
  EXPECT_EQ(lru_flush(h_), -1);
  EXPECT_EQ(log_.reports(), (std::vector<Report>{{"LRU", 10, 883},
                                                 {"LRU", 10, 966},
                                                 {"LRU", 10, 364}}));
  // A block that could not be written back stays dirty, so its change is kept for a later flush.
  EXPECT_TRUE(dirty(0));
}

TEST_F(CacheIo, NegativePositionsAndOverflowFailWithoutTheDevice) {
  open(pattern(100));
  uint8_t buffer[16] = {};
  // The setter accepts a negative position without a report. The read and writes then refuse it,
  // even a write of no bytes.
  EXPECT_EQ(lru_set_position(h_, -1), -1);
  EXPECT_EQ(lru_read(h_, buffer, 1), 0xFFFF);
  EXPECT_EQ(lru_write(h_, buffer, 1), 0xFFFF);
  EXPECT_EQ(lru_write(h_, buffer, 0), 0xFFFF);
  EXPECT_EQ(lru_set_position(h_, INT32_MAX - 5), INT32_MAX - 5);
  // The end would be INT32_MAX + 1, one more than a position can hold. A read from the same place
  // is no error: it lies past the content and gives 0 bytes.
  EXPECT_EQ(lru_write(h_, buffer, 6), 0xFFFF);
  EXPECT_EQ(lru_read(h_, buffer, 16), 0);
  // The sum of position and offset would overflow, so the seek fails and the position stays.
  EXPECT_EQ(lru_seek(h_, 10, 1), -1);
  EXPECT_EQ(lru_tell(h_), INT32_MAX - 5);
  // From the start even the lowest value is taken as it is; one step back from there would
  // overflow.
  EXPECT_EQ(lru_seek(h_, INT32_MIN, 0), INT32_MIN);
  EXPECT_EQ(lru_seek(h_, -1, 1), -1);
  EXPECT_EQ(log_.reports(),
            (std::vector<Report>{{"LRU", 2, 881},
                                 {"LRU", 2, 961},
                                 {"LRU", 2, 961},
                                 {"LRU", 2, 962},
                                 {"LRU", 2, 696},
                                 {"LRU", 2, 696}}));
  EXPECT_TRUE(device_.calls().empty());
  EXPECT_EQ(lru_length(h_), 100);
}

TEST_F(CacheIo, SeekOriginsAndThePositionSetter) {
  open(pattern(1000));
  EXPECT_EQ(lru_seek(h_, 10, 0), 10);
  EXPECT_EQ(lru_seek(h_, 5, 1), 15);
  EXPECT_EQ(lru_seek(h_, -1, 2), 999);
  // Origin 2 counts from the logical length: 1000 + 5000 = 6000. Going past it neither fails nor
  // changes the length.
  EXPECT_EQ(lru_seek(h_, 5000, 2), 6000);  // no position is rejected
  // An unknown origin fails and leaves the position at 6000.
  EXPECT_EQ(lru_seek(h_, 0, 3), -1);
  EXPECT_EQ(lru_tell(h_), 6000);
  EXPECT_EQ(log_.reports(), (std::vector<Report>{{"LRU", 2, 693}}));
  EXPECT_EQ(lru_set_position(h_, 7), 7);
  EXPECT_EQ(lru_tell(h_), 7);
  EXPECT_EQ(lru_set_position(h_, INT32_MIN), INT32_MIN);
  EXPECT_EQ(lru_tell(h_), INT32_MIN);
  EXPECT_EQ(log_.reports(), (std::vector<Report>{{"LRU", 2, 693}}));
  EXPECT_TRUE(device_.calls().empty());
}

TEST_F(CacheIo, ReadOnlyHandleFailsAtTheWriteBack) {
  device_.file("f") = pattern(100);
  lru_configure(512, 8, test::MemDevice::ops());
  h_ = lru_open("f", MODE_OPEN_READ, 0);
  ASSERT_GE(h_, 0);
  // The write only changes the cached block, so it succeeds on a read-only handle. The refusal
  // comes when the flush hands the block to the device.
  EXPECT_EQ(write(0, "r"), 1);
  EXPECT_EQ(lru_flush(h_), -1);
  EXPECT_EQ(log_.reports(), (std::vector<Report>{{"LRU", 6, 367}}));
}

TEST_F(CacheIo, OperationsOnAHandleNotOpenAreReported) {
  uint8_t byte = 0;
  const int16_t h = 12000;
  EXPECT_EQ(lru_read(h, &byte, 1), 0xFFFF);
  EXPECT_EQ(lru_write(h, &byte, 1), 0xFFFF);
  EXPECT_EQ(lru_seek(h, 0, 0), -1);
  EXPECT_EQ(lru_tell(h), -1);
  EXPECT_EQ(lru_flush(h), -1);
  EXPECT_EQ(log_.reports(), (std::vector<Report>{{"LRU", 2, 880},
                                                 {"LRU", 2, 960},
                                                 {"LRU", 2, 690},
                                                 {"LRU", 2, 700},
                                                 {"LRU", 2, 1010}}));
  // These calls give their failure values without a report, unlike the five above.
  EXPECT_EQ(lru_length(h), -1);
  EXPECT_EQ(lru_device(h), nullptr);
  EXPECT_EQ(lru_device_handle(h), -1);
  EXPECT_EQ(lru_set_position(h, 5), -1);
}

}  // namespace
}  // namespace revaro
