// A format-2 file's blocks by its header's codec: the codecs and levels a
// header may name, packed forms that expand to anything but exactly one
// block refused, and the native codec's blocks the very bytes of format 1's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/block_codec.h"
#include "codec/codec.h"
#include "compressed/cf2_block.h"
#include "compressed/cf2_header.h"
#include "compressed/cf_format.h"
#include "revaro/revaro.h"

namespace revaro {
namespace {

std::vector<uint8_t> sample_block(uint32_t size) {
  std::vector<uint8_t> out(size);
  uint32_t x = 7;
  for (uint32_t i = 0; i < size; ++i) {
    x = x * 1664525 + 1013904223;
    // Runs of a few letters: packs, but not to nothing.
    out[i] = static_cast<uint8_t>('a' + ((x >> 24) % 4) + (i / 64) % 3);
  }
  return out;
}

CF2_HEADER header_of(uint16_t codec, int16_t level, uint32_t block_size) {
  CF2_HEADER h = cf2_empty_header(block_size);
  h.codec = codec;
  h.level = static_cast<uint16_t>(level);
  return h;
}

TEST(Cf2Codec, ValidCodecsAndLevelsAreTheTables) {
  const struct {
    int32_t codec;
    int32_t level;
    bool valid;
  } cases[] = {
      {0, 0, true},   {0, 1, false},   {0, -1, false},  {1, 0, true},
      {1, 19, true},  {1, -7, true},   {1, 20, false},  {1, -8, false},
      {2, 0, true},   {2, 12, true},   {2, -15, true},  {2, 13, false},
      {2, -16, false}, {3, 0, false},  {-1, 0, false},  {16, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cf2_codec_valid(c.codec, c.level), c.valid)
        << c.codec << "/" << c.level;
  }
}

TEST(Cf2Codec, ThePublicLevelBoundsAreTheCodecs) {
  const struct {
    int32_t codec;
    int32_t low;
    int32_t high;
  } cases[] = {{REVARO_CODEC_NATIVE, 0, 0},
               {REVARO_CODEC_ZSTD, REVARO_ZSTD_MIN_LEVEL, REVARO_ZSTD_MAX_LEVEL},
               {REVARO_CODEC_LZ4, REVARO_LZ4_MIN_LEVEL, REVARO_LZ4_MAX_LEVEL}};
  for (const auto& c : cases) {
    const BLOCK_CODEC* codec = block_codec_by_id(static_cast<uint8_t>(c.codec));
    ASSERT_NE(codec, nullptr);
    EXPECT_EQ(codec->level_min, c.low) << codec->name;
    EXPECT_EQ(codec->level_max, c.high) << codec->name;
  }
  EXPECT_EQ(block_codec_count(), 3);
}

TEST(Cf2Codec, NewHeadersTakeTheConfiguredCodecWithItsDefaultLevel) {
  const struct {
    int32_t codec;
    int32_t level;
    uint16_t stored_codec;
    int16_t stored_level;
  } cases[] = {
      {1, 0, 1, 3}, {1, 12, 1, 12}, {2, -4, 2, -4}, {2, 0, 2, 0},
      // An invalid pair leaves the last one.
      {7, 0, 2, 0}, {0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    cf2_configure_codec(c.codec, c.level);
    const CF2_HEADER h = cf2_empty_header(4096);
    EXPECT_EQ(h.codec, c.stored_codec) << c.codec << "/" << c.level;
    EXPECT_EQ(static_cast<int16_t>(h.level), c.stored_level);
    uint8_t bytes[CF2_HEADER_SIZE];
    cf2_encode_header(h, bytes);
    CF2_HEADER back = {};
    EXPECT_EQ(cf2_decode_header(bytes, CF2_HEADER_SIZE, &back), CF2_SOUND);
    EXPECT_EQ(back.level, h.level);
  }
  cf2_configure_codec(0, 0);
}

// Packs block by codec at level: the packed bytes (empty when kept raw).
std::vector<uint8_t> pack(uint8_t codec_id, int16_t level,
                          const std::vector<uint8_t>& block) {
  const BLOCK_CODEC* codec = block_codec_by_id(codec_id);
  std::vector<uint8_t> out(bc_room(static_cast<uint32_t>(block.size())));
  uint32_t size = 0;
  if (codec->compress(block.data(), static_cast<uint32_t>(block.size()),
                      out.data(), level, nullptr,
                      block_codec_thread_work(codec), &size) != BC_OK) {
    return {};
  }
  out.resize(size);
  return out;
}

TEST(Cf2Codec, OnlyAnExactBlockExpands) {
  const uint32_t size = 4096;
  const std::vector<uint8_t> block = sample_block(size);
  const std::vector<uint8_t> shorter(block.begin(), block.end() - 1);
  std::vector<uint8_t> out(size + CF_BUFFER_SLACK);
  for (uint8_t id = 0; id < block_codec_count(); ++id) {
    const CF2_HEADER h = header_of(id, 0, size);
    std::vector<uint8_t> packed = pack(id, 0, block);
    ASSERT_FALSE(packed.empty()) << int{id};
    ASSERT_EQ(cf2_unpack(h, packed.data(), static_cast<uint32_t>(packed.size()),
                         out.data()),
              BC_OK)
        << int{id};
    EXPECT_EQ(std::memcmp(out.data(), block.data(), size), 0) << int{id};
    // The form of a block one byte short.
    const std::vector<uint8_t> short_form = pack(id, 0, shorter);
    EXPECT_EQ(cf2_unpack(h, short_form.data(),
                         static_cast<uint32_t>(short_form.size()), out.data()),
              BC_E_DAMAGED)
        << int{id};
    // Cut short.
    EXPECT_EQ(cf2_unpack(h, packed.data(),
                         static_cast<uint32_t>(packed.size() / 2), out.data()),
              BC_E_DAMAGED)
        << int{id};
    // A byte past the form (the native stream ends where its block does;
    // a stored length covered by the block's sum never has one).
    if (id == CF2_CODEC_LZ77) continue;
    packed.push_back(0);
    EXPECT_EQ(cf2_unpack(h, packed.data(), static_cast<uint32_t>(packed.size()),
                         out.data()),
              BC_E_DAMAGED)
        << int{id};
  }
  const CF2_HEADER unknown = header_of(9, 0, size);
  EXPECT_EQ(cf2_unpack(unknown, block.data(), 100, out.data()), BC_E_ARGUMENT);
}

TEST(Cf2Codec, NativeBlocksAreTheBytesOfFormatOne) {
  for (const uint32_t size : {4096u, 16384u, 32768u}) {
    const std::vector<uint8_t> block = sample_block(size);
    std::vector<uint8_t> old(size + CF_BUFFER_SLACK);
    const int16_t r =
        block_compress(old.data(), block.data(), static_cast<uint16_t>(size),
                       static_cast<uint16_t>(size));
    ASSERT_GT(r, 0);
    old.resize(static_cast<uint16_t>(r));
    EXPECT_EQ(pack(CF2_CODEC_LZ77, 0, block), old) << size;
  }
}

}  // namespace
}  // namespace revaro
