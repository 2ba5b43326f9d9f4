/*
 * Converts the header between its fixed little-endian layout and CF2_HEADER, and holds the codec
 * and level that new files start with. Decoding checks the magic and the seal before it believes
 * any field, then tests the fields against each other and the file's size, so later code can rely
 * on their ranges. An empty header is built to pass those same store checks.
 */
#include "compressed/cf2_header.h"

#include <cstring>

#include "base/crc32c.h"
#include "base/little_endian.h"
#include "codec/block_codec.h"

namespace revaro {

namespace {

constexpr uint32_t SEAL_OFFSET = 124;
// Bytes from here up to the seal must be zero; encoding clears them and decoding refuses anything
// else.
constexpr uint32_t RESERVED_OFFSET = 88;
// The store end bits of the end word, and its last-in-use bit.
constexpr uint32_t END_SHIFT = 2;
constexpr uint64_t LAST_IN_USE = 1;
// The smallest record position: the first chunk's, past its header word.
constexpr uint64_t FIRST_RECORD = CF2_HEADER_SIZE + 8;
// A map page's bytes.
constexpr uint64_t PAGE_BYTES = 4096;

// The codec and level of new files.
uint16_t g_codec = CF2_CODEC_LZ77;
int16_t g_level = 0;

bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The table's codec of id, or null.
const BLOCK_CODEC* codec_of(int32_t id) {
  if (id < 0 || id >= BC_ID_LIMIT) return nullptr;
  return block_codec_by_id(static_cast<uint8_t>(id));
}

// Whether a file may be read with codec id at level, and no dictionary.
bool codec_known(const CF2_HEADER& h) {
  const BLOCK_CODEC* codec = codec_of(h.codec);
  // The level is signed but stored in 16 unsigned bits: -3 is kept as 65533 and this cast brings
  // it back.
  const auto level = static_cast<int16_t>(h.level);
  return codec != nullptr && level >= codec->level_min &&
         level <= codec->level_max && h.dictionary_length == 0 &&
         h.dictionary == 0;
}

// Whether a record of length bytes at record position p lies in the store.
bool record_inside(uint64_t p, uint64_t length, uint64_t end) {
  // Comparing with end - p, after p <= end is known, avoids the wrap that p + length could have.
  return p >= FIRST_RECORD && p <= end && length <= end - p;
}

}  // namespace

bool cf2_is_magic(const uint8_t* first) {
  return std::memcmp(first, CF2_MAGIC, sizeof CF2_MAGIC) == 0;
}

// Each level multiplies the reach by 256: 256 blocks need depth 1, 257 need 2 and 65537 need 3. 0
// means no map, or a count past the limit.
uint32_t cf2_depth_for(uint64_t block_count) {
  if (block_count == 0 || block_count > CF2_MAX_BLOCKS) return 0;
  uint32_t depth = 1;
  uint64_t reach = 256;
  while (reach < block_count) {
    reach *= 256;
    ++depth;
  }
  return depth;
}

uint64_t cf2_blocks_for(uint64_t length, uint32_t block_size) {
  // Adding the remainder's block separately cannot overflow, as rounding length up first could.
  // With blocks of 16384, a length of 16385 gives 2, and 0 gives 0.
  return length / block_size + (length % block_size != 0 ? 1 : 0);
}

void cf2_encode_header(const CF2_HEADER& h, uint8_t* out) {
  std::memset(out, 0, CF2_HEADER_SIZE);
  std::memcpy(out, CF2_MAGIC, sizeof CF2_MAGIC);
  store_le32(out + 8, CF2_HEADER_SIZE);
  store_le32(out + 12, h.block_size);
  store_le16(out + 16, h.codec);
  store_le16(out + 18, h.level);
  store_le32(out + 20, h.dictionary_length);
  store_le64(out + 24, h.dictionary);
  store_le64(out + 32, h.length);
  store_le64(out + 40, h.block_count);
  store_le64(out + 48, h.map_root);
  store_le32(out + 56, h.depth);
  store_le32(out + 60, h.root_crc);
  store_le64(out + CF2_END_WORD, h.end_word);
  store_le64(out + CF2_FREE_TOTAL_WORD, h.free_total);
  store_le64(out + CF2_ROOT_WORD, h.root_word);
  // Must come last, as the seal covers every byte before it.
  store_le32(out + SEAL_OFFSET, crc32c(0, out, SEAL_OFFSET));
}

CF2_FAULT cf2_decode_header(const uint8_t* in, uint64_t file_size,
                            CF2_HEADER* header) {
  if (!cf2_is_magic(in)) return CF2_FAULT_MAGIC;
  if (load_le32(in + SEAL_OFFSET) != crc32c(0, in, SEAL_OFFSET)) {
    return CF2_FAULT_SEAL;
  }
  if (load_le32(in + 8) != CF2_HEADER_SIZE) return CF2_FAULT_LAYOUT;
  for (uint32_t i = RESERVED_OFFSET; i < SEAL_OFFSET; ++i) {
    if (in[i] != 0) return CF2_FAULT_LAYOUT;
  }
  CF2_HEADER h;
  h.block_size = load_le32(in + 12);
  h.codec = load_le16(in + 16);
  h.level = load_le16(in + 18);
  h.dictionary_length = load_le32(in + 20);
  h.dictionary = load_le64(in + 24);
  h.length = load_le64(in + 32);
  h.block_count = load_le64(in + 40);
  h.map_root = load_le64(in + 48);
  h.depth = load_le32(in + 56);
  h.root_crc = load_le32(in + 60);
  h.end_word = load_le64(in + CF2_END_WORD);
  h.free_total = load_le64(in + CF2_FREE_TOTAL_WORD);
  h.root_word = load_le64(in + CF2_ROOT_WORD);
  if (!power_of_two(h.block_size) || h.block_size < CF2_MIN_BLOCK_SIZE ||
      h.block_size > CF2_MAX_BLOCK_SIZE) {
    return CF2_FAULT_BLOCK_SIZE;
  }
  // The count and depth are stored but also follow from the length, so any disagreement is a
  // fault.
  if (h.length > CF2_MAX_LENGTH || h.block_count > CF2_MAX_BLOCKS ||
      h.block_count != cf2_blocks_for(h.length, h.block_size) ||
      h.depth != cf2_depth_for(h.block_count)) {
    return CF2_FAULT_COUNT;
  }
  const uint64_t end = h.end_word >> END_SHIFT;
  // The end word is the store end times four plus two flag bits, of which bit 1 must be clear. The
  // end is checked against the header size first, so the subtraction for the free total cannot
  // wrap. A store with no chunks must have its last-in-use bit set.
  if ((h.end_word & 2) != 0 || end < CF2_HEADER_SIZE || end > file_size ||
      h.free_total > end - CF2_HEADER_SIZE || (h.root_word >> 63) != 0 ||
      h.root_word >= end ||
      (end == CF2_HEADER_SIZE && (h.end_word & LAST_IN_USE) == 0)) {
    return CF2_FAULT_STORE;
  }
  // No root is allowed even when blocks are counted, but its sum must then be 0. A root needs at
  // least one block and a whole page inside the store.
  if (h.map_root == 0
          ? h.root_crc != 0
          : h.block_count == 0 || !record_inside(h.map_root, PAGE_BYTES, end)) {
    return CF2_FAULT_MAP_ROOT;
  }
  *header = h;
  // The fields are handed over before the codec is judged, so on CF2_FAULT_CODEC the caller still
  // gets them; earlier faults leave *header untouched.
  return codec_known(h) ? CF2_SOUND : CF2_FAULT_CODEC;
}

CF2_HEADER cf2_empty_header(uint32_t block_size) {
  CF2_HEADER h = {};
  h.block_size = block_size;
  h.codec = g_codec;
  h.level = static_cast<uint16_t>(g_level);
  // The store ends right after the header, with the last-in-use bit that decoding demands of an
  // empty store.
  h.end_word = (uint64_t{CF2_HEADER_SIZE} << END_SHIFT) | LAST_IN_USE;
  return h;
}

bool cf2_codec_valid(int32_t codec, int32_t level) {
  const BLOCK_CODEC* found = codec_of(codec);
  return found != nullptr &&
         (level == 0 || (level >= found->level_min && level <= found->level_max));
}

void cf2_configure_codec(int32_t codec, int32_t level) {
  if (!cf2_codec_valid(codec, level)) return;
  const BLOCK_CODEC* found = codec_of(codec);
  g_codec = found->id;
  // The default is resolved here, so headers carry the real level, which codec_known later checks
  // against the codec's range.
  g_level = level == 0 ? found->level_default : static_cast<int16_t>(level);
}

}  // namespace revaro
