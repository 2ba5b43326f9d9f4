// The format-2 header: what it encodes, and that every hostile field is
// refused before anything uses it.
#include "compressed/cf2_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "base/crc32c.h"
#include "base/little_endian.h"

namespace revaro {
namespace {

// Passed to the decoder as the file's size, 1 MiB. The sample's store end and the out-of-range
// cases are built from it, so changing it moves them together.
constexpr uint64_t FILE_SIZE = 1 << 20;

// A file of 5 GiB and 3 bytes of content in 64 KiB blocks, with a page
// just past the header and a store that fills the file.
CF2_HEADER sample() {
  CF2_HEADER h = cf2_empty_header(65536);
  h.length = (uint64_t{5} << 30) + 3;
  // 5 GiB fill 5 * 16384 = 81920 blocks of 64 KiB, and the 3 bytes left over need one more. The
  // count must agree with length and block size or the decoder answers CF2_FAULT_COUNT.
  h.block_count = 81921;
  // 81921 lies above 65536 (256 * 256), the most that two levels reach, and below the 2^24 of
  // three.
  h.depth = 3;
  h.map_root = CF2_HEADER_SIZE + 8;
  h.root_crc = 0x12345678;
  // The shift binds before the or: the end sits above the two low bits, which hold 1 here, giving
  // 4194305.
  h.end_word = FILE_SIZE << 2 | 1;
  h.free_total = 4096;
  h.root_word = 8192;
  return h;
}

// The seal is the CRC-32C of the first 124 bytes, kept in the last four. Call it after the last
// change to the bytes, or decoding stops at CF2_FAULT_SEAL before it judges the changed field.
void reseal(uint8_t* bytes) { store_le32(bytes + 124, crc32c(0, bytes, 124)); }

// Literal offsets pin the layout on disk. A round trip alone would still pass if encoder and
// decoder misplaced a field in the same way.
TEST(Cf2Header, EncodesEveryFieldAtItsOffsetAndDecodesItBack) {
  uint8_t bytes[CF2_HEADER_SIZE];
  cf2_encode_header(sample(), bytes);
  // Eight bytes take in the literal's terminating zero after its seven characters.
  EXPECT_EQ(std::memcmp(bytes, "ZKW0200", 8), 0);
  EXPECT_EQ(load_le32(bytes + 8), 128u);
  EXPECT_EQ(load_le32(bytes + 12), 65536u);
  EXPECT_EQ(load_le64(bytes + 32), (uint64_t{5} << 30) + 3);
  EXPECT_EQ(load_le64(bytes + 40), 81921u);
  EXPECT_EQ(load_le64(bytes + 48), 136u);
  EXPECT_EQ(load_le32(bytes + 56), 3u);
  EXPECT_EQ(load_le64(bytes + 64), FILE_SIZE << 2 | 1);
  EXPECT_EQ(load_le32(bytes + 124), crc32c(0, bytes, 124));
  CF2_HEADER back = {};
  ASSERT_EQ(cf2_decode_header(bytes, FILE_SIZE, &back), CF2_SOUND);
  EXPECT_EQ(back.length, sample().length);
  EXPECT_EQ(back.root_crc, 0x12345678u);
  EXPECT_EQ(back.free_total, 4096u);
}

TEST(Cf2Header, AnEmptyFileIsItsHeaderAlone) {
  uint8_t bytes[CF2_HEADER_SIZE];
  cf2_encode_header(cf2_empty_header(4096), bytes);
  CF2_HEADER back = {};
  EXPECT_EQ(cf2_decode_header(bytes, CF2_HEADER_SIZE, &back), CF2_SOUND);
  // 128 << 2 | 1 is 513: the store ends where the header does.
  EXPECT_EQ(back.end_word, uint64_t{CF2_HEADER_SIZE} << 2 | 1);
}

// Each level multiplies the reach by 256, so the cases sit on both sides of each power. Past 2^32
// blocks the answer is 0, the same as for no blocks, so 0 alone doesn't tell the two apart.
TEST(Cf2Header, DepthFollowsTheBlockCount) {
  const struct {
    uint64_t count;
    uint32_t depth;
  } cases[] = {{0, 0},
               {1, 1},
               {256, 1},
               {257, 2},
               {65536, 2},
               {65537, 3},
               {1u << 24, 3},
               {(1u << 24) + 1, 4},
               {uint64_t{1} << 32, 4},
               {(uint64_t{1} << 32) + 1, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(cf2_depth_for(c.count), c.depth) << c.count;
  }
}

// One departure from a sound header, with the fault it must give; what only labels a failure.
struct HOSTILE {
  const char* what;
  std::function<void(uint8_t*)> change;  // on the encoded bytes
  bool reseal;                           // the change keeps the seal right
  CF2_FAULT fault;
};

TEST(Cf2Header, RefusesEveryHostileField) {
  // The inner lambda copies the offset and value, because it runs after this call has returned and
  // its parameters are gone.
  auto put64 = [](uint32_t at, uint64_t v) {
    return [=](uint8_t* b) { store_le64(b + at, v); };
  };
  auto put32 = [](uint32_t at, uint32_t v) {
    return [=](uint8_t* b) { store_le32(b + at, v); };
  };
  // Some values aim at arithmetic. 2^63 blocks times 65536 wraps to 0 in 64 bits, and a map root
  // of 2^64 - 11 wraps once a page's size is added. The flipped bit in byte 33 adds 1024 to the
  // length, which still needs 81921 blocks, so the count can't show it and the seal must.
  const std::vector<HOSTILE> cases = {
      {"format 1 magic", [](uint8_t* b) { std::memcpy(b, "ZKW0110", 8); }, true,
       CF2_FAULT_MAGIC},
      {"a flipped bit, seal kept", [](uint8_t* b) { b[33] ^= 4; }, false,
       CF2_FAULT_SEAL},
      {"a flipped seal", [](uint8_t* b) { b[127] ^= 1; }, false,
       CF2_FAULT_SEAL},
      {"header size 64", put32(8, 64), true, CF2_FAULT_LAYOUT},
      {"a reserved byte", [](uint8_t* b) { b[100] = 1; }, true,
       CF2_FAULT_LAYOUT},
      {"block size 0", put32(12, 0), true, CF2_FAULT_BLOCK_SIZE},
      {"block size 2048", put32(12, 2048), true, CF2_FAULT_BLOCK_SIZE},
      {"block size 2 MiB", put32(12, 2 << 20), true, CF2_FAULT_BLOCK_SIZE},
      {"block size 65535", put32(12, 65535), true, CF2_FAULT_BLOCK_SIZE},
      {"codec 7", [](uint8_t* b) { store_le16(b + 16, 7); }, true,
       CF2_FAULT_CODEC},
      {"a level for codec 0", [](uint8_t* b) { store_le16(b + 18, 3); }, true,
       CF2_FAULT_CODEC},
      {"a dictionary for codec 0", put64(24, 4096), true, CF2_FAULT_CODEC},
      {"length past 2^63", put64(32, ~uint64_t{0}), true, CF2_FAULT_COUNT},
      {"a block too few", put64(40, 81920), true, CF2_FAULT_COUNT},
      {"a block too many", put64(40, 81922), true, CF2_FAULT_COUNT},
      {"count that wraps a product", put64(40, uint64_t{1} << 63), true,
       CF2_FAULT_COUNT},
      {"a depth too shallow", put32(56, 2), true, CF2_FAULT_COUNT},
      {"store end past the file", put64(64, (FILE_SIZE + 1) << 2 | 1), true,
       CF2_FAULT_STORE},
      {"store end inside the header", put64(64, 64 << 2 | 1), true,
       CF2_FAULT_STORE},
      {"store end of 2^62", put64(64, ~uint64_t{0} ^ 2), true, CF2_FAULT_STORE},
      {"more free than the store", put64(72, FILE_SIZE), true, CF2_FAULT_STORE},
      {"a free root past the end", put64(80, FILE_SIZE), true, CF2_FAULT_STORE},
      {"a free root's top bit", put64(80, uint64_t{1} << 63 | 8192), true,
       CF2_FAULT_STORE},
      {"map root inside the header", put64(48, 64), true, CF2_FAULT_MAP_ROOT},
      {"map root's page past the end", put64(48, FILE_SIZE - 100), true,
       CF2_FAULT_MAP_ROOT},
      {"map root that wraps", put64(48, ~uint64_t{0} - 10), true,
       CF2_FAULT_MAP_ROOT},
      {"a root sum without a root", put64(48, 0), true, CF2_FAULT_MAP_ROOT},
  };
  for (const HOSTILE& c : cases) {
    uint8_t bytes[CF2_HEADER_SIZE];
    // Encoded afresh for each case, so changes don't pile up and the fault found belongs to this
    // one.
    cf2_encode_header(sample(), bytes);
    c.change(bytes);
    if (c.reseal) reseal(bytes);
    CF2_HEADER back = {};
    EXPECT_EQ(cf2_decode_header(bytes, FILE_SIZE, &back), c.fault) << c.what;
  }
}

}  // namespace
}  // namespace revaro
