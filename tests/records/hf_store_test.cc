// The record store operations over the plain device and the in-memory one.
#include "records/hf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "records/hf_layout.h"
#include "records/hf_space.h"
#include "records/store_model.h"
#include "support/mem_device.h"
#include "support/temp_dir.h"
#include "support/test_memory.h"

namespace revaro {
namespace {

using test::MemDevice;
using test::Op;
using test::put_store_word;

// Since 7 is odd, the bytes repeat only after 256 positions, so shifted data shows up. A shorter
// pattern with the same seed is a prefix of a longer one, which the realloc tests use to compare
// what was copied.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// The length is narrowed to 16 bits, so data must stay below 65536 bytes. A failed ASSERT leaves
// this helper only; the calling test runs on.
void put(int16_t h, uint32_t record, const std::vector<uint8_t>& data) {
  ASSERT_EQ(hf_seek(h, record, 0), record);
  ASSERT_EQ(hf_write(h, static_cast<uint16_t>(data.size()), data.data()),
            data.size());
}

// EXPECT is used because ASSERT cannot return from a function with a result. Bytes that a short
// read does not deliver stay zero.
std::vector<uint8_t> get(int16_t h, uint32_t record, size_t n) {
  std::vector<uint8_t> v(n);
  EXPECT_EQ(hf_seek(h, record, 0), record);
  EXPECT_EQ(hf_read(h, static_cast<uint16_t>(n), v.data()), n);
  return v;
}

TEST(RecordStorePlain, CreatesAnEmptyStoreAndReopensItUnchanged) {
  test::TempDir dir;
  const std::string path = dir.file("store");
  int16_t h = hf_open(path.c_str(), MODE_CREATE_FILE, PERM_CREATE_FILE,
                      nullptr, 0);
  ASSERT_GE(h, 0);
  EXPECT_GE(hf_device_handle(h), 0);
  // Four little-endian words: the client word, the end word 12 << 2 | 1 = 0x31, the free total and
  // the tree root. The end of 12 lies right behind the last three, because positions do not count
  // the client word. The length 16 is passed since the literal contains zero bytes.
  EXPECT_EQ(test::read_file(path),
            std::string("\0\0\0\0\x31\0\0\0\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(hf_flush(h), 0);  // the plain device has no flush
  const uint32_t r = hf_alloc(h, 0, 300);
  // The first chunk starts at 12 and its header takes four bytes, so the record starts at 16.
  ASSERT_EQ(r, 16u);
  put(h, r, pattern(300, 3));
  EXPECT_EQ(hf_set_client_word(h, 0xA1B2C3D4), 0xA1B2C3D4u);
  EXPECT_EQ(hf_close(h), 0);
  EXPECT_EQ(hf_close(h), -1);

  const std::string before = test::read_file(path);
  EXPECT_EQ(static_cast<uint8_t>(before[0]), 0xD4);
  h = hf_open(path.c_str(), MODE_OPEN_WRITE, 0, nullptr, 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(hf_get_client_word(h), 0xA1B2C3D4u);
  EXPECT_EQ(hf_is_empty(h), 0);
  EXPECT_EQ(hf_record_length(h, r), 300u);
  EXPECT_EQ(get(h, r, 300), pattern(300, 3));
  EXPECT_EQ(hf_check(h), 0);
  EXPECT_EQ(hf_close(h), 0);
  // Opening, reading, checking and closing must not write, even though the file was opened for
  // writing.
  EXPECT_EQ(test::read_file(path), before);
}

TEST(RecordStorePlain, FailedOpenLeavesNothingOpen) {
  test::TempDir dir;
  {  // make sure the handle table exists before counting
    const int16_t h = hf_open(dir.file("warm").c_str(), MODE_CREATE_FILE,
                              PERM_CREATE_FILE, nullptr, 0);
    ASSERT_EQ(hf_close(h), 0);
  }
  test::CountingMemory memory;
  EXPECT_EQ(hf_open(dir.file("absent").c_str(), MODE_OPEN_WRITE, 0, nullptr, 0),
            -1);
  EXPECT_EQ(memory.live(), 0);
  // The first allocation after this call fails, so the create has to give up and release whatever
  // it already holds.
  memory.fail_nth(1);
  EXPECT_EQ(hf_open(dir.file("new").c_str(), MODE_CREATE_FILE,
                    PERM_CREATE_FILE, nullptr, 0),
            -1);
  EXPECT_EQ(memory.live(), 0);
}

TEST(RecordStoreMemory, ExistingFilesAreTakenAsTheyAre) {
  MemDevice dev;
  // Seven bytes are fewer than the 16 of an empty store. The open still succeeds, as it does not
  // validate the contents, and the close must not complete or repair them.
  dev.file("junk") = {1, 2, 3, 4, 5, 6, 7};
  const int16_t h = hf_open("junk", MODE_OPEN_WRITE, 0, MemDevice::ops(), 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(hf_get_client_word(h), 0x04030201u);
  EXPECT_EQ(hf_close(h), 0);
  EXPECT_EQ(dev.file("junk"), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(RecordStoreMemory, FlushAndCloseReportTheDevice) {
  MemDevice dev;
  const int16_t h = hf_open("s", MODE_CREATE_FILE, PERM_CREATE_FILE,
                            MemDevice::ops(true), 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(hf_flush(h), 0);
  EXPECT_EQ(dev.count(Op::kFlush), 1);
  // The count starts anew here: one flush has already succeeded, and the next one is number 1.
  dev.fail_nth(Op::kFlush, 1);
  EXPECT_EQ(hf_flush(h), -1);
  // An invalid handle has nothing to flush and gives 0, whereas closing one gives -1.
  EXPECT_EQ(hf_flush(-1), 0);
  dev.fail_nth(Op::kClose, 1);
  EXPECT_EQ(hf_close(h), -1);  // the handle is released all the same
  EXPECT_EQ(hf_close(h), -1);
  EXPECT_EQ(dev.open_handles(), 0);
}

// Each test gets a fresh store that must still close with 0, even after its bytes were damaged.
// bytes() is the live file, so a test can change words under the open handle and the next
// operation sees them.
class Store : public testing::Test {
 protected:
  void SetUp() override {
    h_ = hf_open("s", MODE_CREATE_FILE, PERM_CREATE_FILE, MemDevice::ops(), 0);
    ASSERT_GE(h_, 0);
  }
  void TearDown() override { EXPECT_EQ(hf_close(h_), 0); }
  std::vector<uint8_t>& bytes() { return dev_.file("s"); }

  MemDevice dev_;
  int16_t h_ = -1;
};

TEST_F(Store, SeekPassesOtherOriginsToTheDevice) {
  ASSERT_EQ(hf_alloc(h_, 0, 100), 16u);
  // The end is 12 + 4 + 100 = 116, while the file has 120 bytes: results of a seek leave out the
  // client word in front, whatever the origin.
  EXPECT_EQ(hf_seek(h_, 0, DEVICE_SEEK_END), 116u);
  EXPECT_EQ(hf_seek(h_, 0xFFFFFFFFu - 2, DEVICE_SEEK_CUR), 113u);  // -3
  // With the four bytes of the client word this is offset 0x80000002, more than a signed 32-bit
  // offset can hold.
  EXPECT_EQ(hf_seek(h_, 0x7FFFFFFE, 0), HF_FAILED);
}

TEST_F(Store, RefusedAllocationsChangeNothing) {
  const std::vector<uint8_t> before = bytes();
  EXPECT_EQ(hf_alloc(h_, 0, 0), HF_FAILED);
  EXPECT_EQ(hf_alloc(h_, 0, HF_MAX_RECORD + 1), HF_FAILED);
  EXPECT_EQ(hf_alloc(h_, 0, 0xFFFFFFFF), HF_FAILED);
  // Adding the four header bytes to this length wraps to 1 in 32 bits, so the length has to be
  // refused before such a sum is trusted.
  EXPECT_EQ(hf_alloc(h_, 0, 0xFFFFFFFD), HF_FAILED);
  EXPECT_EQ(bytes(), before);
  // A store whose end lies near the 30-bit limit cannot grow.
  put_store_word(bytes(), 0, (HF_MAX_END - 20) << 2 | 1);
  const std::vector<uint8_t> near_limit = bytes();
  EXPECT_EQ(hf_alloc(h_, 0, 100), HF_FAILED);
  // 17 bytes and the header need 21, one more than the 20 left below the limit.
  EXPECT_EQ(hf_alloc(h_, 1, 17), HF_FAILED);
  EXPECT_EQ(bytes(), near_limit);
  // Nor one whose end lies past the end of the file.
  put_store_word(bytes(), 0, 10000u << 2 | 1);
  const std::vector<uint8_t> past_file = bytes();
  EXPECT_EQ(hf_alloc(h_, 0, 100), HF_FAILED);
  EXPECT_EQ(bytes(), past_file);
}

TEST(RecordStoreMemory, SizeLimitBoundsTheFile) {
  MemDevice dev;
  const int16_t h =
      hf_open("s", MODE_CREATE_FILE, PERM_CREATE_FILE, MemDevice::ops(), 200);
  ASSERT_GE(h, 0);
  EXPECT_EQ(hf_alloc(h, 0, 100), 16u);  // file of 120 bytes
  const std::vector<uint8_t> before = dev.file("s");
  // This needs 104 bytes more, and 120 + 104 = 224 exceeds the limit of 200.
  EXPECT_EQ(hf_alloc(h, 0, 100), HF_FAILED);
  EXPECT_EQ(dev.file("s"), before);
  EXPECT_EQ(hf_alloc(h, 0, 76), 120u);  // exactly 200 bytes
  EXPECT_EQ(dev.file("s").size(), 200u);
  EXPECT_EQ(hf_close(h), 0);
}

// hf_fits answers what hf_alloc would do, and changes nothing.
TEST(RecordStoreMemory, FitsTellsWhetherAnAllocationWouldSucceed) {
  MemDevice dev;
  const int16_t h =
      hf_open("s", MODE_CREATE_FILE, PERM_CREATE_FILE, MemDevice::ops(), 200);
  ASSERT_GE(h, 0);
  const uint32_t a = hf_alloc(h, 0, 60);
  ASSERT_EQ(a, 16u);
  ASSERT_NE(hf_alloc(h, 0, 20), HF_FAILED);  // keeps a's chunk from the end
  const std::vector<uint8_t> before = dev.file("s");
  struct Case {
    uint32_t length;
    int16_t fits;
  };
  // 96 bytes left before the size limit: a record of up to 92 bytes.
  for (const Case c : {Case{92, 1}, Case{93, 0}, Case{0, 0},
                       Case{HF_MAX_RECORD + 1, 0}}) {
    EXPECT_EQ(hf_fits(h, c.length), c.fits) << c.length;
  }
  EXPECT_EQ(dev.file("s"), before);
  // With the store at its limit only a free chunk can take one.
  ASSERT_NE(hf_alloc(h, 0, 92), HF_FAILED);
  EXPECT_EQ(hf_fits(h, 40), 0);
  ASSERT_NE(hf_free(h, a), HF_FAILED);
  // The freed chunk has 64 bytes, header included: 60 fills it exactly and 61 would need 65.
  EXPECT_EQ(hf_fits(h, 60), 1);
  EXPECT_EQ(hf_fits(h, 61), 0);
  EXPECT_EQ(hf_close(h), 0);
  // A closed handle gives -1, distinct from the 0 of a record that does not fit.
  EXPECT_EQ(hf_fits(h, 10), -1);
}

TEST_F(Store, ReallocCopiesWhatFits) {
  const uint32_t a = hf_alloc(h_, 0, 100);
  const uint32_t guard = hf_alloc(h_, 0, 20);
  put(h_, a, pattern(100, 1));
  // The new record is allocated while the old one is still in use, so even shrinking changes the
  // position and callers must take the returned one.
  const uint32_t smaller = hf_realloc(h_, 0, a, 40);
  ASSERT_NE(smaller, HF_FAILED);
  EXPECT_NE(smaller, a);
  EXPECT_EQ(get(h_, smaller, 40), pattern(40, 1));
  EXPECT_EQ(hf_record_length(h_, a), HF_FAILED);  // released
  const uint32_t larger = hf_realloc(h_, 0, smaller, 200);
  ASSERT_NE(larger, HF_FAILED);
  EXPECT_EQ(get(h_, larger, 40), pattern(40, 1));
  EXPECT_GE(hf_record_length(h_, larger), 200u);
  EXPECT_NE(hf_realloc(h_, 0, 0, 30), HF_FAILED);  // position 0: a new record
  EXPECT_EQ(hf_record_length(h_, guard), 20u);
  EXPECT_EQ(test::validate_store(bytes()), "");
}

TEST_F(Store, ReallocFallsBackToAStackBufferWithoutMemory) {
  const uint32_t a = hf_alloc(h_, 0, 3000);
  put(h_, a, pattern(3000, 9));
  test::CountingMemory memory;
  // Every allocation fails from here on, yet the move has to succeed. The new length is one byte
  // below the old, so the copy must stop at the shorter of the two.
  memory.fail_from(1);
  const uint32_t b = hf_realloc(h_, 0, a, 2999);
  ASSERT_NE(b, HF_FAILED);
  EXPECT_EQ(get(h_, b, 2999), pattern(2999, 9));
  EXPECT_EQ(memory.live(), 0);
}

TEST_F(Store, FailedMoveKeepsTheOldRecord) {
  const uint32_t a = hf_alloc(h_, 0, 100);
  put(h_, a, pattern(100, 5));
  hf_alloc(h_, 0, 16);
  const std::vector<uint8_t> snapshot = bytes();
  // A clean move, to count the writes up to the copy of the 100 bytes;
  // after it the old record is being released.
  dev_.clear_calls();
  ASSERT_NE(hf_realloc(h_, 0, a, 200), HF_FAILED);
  long writes = 0, copy_write = 0, reads = 0, copy_read = 0;
  for (const test::Call& c : dev_.calls()) {
    // The increment is nonzero here, so the condition really tests the transfer size: 100 bytes
    // mark the copy, and copy_read keeps its ordinal among the reads.
    if (c.op == Op::kRead && ++reads && c.b == 100) copy_read = reads;
    if (c.op == Op::kWrite && ++writes && c.b == 100) copy_write = writes;
  }
  // Without a recognized copy the loop below would run zero times and prove nothing.
  ASSERT_GT(copy_write, 0);
  for (long n = 1; n <= copy_write; ++n) {
    // Each attempt starts from the same bytes, so that write n is the same step as in the counted
    // move.
    bytes() = snapshot;
    dev_.fail_nth(Op::kWrite, n);
    EXPECT_EQ(hf_realloc(h_, 0, a, 200), HF_FAILED) << "write " << n;
    dev_.fail_nth(Op::kWrite, 0);
    EXPECT_EQ(get(h_, a, 100), pattern(100, 5)) << "write " << n;
  }
  // A short read ends the move, which counts as complete.
  bytes() = snapshot;
  // Only 30 of the 100 bytes arrive. The new record keeps those, and the old one is released as
  // after a full copy.
  dev_.short_nth(Op::kRead, copy_read, 30);
  const uint32_t moved = hf_realloc(h_, 0, a, 200);
  ASSERT_NE(moved, HF_FAILED);
  EXPECT_EQ(get(h_, moved, 30), pattern(30, 5));
  EXPECT_EQ(hf_record_length(h_, a), HF_FAILED);
  EXPECT_EQ(test::validate_store(bytes()), "");
}

TEST_F(Store, ZeroClearsTheWholeRecord) {
  const uint32_t a = hf_alloc(h_, 0, 300);
  const uint32_t b = hf_alloc(h_, 0, 20);
  put(h_, a, pattern(300, 2));
  put(h_, b, pattern(20, 4));
  EXPECT_EQ(hf_zero(h_, a), 0);
  EXPECT_EQ(get(h_, a, 300), std::vector<uint8_t>(300, 0));
  // The neighbour directly behind must survive, which shows that zeroing stops at the record's
  // end.
  EXPECT_EQ(get(h_, b, 20), pattern(20, 4));
  EXPECT_EQ(hf_zero(h_, 8), -1);
  // A header and end word claiming more than the file holds.
  put_store_word(bytes(), 0, 100000u << 2 | 1);
  put_store_word(bytes(), a - 4, 90000u << 2 | 3);
  const size_t size = bytes().size();
  // The claimed chunk of 90000 bytes lies within the claimed end of 100000, so these two words
  // agree with each other; only the real file size contradicts them. The unchanged size shows that
  // nothing was appended.
  EXPECT_EQ(hf_zero(h_, a), -1);
  EXPECT_EQ(bytes().size(), size);
}

TEST_F(Store, ReleasingWhatIsNotARecordFails) {
  const uint32_t a = hf_alloc(h_, 0, 40);
  hf_alloc(h_, 0, 40);
  ASSERT_NE(hf_free(h_, a), HF_FAILED);
  EXPECT_EQ(hf_is_empty(h_), 0);
  const std::vector<uint8_t> before = bytes();
  EXPECT_EQ(hf_free(h_, a), HF_FAILED);  // already free
  EXPECT_EQ(hf_free(h_, 4), HF_FAILED);
  // The store ends at 12 + 44 + 44 = 100, so 5000 is outside it, just as 4 lies inside the header.
  EXPECT_EQ(hf_free(h_, 5000), HF_FAILED);
  EXPECT_EQ(hf_record_length(h_, a), HF_FAILED);
  EXPECT_EQ(hf_record_length(h_, 12), HF_FAILED);
  EXPECT_EQ(bytes(), before);
}

TEST_F(Store, FooterThatDoesNotLeadBackFails) {
  const uint32_t a = hf_alloc(h_, 0, 40);
  const uint32_t b = hf_alloc(h_, 0, 40);
  hf_alloc(h_, 0, 40);
  ASSERT_EQ(hf_free(h_, a), 12u);
  // The chunk at 12 has 44 bytes, so its footer is at 52 = b - 8 and must hold 12. Releasing b
  // follows it to merge with the free chunk before, and 20 leads into the middle of that chunk.
  put_store_word(bytes(), b - 8, 20);  // footer of the free chunk before b
  EXPECT_EQ(hf_free(h_, b), HF_FAILED);
  put_store_word(bytes(), b - 8, 12);
  EXPECT_EQ(test::validate_store(bytes()), "");
  // The result is the start of the merged chunk, 12, not b's own chunk at 56.
  EXPECT_EQ(hf_free(h_, b), 12u);
  EXPECT_EQ(hf_is_empty(h_), 0);
  EXPECT_EQ(test::validate_store(bytes()), "");
}

}  // namespace
}  // namespace revaro
