// Word-level access to a record-store file.
#include "records/hf_layout.h"

#include <gtest/gtest.h>

#include <vector>

#include "records/store_model.h"
#include "support/mem_device.h"

namespace revaro {
namespace {

using test::MemDevice;
using test::Op;
using test::RawStore;
using test::put_store_word;
using test::store_word;

// Pins down how the single words of a record store are laid out and updated, by calling the
// word-level functions on an in-memory file whose store end is 60 and comparing raw bytes.
// Positions count from the end word, which lies at file offset 4, so bytes() is indexed by
// position plus 4 while store_word takes the position itself. The test framework builds a new
// fixture for every test, so a test may damage words without restoring them.
class Layout : public testing::Test {
 protected:
  Layout() : store_(dev_) {
    test::make_store(*store_.bytes, 60);
    store_.refresh();
  }
  const HF_FILE* file() { return &store_.file; }
  std::vector<uint8_t>& bytes() { return *store_.bytes; }

  // Must stay declared before store_: members are constructed in declaration order, and store_ is
  // built from dev_.
  MemDevice dev_;
  RawStore store_;
};

TEST_F(Layout, WordsAreLittleEndianAtFileOffsetPlusFour) {
  ASSERT_EQ(hf_write_word(file(), 12, 0x01020304), 0);
  EXPECT_EQ(bytes()[16], 0x04);
  EXPECT_EQ(bytes()[17], 0x03);
  EXPECT_EQ(bytes()[18], 0x02);
  EXPECT_EQ(bytes()[19], 0x01);
  uint32_t v = 0;
  ASSERT_EQ(hf_read_word(file(), 12, &v), 0);
  EXPECT_EQ(v, 0x01020304u);
}

TEST_F(Layout, BalanceBitsAreCrossedAndKeptApartFromLinks) {
  test::put_free_chunk(bytes(), 12, 16);
  ASSERT_EQ(hf_set_link(file(), 12, HF_LESSER, 28), 0);
  ASSERT_EQ(hf_set_link(file(), 12, HF_GREATER, 44), 0);
  // Greater side taller: bit 31 of the lesser link word.
  ASSERT_EQ(hf_set_balance(file(), 12, HF_GREATER_TALLER), 0);
  EXPECT_EQ(store_word(bytes(), 16), 0x8000001Cu);
  // Position 16 is file offset 20, and bit 31 lies in the last of the four little-endian bytes,
  // offset 23.
  EXPECT_EQ(bytes()[16 + 4 + 3], 0x80);
  EXPECT_EQ(store_word(bytes(), 20), 44u);
  // A link update keeps the balance bit of its word.
  ASSERT_EQ(hf_set_link(file(), 12, HF_LESSER, 0), 0);
  EXPECT_EQ(store_word(bytes(), 16), 0x80000000u);
  uint32_t code = 9, link = 9;
  ASSERT_EQ(hf_balance(file(), 12, &code), 0);
  EXPECT_EQ(code, HF_GREATER_TALLER);
  ASSERT_EQ(hf_link(file(), 12, HF_GREATER, &link), 0);
  EXPECT_EQ(link, 44u);
  // A code update keeps both links.
  ASSERT_EQ(hf_set_balance(file(), 12, HF_LESSER_TALLER), 0);
  EXPECT_EQ(store_word(bytes(), 16), 0u);
  // The link 44 with bit 31 set. The same call cleared the bit in the lesser word, so the two
  // codes are not mixed.
  EXPECT_EQ(store_word(bytes(), 20), 0x8000002Cu);
  ASSERT_EQ(hf_clear_node(file(), 12), 0);
  EXPECT_EQ(store_word(bytes(), 16), 0u);
  EXPECT_EQ(store_word(bytes(), 20), 0u);
}

TEST_F(Layout, FieldUpdatesKeepTheOtherBits) {
  // The size sits above two flag bits: 40 << 2 | 3 is 163. Changing the size to 24 gives 99, and
  // changing the bits to 2 then gives 98.
  put_store_word(bytes(), 12, 40u << 2 | 3);
  ASSERT_EQ(hf_set_chunk_size(file(), 12, 24), 0);
  EXPECT_EQ(store_word(bytes(), 12), 24u << 2 | 3);
  ASSERT_EQ(hf_set_chunk_bits(file(), 12, 2), 0);
  EXPECT_EQ(store_word(bytes(), 12), 24u << 2 | 2);
  uint32_t size = 0, bits = 0;
  ASSERT_EQ(hf_chunk_size(file(), 12, &size), 0);
  ASSERT_EQ(hf_chunk_bits(file(), 12, &bits), 0);
  EXPECT_EQ(size, 24u);
  EXPECT_EQ(bits, 2u);
  // The root word keeps its bit 31 through a link update.
  put_store_word(bytes(), 8, 0x80000000u);
  ASSERT_EQ(hf_set_root(file(), 12), 0);
  EXPECT_EQ(store_word(bytes(), 8), 0x8000000Cu);
}

TEST_F(Layout, ImpossibleLinksAndSizesFail) {
  uint32_t v;
  put_store_word(bytes(), 8, 60);  // a node at the store end
  EXPECT_EQ(hf_root(file(), &v), -1);
  put_store_word(bytes(), 8, 4);  // inside the header
  EXPECT_EQ(hf_root(file(), &v), -1);
  put_store_word(bytes(), 8, 44);  // the last place a minimum chunk fits
  EXPECT_EQ(hf_root(file(), &v), 0);
  // One under the minimum chunk of 16.
  put_store_word(bytes(), 12, 15u << 2);
  EXPECT_EQ(hf_node_size(file(), 12, &v, nullptr), -1);
  put_store_word(bytes(), 12, 49u << 2);  // ends past the store end
  EXPECT_EQ(hf_node_size(file(), 12, &v, nullptr), -1);
  // 12 + 48 is exactly the store end of 60, which is allowed; 49 gave 61.
  put_store_word(bytes(), 12, 48u << 2);
  EXPECT_EQ(hf_node_size(file(), 12, &v, nullptr), 0);
  // The header takes positions 0 to 11, so an end of 11 would cut into it.
  put_store_word(bytes(), 0, 11u << 2);
  uint32_t end;
  EXPECT_EQ(hf_store_end(&store_.file, &end, nullptr), -1);
}

TEST_F(Layout, ShortTransfersAndMissedSeeksFail) {
  uint32_t v;
  dev_.fail_nth(Op::kSeek, 1);
  EXPECT_EQ(hf_read_word(file(), 12, &v), -1);
  dev_.short_nth(Op::kRead, 1, 3);
  EXPECT_EQ(hf_read_word(file(), 12, &v), -1);
  dev_.short_nth(Op::kWrite, 1, 2);
  EXPECT_EQ(hf_write_word(file(), 12, 7), -1);
  // A word past the end of the file reads short.
  EXPECT_EQ(hf_read_word(file(), 1000, &v), -1);
  // Adding the 4-byte file offset gives 0xFFFFFFF4, which does not wrap but lies outside the
  // signed 32-bit range.
  EXPECT_EQ(hf_read_word(file(), 0xFFFFFFF0u, &v), -1);
}

TEST_F(Layout, InitWritesTheEmptyHeader) {
  // Leaves just the client word in the file. hf_init appends the end word 12 << 2 | 1, which is
  // 0x31, then a zero free total and a zero root.
  bytes().assign(4, 0);
  ASSERT_EQ(hf_init(&store_.file), 0);
  const std::vector<uint8_t> expected = {0, 0, 0, 0, 0x31, 0, 0, 0,
                                         0, 0, 0, 0, 0,    0, 0, 0};
  EXPECT_EQ(bytes(), expected);
}

}  // namespace
}  // namespace revaro
