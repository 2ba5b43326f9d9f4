// Transfers, block load and store, and flush of open compressed files.
#include <gtest/gtest.h>

#include <string>

#include "base/little_endian.h"
#include "compressed/cf_fixture.h"
#include "support/test_memory.h"

namespace revaro::test {
namespace {

// Drives open compressed files block by block and checks what reaches the store and when. Data
// goes in and out through the fixture's put and get, while the tests look behind them at map
// entries, the block held in memory and the calls counted by the run-length block functions. A
// written block stays in memory until a flush, a close or a move to another block stores it, so
// tests flush or cross a boundary before they expect a record. Several close and reopen path_ to
// see that the file itself holds the result.
class CfBlock : public CfTest {
 protected:
  // A new file of the given block size, open for writing.
  int16_t fresh(uint16_t block_size, const std::string& name = "f.cf") {
    // Must come before create, as a new file takes its block size from the configuration. The null
    // functions leave those from SetUp in force; the pack counts checked below depend on that.
    cf_configure(block_size, nullptr, nullptr);
    path_ = dir_.file(name);
    return create(path_);
  }
  std::string path_;
};

TEST_F(CfBlock, WriteFarPastTheEndLeavesUnstoredBlocks) {
  int16_t h = fresh(4096);
  // 10000 is 2 * 4096 + 1808, so the byte lands in block 2 and the count goes from 0 to 3. Blocks
  // 0 and 1 keep record 0, which reads as zeros.
  ASSERT_EQ(put(h, 10000, "z"), 1);
  EXPECT_EQ(cf_logical_length(h), 10001);
  EXPECT_EQ(cf_file(h)->header.block_count, 3);
  for (int n = 0; n < 2; ++n) EXPECT_EQ(entry(h, n).record, 0u);
  EXPECT_EQ(get(h, 0, 10000), std::string(10000, '\0'));
  EXPECT_EQ(cf_close(h), 0);

  h = open_ro(path_);
  ASSERT_GE(h, 0);
  EXPECT_EQ(cf_file(h)->header.block_count, 3);
  EXPECT_EQ(entry(h, 0).record, 0u);
  EXPECT_EQ(entry(h, 1).record, 0u);
  EXPECT_EQ(get(h, 9999, 5), std::string("\0z", 2));
  EXPECT_EQ(cf_close(h), 0);
  EXPECT_TRUE(reports().empty());
}

TEST_F(CfBlock, WholeOverwriteReadsNothingPartialWriteLoadsFirst) {
  int16_t h = fresh(100);
  ASSERT_EQ(put(h, 0, std::string(300, 'a')), 300);  // three packed blocks
  ASSERT_EQ(cf_close(h), 0);
  h = open_rw(path_);
  ASSERT_GE(h, 0);
  // Cleared after the reopening, so that the packs of the first writing do not count.
  pack_counts() = PackCounts{};
  ASSERT_EQ(put(h, 0, std::string(100, 'b')), 100);  // whole block 0
  EXPECT_EQ(pack_counts().unpacks, 0);
  // Bytes 105 to 114 cover part of block 1, so its old content has to be unpacked first; leaving
  // the changed block 0 is what packs that one.
  ASSERT_EQ(put(h, 105, std::string(10, 'c')), 10);  // inside block 1
  EXPECT_EQ(pack_counts().unpacks, 1);
  EXPECT_EQ(pack_counts().packs, 1);  // block 0 stored on the way
  ASSERT_EQ(put(h, 200, std::string(150, 'd')), 150);  // whole 2, part of 3
  EXPECT_EQ(pack_counts().unpacks, 1);  // block 3 never stored: zeros
  // The request for 400 bytes ends at the logical length: 100 + 5 + 10 + 85 + 150 = 350.
  EXPECT_EQ(get(h, 0, 400), std::string(100, 'b') + std::string(5, 'a') +
                                std::string(10, 'c') + std::string(85, 'a') +
                                std::string(150, 'd'));
  EXPECT_EQ(cf_close(h), 0);
  EXPECT_EQ(store_check(path_), 0);
}

TEST_F(CfBlock, RecordIsReusedWhenTheNewFormFitsElseMoved) {
  int16_t h = fresh(1000);
  ASSERT_EQ(put(h, 0, noise(1000, 1)), 1000);
  ASSERT_EQ(cf_flush(h), 0);
  const CF_MAP_ENTRY raw = entry(h, 0);
  EXPECT_EQ(raw.stored, 1000);
  const int16_t store = cf_file(h)->store;
  const uint32_t room = hf_record_length(store, raw.record);
  // 1000 equal bytes pack into four pairs (runs of 255, 255, 255 and 235), 8 bytes in all, which
  // fit the record that held the raw block.
  ASSERT_EQ(put(h, 0, std::string(1000, 'q')), 1000);
  ASSERT_EQ(cf_flush(h), 0);
  const CF_MAP_ENTRY packed = entry(h, 0);
  // In place: the same record, nothing released.
  EXPECT_EQ(packed.record, raw.record);
  EXPECT_EQ(hf_record_length(store, packed.record), room);
  EXPECT_EQ(hf_free_total(store), 0u);
  EXPECT_LT(packed.stored, 100);
  ASSERT_EQ(cf_close(h), 0);

  h = fresh(1000, "g.cf");
  ASSERT_EQ(put(h, 0, std::string(1000, 'q')), 1000);
  ASSERT_EQ(cf_flush(h), 0);
  const CF_MAP_ENTRY small = entry(h, 0);
  // The other way round: the record made for 8 bytes cannot take 1000 raw ones, so the block gets
  // a new record and the old one is freed.
  ASSERT_EQ(put(h, 0, noise(1000, 2)), 1000);
  ASSERT_EQ(cf_flush(h), 0);
  const CF_MAP_ENTRY moved = entry(h, 0);
  EXPECT_NE(moved.record, small.record);
  EXPECT_EQ(moved.stored, 1000);
  EXPECT_GT(hf_free_total(cf_file(h)->store), 0u);  // the old record
  ASSERT_EQ(cf_close(h), 0);
  h = open_ro(path_);
  EXPECT_EQ(get(h, 0, 1000), noise(1000, 2));
  EXPECT_EQ(cf_close(h), 0);
  EXPECT_EQ(store_check(path_), 0);
  EXPECT_TRUE(reports().empty());
}

TEST_F(CfBlock, RawWhenPackingDoesNotHelp) {
  // With the packing disabled every block is stored raw; zeros pack.
  int16_t h = fresh(256);
  // The pack function is held per open file, so it can be changed between two flushes without a
  // new configuration.
  cf_file(h)->compress = never_pack;
  ASSERT_EQ(put(h, 0, std::string(256, '\0')), 256);
  ASSERT_EQ(cf_flush(h), 0);
  EXPECT_EQ(entry(h, 0).stored, 256);
  cf_file(h)->compress = run_pack;
  // The same bytes again, to make the block dirty; otherwise the next flush would have nothing to
  // pack. Runs of 255 and 1 give 4 bytes.
  ASSERT_EQ(put(h, 0, std::string(256, '\0')), 256);
  ASSERT_EQ(cf_flush(h), 0);
  EXPECT_LT(entry(h, 0).stored, 256);
  EXPECT_EQ(cf_close(h), 0);
}

TEST_F(CfBlock, ReadStopsAtTheLogicalLength) {
  const int16_t h = fresh(64);
  ASSERT_EQ(put(h, 0, "0123456789"), 10);
  char buf[16];
  // A read exactly at the end gives 0 bytes without a report; one byte further on it is a failure.
  ASSERT_EQ(cf_seek(h, 0, DEVICE_SEEK_END), 10);
  EXPECT_EQ(cf_read(h, buf, 4), 0);
  EXPECT_TRUE(reports().empty());
  ASSERT_EQ(cf_seek(h, 11, DEVICE_SEEK_SET), 11);
  EXPECT_EQ(cf_read(h, buf, 4), DEVICE_IO_FAILED);
  EXPECT_EQ(reports().back(), cf(6, 515));
  EXPECT_EQ(get(h, 7, 16), "789");
  // Here -1 is the new position, not an error: had the seek been refused, the read would start at
  // 10, where get left off, and return 0.
  ASSERT_EQ(cf_seek(h, -1, DEVICE_SEEK_SET), -1);
  EXPECT_EQ(cf_read(h, buf, 4), DEVICE_IO_FAILED);
  EXPECT_EQ(reports().back(), cf(6, 514));
  EXPECT_EQ(cf_write(h, buf, 4), DEVICE_IO_FAILED);
  EXPECT_EQ(reports().back(), cf(6, 533));
  EXPECT_EQ(cf_logical_length(h), 10);
  EXPECT_EQ(cf_close(h), 0);
}

TEST_F(CfBlock, SeekOrigins) {
  const int16_t h = fresh(64);
  ASSERT_EQ(put(h, 0, "abcdef"), 6);
  EXPECT_EQ(cf_seek(h, 0, DEVICE_SEEK_END), 6);
  EXPECT_EQ(cf_seek(h, -2, DEVICE_SEEK_CUR), 4);
  EXPECT_EQ(cf_tell(h), 4);
  EXPECT_EQ(cf_seek(h, 100, DEVICE_SEEK_SET), 100);  // past the end
  EXPECT_EQ(cf_logical_length(h), 6);
  EXPECT_EQ(cf_seek(h, 0, 7), -1);
  EXPECT_EQ(reports().back(), cf(2, 489));
  // 100 + INT32_MAX does not fit 32 bits. A refused seek leaves the position where it was, as the
  // tell below shows.
  EXPECT_EQ(cf_seek(h, INT32_MAX, DEVICE_SEEK_CUR), -1);
  EXPECT_EQ(reports().back(), cf(2, 490));
  EXPECT_EQ(cf_tell(h), 100);
  EXPECT_EQ(cf_close(h), 0);
}

TEST_F(CfBlock, WriteAcrossABoundaryStoresTheFirstBlock) {
  const int16_t h = fresh(100);
  // Ten bytes go to each block. Moving on to block 1 stores block 0, while block 1 is still only
  // in memory and has no record yet.
  ASSERT_EQ(put(h, 90, std::string(20, 'x')), 20);
  CF_FILE* f = cf_file(h);
  EXPECT_NE(entry(h, 0).record, 0u);
  EXPECT_EQ(entry(h, 1).record, 0u);
  EXPECT_EQ(f->current, 1);
  EXPECT_EQ(f->block_dirty, 1);
  EXPECT_EQ(cf_close(h), 0);
}

TEST_F(CfBlock, FlushLaysOutHeaderBlockAndMap) {
  const int16_t h = fresh(4096);
  // Noise does not pack, so the block is stored raw and can be compared with the file's bytes
  // directly.
  ASSERT_EQ(put(h, 0, noise(4096, 3)), 4096);
  ASSERT_EQ(cf_flush(h), 0);
  const std::string bytes = read_file(path_);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  // The store end sits above the two low bits of the second word. The map starts 4 bytes past it
  // with 6 bytes an entry, so one block makes a file of end + 10 bytes.
  const uint32_t end = load_le32(b + 4) >> 2;
  EXPECT_EQ(bytes.size(), end + 4 + 6u);
  const uint32_t header = load_le32(b);
  // Offsets point at a record's leading 4-byte word; its content starts after that.
  EXPECT_EQ(std::string(bytes.data() + header + 4, 7), "ZKW0110");
  const CF_HEADER h16 = cf_decode_header(b + header + 4);
  EXPECT_EQ(h16.length, 4096);
  EXPECT_EQ(h16.block_count, 1);
  const CF_MAP_ENTRY e = cf_decode_entry(b + end + 4);
  EXPECT_EQ(e.stored, 4096);
  EXPECT_EQ(bytes.substr(e.record + 4, 4096), noise(4096, 3));
  EXPECT_EQ(cf_physical_length(h), static_cast<int32_t>(end));
  EXPECT_EQ(cf_close(h), 0);
}

TEST_F(CfBlock, FlushWithNothingChangedWritesNothing) {
  int16_t h = fresh(500);
  ASSERT_EQ(put(h, 0, noise(1200, 4)), 1200);
  ASSERT_EQ(cf_close(h), 0);
  // Any write on a read-only handle would fail and be reported.
  h = open_ro(path_);
  ASSERT_GE(h, 0);
  // Goes through blocks of 500, 500 and 200 bytes: leaving an unchanged block must not store it.
  EXPECT_EQ(get(h, 0, 1200), noise(1200, 4));
  EXPECT_EQ(cf_flush(h), 0);
  EXPECT_EQ(cf_flush(h), 0);
  EXPECT_EQ(cf_close(h), 0);
  EXPECT_TRUE(reports().empty());
}

TEST_F(CfBlock, WritesOnAReadOnlyHandleFailAtTheStore) {
  int16_t h = fresh(500);
  ASSERT_EQ(put(h, 0, noise(600, 5)), 600);
  ASSERT_EQ(cf_close(h), 0);
  const std::string before = read_file(path_);
  h = open_ro(path_);
  ASSERT_GE(h, 0);
  ASSERT_EQ(put(h, 0, std::string(500, 'w')), 500);  // accepted in memory
  EXPECT_EQ(cf_flush(h), -1);
  ASSERT_FALSE(reports().empty());
  EXPECT_EQ(reports().front().module, "CF");
  // The block that could not be stored makes the close fail as well, so the loss is not hidden
  // from a caller who ignored the flush.
  EXPECT_EQ(cf_close(h), -1);
  EXPECT_EQ(read_file(path_), before);
}

TEST_F(CfBlock, NoWriteNeedsA65536thBlock) {
  int16_t h = fresh(64);
  const int32_t last = 65535 * 64;  // one past the last possible byte
  ASSERT_EQ(put(h, last - 1, "e"), 1);
  EXPECT_EQ(cf_file(h)->header.block_count, 65535);
  // The second byte would need one block more than the 16-bit count can hold. The write is refused
  // as a whole, before the length or the count changes.
  EXPECT_EQ(put(h, last - 1, "ef"), DEVICE_IO_FAILED);
  EXPECT_EQ(reports().back(), cf(2, 531));
  EXPECT_EQ(put(h, last, "f"), DEVICE_IO_FAILED);
  EXPECT_EQ(cf_logical_length(h), last);
  EXPECT_EQ(cf_file(h)->header.block_count, 65535);
  EXPECT_EQ(cf_close(h), 0);
  h = open_ro(path_);
  ASSERT_GE(h, 0);
  EXPECT_EQ(get(h, last - 2, 4), std::string("\0e", 2));
  EXPECT_EQ(cf_close(h), 0);

  // With the largest blocks the 32-bit length is the limit.
  h = fresh(64512, "big.cf");
  // Ends exactly at INT32_MAX, in block 33288, far below the block limit; the next write would end
  // one byte beyond it.
  ASSERT_EQ(put(h, INT32_MAX - 3, "abc"), 3);
  EXPECT_EQ(put(h, INT32_MAX - 1, "yz"), DEVICE_IO_FAILED);
  EXPECT_EQ(reports().back(), cf(2, 531));
  EXPECT_EQ(cf_logical_length(h), INT32_MAX);
  EXPECT_EQ(get(h, INT32_MAX - 3, 3), "abc");
  EXPECT_EQ(cf_close(h), 0);
  EXPECT_EQ(store_check(path_), 0);
}

TEST_F(CfBlock, MapGrowthWithoutMemoryChangesNothing) {
  const int16_t h = fresh(64);
  // A page holds 128 entries, so block 127 takes the last one and block 128 needs a second page.
  ASSERT_EQ(put(h, 127 * 64, "a"), 1);  // fills the first page
  const std::string block(64, 'b');
  {
    CountingMemory memory;
    memory.fail_nth(1);  // the directory
    EXPECT_EQ(put(h, 128 * 64, block), DEVICE_IO_FAILED);
    EXPECT_EQ(reports().back(), cf(1, 421));
    memory.fail_nth(2);  // the page, after the directory grew
    EXPECT_EQ(put(h, 128 * 64, block), DEVICE_IO_FAILED);
    EXPECT_EQ(reports().back(), cf(1, 424));
    EXPECT_EQ(cf_file(h)->header.block_count, 128);
    // Succeeds now, so the two failures left the map fit for use. The count moves only once both
    // allocations are made.
    EXPECT_EQ(put(h, 128 * 64, block), 64);
    EXPECT_EQ(cf_file(h)->header.block_count, 129);
  }
  EXPECT_EQ(get(h, 128 * 64 - 1, 100), std::string(1, '\0') + block);
  EXPECT_EQ(cf_close(h), 0);
}

// Damaged entries are refused when their block is loaded, and afterwards
// no block is current.
TEST_F(CfBlock, DamagedEntriesAreRefusedOnLoad) {
  int16_t h = fresh(100);
  ASSERT_EQ(put(h, 0, std::string(100, 'p') + noise(200, 6)), 300);
  ASSERT_EQ(cf_close(h), 0);
  h = open_ro(path_);
  ASSERT_GE(h, 0);
  CF_FILE* f = cf_file(h);
  // The 100 equal bytes pack into one pair, stored as 2 bytes; the noise of block 1 stays raw at
  // 100.
  const CF_MAP_ENTRY packed = entry(h, 0);
  const CF_MAP_ENTRY raw = entry(h, 1);
  ASSERT_LT(packed.stored, 100);
  struct Case {
    CF_MAP_ENTRY bad;
    int16_t kind;
    int16_t line;
  };
  const Case cases[] = {
      {{raw.record, 101}, 9, 446},              // longer than a block
      {{raw.record, 65535}, 9, 446},
      {{0x7FFFFFF0, 100}, 9, 446},              // past the store end
      {{8, 10}, 9, 446},                        // inside the store header
      {{packed.record, 50}, 9, 458},            // does not expand
      {{raw.record + 2, static_cast<uint16_t>(packed.stored)}, 9, 458},
  };
  for (const Case& c : cases) {
    // Makes block 1 current, so that the next read has to load block 0 through its damaged entry
    // instead of finding it in memory.
    ASSERT_EQ(get(h, 150, 10), noise(200, 6).substr(50, 10));  // block 1
    cf_put_entry(f, 0, c.bad);
    reports().clear();
    EXPECT_EQ(get(h, 0, 10), "");
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports().front(), cf(c.kind, c.line));
    // A failed load may have spoiled the buffer, so it must not pass for any block afterwards.
    EXPECT_EQ(f->current, -1);
    cf_put_entry(f, 0, packed);
  }
  EXPECT_EQ(get(h, 0, 10), std::string(10, 'p'));
  EXPECT_EQ(cf_close(h), 0);
}

}  // namespace
}  // namespace revaro::test
