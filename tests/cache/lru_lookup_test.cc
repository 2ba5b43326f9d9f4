/*
 * Fills a small block cache and then checks which block gives up its buffer on a miss, what a
 * flush sends to the device and what stays dirty after a failure. The fixture opens "f" over an
 * in-memory device that records its calls, and the tests compare that record, the logged reports
 * and the cache's own tree and ring. lru_open works with the settings last given to lru_configure,
 * so configuring comes first and teardown puts the defaults back. Several tests clear the recorded
 * calls once the cache is filled, which leaves just those of the step being checked.
 */
#include "cache/lru_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache/lru.h"
#include "support/mem_device.h"
#include "support/print_fields.h"
#include "support/report_log.h"
#include "support/test_memory.h"

namespace revaro {
namespace {

using test::Op;
using test::Report;

// Cache handles over the recording in-memory device.
class Lookup : public testing::Test {
 protected:
  // Closing happens here, while device_ still exists, because a close writes dirty blocks back
  // through it. The open check is needed since a test may have closed a handle itself, and a slot
  // number that was used again can stand in handles_ twice.
  void TearDown() override {
    for (int16_t h : handles_) {
      if (lru_is_open(h)) lru_close(h);
    }
    lru_configure(LRU_DEFAULT_BLOCK_SIZE, LRU_DEFAULT_CACHE_KB, &PLAIN_DEVICE);
  }

  // Opens "f" (created empty unless it exists) with the given settings.
  int16_t open(uint16_t block_size, uint16_t cache_kb, bool with_flush = false) {
    device_.file("f");
    lru_configure(block_size, cache_kb, test::MemDevice::ops(with_flush));
    const int16_t h = lru_open("f", MODE_OPEN_WRITE, 0);
    EXPECT_GE(h, 0);
    handles_.push_back(h);
    return h;
  }

  // The length is passed on in 16 bits, so bytes has to stay shorter than 65536. A failed ASSERT
  // returns from this helper but does not end the test that called it.
  void write_at(int16_t h, int32_t position, const std::string& bytes) {
    ASSERT_EQ(lru_seek(h, position, 0), position);
    ASSERT_EQ(lru_write(h, bytes.data(), static_cast<uint16_t>(bytes.size())),
              bytes.size());
  }

  // EXPECT is used because the ASSERT macros return without a value and don't compile in a
  // function that returns one.
  uint8_t read_at(int16_t h, int32_t position) {
    uint8_t byte = 0;
    EXPECT_EQ(lru_seek(h, position, 0), position);
    EXPECT_EQ(lru_read(h, &byte, 1), 1);
    return byte;
  }

  // Searches the block tree directly, with a key that has just its block number set. lru_lookup
  // would disturb what is being checked: it moves a hit to the newest end and adds a block that is
  // missing.
  static bool cached(int16_t h, int32_t block) {
    BLOCK_ENTRY key = {};
    key.block = block;
    return tree_find(lru_record(h)->root, &key, block_entry_cmp) != nullptr;
  }

  // Gives null for a block that isn't cached, so a caller that reads the entry straight away must
  // expect the block to be there.
  static BLOCK_ENTRY* entry(int16_t h, int32_t block) {
    BLOCK_ENTRY key = {};
    key.block = block;
    TREE_NODE* node = tree_find(lru_record(h)->root, &key, block_entry_cmp);
    return node == nullptr ? nullptr : node_entry(node);
  }

  // Block numbers from the oldest to the newest, after checking that both
  // directions of the ring agree.
  static std::vector<int32_t> ring(int16_t h) {
    const LRU_FILE* file = lru_record(h);
    std::vector<int32_t> blocks;
    if (file->newest == nullptr) return blocks;
    // The ring is closed: the entry after the newest is the oldest, and the walk ends on coming
    // back to it. The size limit stops a damaged ring after buffer_count + 1 entries instead of
    // looping for ever.
    const BLOCK_ENTRY* e = file->newest->newer;
    do {
      EXPECT_EQ(e->newer->older, e);
      blocks.push_back(e->block);
      e = e->newer;
    } while (e != file->newest->newer && blocks.size() <= file->buffer_count);
    return blocks;
  }

  // Positions of the recorded device writes.
  std::vector<int64_t> write_positions() const {
    std::vector<int64_t> at;
    for (const test::Call& c : device_.calls()) {
      if (c.op == Op::kWrite) at.push_back(c.a);
    }
    return at;
  }

  test::MemDevice device_;
  test::ReportLog log_;
  std::vector<int16_t> handles_;
};

TEST_F(Lookup, FreshBuffersGoInOrderAndAHitBecomesNewest) {
  const int16_t h = open(512, 8);
  LRU_FILE* file = lru_record(h);
  // Neither 0 nor 1, so a lookup that fails to set it is noticed.
  int16_t hit = -1;
  // 8 KB in blocks of 512 makes 16 buffers, so nothing is evicted and the buffer numbers follow
  // the order of first use, not the block numbers.
  for (int32_t block : {7, 3, 5}) {
    BLOCK_ENTRY* e = lru_lookup(file, block, &hit);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(hit, 0);
    EXPECT_FALSE(entry_dirty(e));
    EXPECT_EQ(file->newest, e);
  }
  EXPECT_EQ(entry_buffer(entry(h, 7)), 0);
  EXPECT_EQ(entry_buffer(entry(h, 3)), 1);
  EXPECT_EQ(entry_buffer(entry(h, 5)), 2);
  EXPECT_EQ(file->buffers_in_use, 3);
  EXPECT_EQ(ring(h), (std::vector<int32_t>{7, 3, 5}));

  EXPECT_EQ(lru_lookup(file, 5, &hit), entry(h, 5));  // the shortcut
  EXPECT_EQ(hit, 1);
  EXPECT_EQ(ring(h), (std::vector<int32_t>{7, 3, 5}));
  EXPECT_EQ(lru_lookup(file, 7, &hit), entry(h, 7));
  EXPECT_EQ(hit, 1);
  EXPECT_EQ(ring(h), (std::vector<int32_t>{3, 5, 7}));
  EXPECT_EQ(lru_lookup(file, 3, &hit), entry(h, 3));
  EXPECT_EQ(ring(h), (std::vector<int32_t>{5, 7, 3}));
  // The misses added no device call: lru_lookup hands out a buffer without reading the block's
  // data into it.
  EXPECT_EQ(device_.calls().size(), 3u);  // open and the two seeks only
}

struct Victim {
  uint16_t block_size;
  uint16_t cache_kb;
  int32_t buffers;
  // -1 makes every block dirty.
  int32_t clean;  // the one clean block, counted from the oldest
  bool written;   // whether the miss writes the oldest back
};

// GoogleTest finds this by the argument's namespace, so it has to stay in the same one as the
// struct. Without it a failing case would be shown as raw bytes.
void PrintTo(const Victim& c, std::ostream* os) {
  test::print_fields(os, "block_size", c.block_size, "cache_kb", c.cache_kb,
                     "buffers", c.buffers, "clean", c.clean, "written",
                     c.written);
}

class VictimRule : public Lookup, public testing::WithParamInterface<Victim> {};

TEST_P(VictimRule, PrefersACleanBlockNearTheOldEnd) {
  const Victim& v = GetParam();
  // One block more than the cache holds, so the read that causes the miss finds real data in block
  // number v.buffers.
  device_.file("f").assign(static_cast<size_t>(v.buffers + 1) * v.block_size,
                           0x5A);
  const int16_t h = open(v.block_size, v.cache_kb);
  ASSERT_EQ(lru_record(h)->buffer_count, v.buffers);
  // Each block is touched once in ascending order, so block i is also the i-th from the oldest. A
  // read leaves it clean and a write makes it dirty.
  for (int32_t i = 0; i < v.buffers; ++i) {
    if (i == v.clean) {
      EXPECT_EQ(read_at(h, i * v.block_size), 0x5A);
    } else {
      write_at(h, i * v.block_size, "d");
    }
  }
  device_.clear_calls();
  EXPECT_EQ(read_at(h, v.buffers * v.block_size), 0x5A);
  const int32_t evicted = v.written ? 0 : v.clean;
  EXPECT_EQ(write_positions(),
            v.written ? std::vector<int64_t>{0} : std::vector<int64_t>{});
  EXPECT_FALSE(cached(h, evicted));
  EXPECT_TRUE(cached(h, v.buffers));
  for (int32_t i = 0; i < v.buffers; ++i) {
    if (i != evicted) {
      ASSERT_TRUE(cached(h, i)) << i;
    }
  }
  // The new block takes over the evicted one's buffer, so the count doesn't move.
  EXPECT_EQ(lru_record(h)->buffers_in_use, v.buffers);
  EXPECT_TRUE(log_.reports().empty());
}

// The pairs mark how far from the oldest end a clean block is still preferred. With 8 buffers,
// position 2 is taken and position 3 is passed over, so block 0 is written back; with 16000 the
// edge lies between 500 and 501. In the last two cases 2048 KB / 128 would be 16384 blocks, but
// the handle gets 16000.
INSTANTIATE_TEST_SUITE_P(
    Buffers, VictimRule,
    testing::Values(Victim{1024, 1, 1, 0, false}, Victim{1024, 1, 1, -1, true},
                    Victim{1024, 3, 3, 0, false}, Victim{1024, 3, 3, 1, true},
                    Victim{1024, 8, 8, 1, false}, Victim{1024, 8, 8, 2, false},
                    Victim{1024, 8, 8, 3, true},
                    Victim{128, 2048, 16000, 500, false},
                    Victim{128, 2048, 16000, 501, true}),
    [](const testing::TestParamInfo<Victim>& info) {
      const Victim& v = info.param;
      // Test names can't hold a minus sign, so -1 is spelled None.
      return std::to_string(v.buffers) + "BuffersClean" +
             (v.clean < 0 ? std::string("None") : std::to_string(v.clean));
    });

TEST_F(Lookup, FlushWritesDirtyBlocksInAscendingOrderAndKeepsThemCached) {
  const int16_t h = open(512, 8);
  for (int32_t block : {5, 2, 9}) write_at(h, block * 512, "x");
  const std::vector<int32_t> before = ring(h);
  device_.clear_calls();
  EXPECT_EQ(lru_flush(h), 0);
  // Blocks 2, 5 and 9 times 512: the order is by position, although they were used as 5, 2, 9.
  EXPECT_EQ(write_positions(), (std::vector<int64_t>{1024, 2560, 4608}));
  // Each block has its own seek; the end block goes only to the length.
  std::vector<test::Call> calls = device_.calls();
  // Seeks and writes alternate, so odd indices are writes and b is their length. Block 9 holds one
  // byte, which ends the file at 4608 + 1.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].op, Op::kSeek);
  EXPECT_EQ(calls[1].b, 512);
  EXPECT_EQ(calls[5].b, 1);
  EXPECT_EQ(device_.file("f").size(), 4609u);
  EXPECT_EQ(ring(h), before);
  for (int32_t block : {5, 2, 9}) EXPECT_FALSE(entry_dirty(entry(h, block)));
  device_.clear_calls();
  EXPECT_EQ(lru_flush(h), 0);
  EXPECT_TRUE(device_.calls().empty());
}

TEST_F(Lookup, DeviceFlushFollowsTheBlocksOnlyWhenTheDeviceHasOne) {
  int16_t h = open(512, 8, true);
  write_at(h, 0, "x");
  EXPECT_EQ(lru_flush(h), 0);
  EXPECT_EQ(device_.calls().back().op, Op::kFlush);
  // The count starts from this call, so the next flush fails although one has already succeeded.
  // No block is dirty by now, yet the device's flush is still called.
  device_.fail_nth(Op::kFlush, 1);
  EXPECT_EQ(lru_flush(h), -1);
  EXPECT_TRUE(log_.reports().empty());  // the device reports its own
  EXPECT_EQ(lru_close(h), 0);

  h = open(512, 8, false);
  write_at(h, 0, "y");
  // The first handle's flushes are still in the record, so the test compares counts instead of
  // expecting zero.
  const long flushes = device_.count(Op::kFlush);
  EXPECT_EQ(lru_flush(h), 0);
  EXPECT_EQ(device_.count(Op::kFlush), flushes);
  EXPECT_EQ(device_.calls().back().op, Op::kWrite);
}

struct WriteBackFault {
  Op op;
  Report report;
};

void PrintTo(const WriteBackFault& c, std::ostream* os) {
  test::print_fields(os, "op", c.op, "report", c.report);
}

class FailedWriteBack : public Lookup,
                        public testing::WithParamInterface<WriteBackFault> {};

TEST_P(FailedWriteBack, LeavesTheRestDirtyForTheNextFlush) {
  const int16_t h = open(512, 8);
  for (int32_t block : {5, 2, 9}) write_at(h, block * 512, "x");
  // Writing back goes in ascending order, 2 then 5 then 9, and stops at the first failure. That
  // leaves 9 dirty without having been tried.
  device_.fail_nth(GetParam().op, 2);  // block 5's
  EXPECT_EQ(lru_flush(h), -1);
  EXPECT_EQ(log_.reports(), std::vector<Report>{GetParam().report});
  EXPECT_FALSE(entry_dirty(entry(h, 2)));
  EXPECT_TRUE(entry_dirty(entry(h, 5)));
  EXPECT_TRUE(entry_dirty(entry(h, 9)));
  device_.clear_calls();
  EXPECT_EQ(lru_flush(h), 0);
  EXPECT_EQ(write_positions(), (std::vector<int64_t>{2560, 4608}));
  EXPECT_EQ(device_.file("f")[2560], 'x');
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedWriteBack,
    testing::Values(WriteBackFault{Op::kWrite, {"LRU", 6, 367}},
                    WriteBackFault{Op::kSeek, {"LRU", 5, 359}}),
    [](const testing::TestParamInfo<WriteBackFault>& info) {
      return std::string(info.param.op == Op::kWrite ? "Write" : "Seek");
    });

TEST_F(Lookup, ShortWriteBackIsAFailure) {
  const int16_t h = open(512, 8);
  write_at(h, 0, std::string(512, 'q'));
  // The device takes 100 of the 512 bytes. The block has to stay dirty as a whole, and the next
  // flush writes it again from its start.
  device_.short_nth(Op::kWrite, 1, 100);
  EXPECT_EQ(lru_flush(h), -1);
  EXPECT_EQ(log_.reports(), (std::vector<Report>{{"LRU", 6, 367}}));
  EXPECT_EQ(lru_flush(h), 0);
  EXPECT_EQ(device_.file("f"), std::vector<uint8_t>(512, 'q'));
}

TEST_F(Lookup, FailedVictimWriteBackLeavesTheCacheAsItWas) {
  const int16_t h = open(1024, 1);  // one buffer
  write_at(h, 0, "abc");
  device_.fail_nth(Op::kWrite, 1);
  // Moving past the end is allowed and does not change the length, which is still 3 after the
  // failed write.
  ASSERT_EQ(lru_seek(h, 1024, 0), 1024);
  uint8_t byte;
  EXPECT_EQ(lru_write(h, &byte, 1), 0xFFFF);
  EXPECT_EQ(log_.reports(), (std::vector<Report>{{"LRU", 6, 367}}));
  EXPECT_TRUE(cached(h, 0));
  EXPECT_TRUE(entry_dirty(entry(h, 0)));
  EXPECT_EQ(ring(h), std::vector<int32_t>{0});
  EXPECT_EQ(lru_length(h), 3);
  // With the device well again, the miss writes block 0 back and proceeds.
  write_at(h, 1024, "z");
  EXPECT_EQ(lru_close(h), 0);
  const std::vector<uint8_t>& f = device_.file("f");
  ASSERT_EQ(f.size(), 1025u);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 3), "abc");
  EXPECT_EQ(f[1024], 'z');
}

TEST_F(Lookup, NoMemoryForAnEntryChangesNothing) {
  const int16_t h = open(512, 8);
  LRU_FILE* file = lru_record(h);
  // Set up after the open, so the first allocation it sees, and fails, is the one for the entry.
  test::CountingMemory memory;
  memory.fail_nth(1);
  int16_t hit = -1;
  EXPECT_EQ(lru_lookup(file, 4, &hit), nullptr);
  EXPECT_EQ(log_.reports(), (std::vector<Report>{{"LRU", 1, 773}}));
  EXPECT_EQ(file->root, nullptr);
  EXPECT_EQ(file->newest, nullptr);
  EXPECT_EQ(file->buffers_in_use, 0);
  BLOCK_ENTRY* e = lru_lookup(file, 4, &hit);
  ASSERT_NE(e, nullptr);
  // The failed attempt did not use up buffer 0.
  EXPECT_EQ(entry_buffer(e), 0);
  EXPECT_EQ(memory.live(), 1);
  lru_close(h);
  EXPECT_EQ(memory.live(), 0);
}

TEST_F(Lookup, FullCacheMissAllocatesNothing) {
  const int16_t h = open(1024, 2);
  for (int32_t block = 0; block < 2; ++block) write_at(h, block * 1024, "a");
  // Both buffers are taken and dirty by now, so each of the eight writes below evicts a block and
  // has to reuse its entry.
  test::CountingMemory memory;
  for (int32_t block = 2; block < 10; ++block) write_at(h, block * 1024, "b");
  EXPECT_EQ(memory.calls(), 0);
}

}  // namespace
}  // namespace revaro
