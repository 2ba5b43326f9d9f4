/*
 * Reads and writes the store's little-endian words and packs sizes, flag bits, tree links and
 * balance marks into them. The word functions seek for themselves, so callers need not place the
 * device. Links and node sizes are checked against file->bound, so hf_store_end or hf_init must
 * have set it first. When a read or check fails, the caller's outputs are left alone.
 */
#include "records/hf_layout.h"

#include "base/little_endian.h"

namespace revaro {

namespace {

// Largest store position whose word still has a 32-bit file offset.
constexpr uint32_t MAX_WORD_POSITION = 0x7FFFFFFF - HF_ORIGIN - HF_WORD;

// Moves the device to the word at p.
bool seek_word(const HF_FILE* file, uint32_t p) {
  // Tested before the cast, so the offset cannot turn negative. The last position allowed,
  // 0x7FFFFFF7, gives offset 0x7FFFFFFB and a word that ends at 0x7FFFFFFF.
  if (p > MAX_WORD_POSITION) return false;
  const int32_t offset = static_cast<int32_t>(p + HF_ORIGIN);
  return file->device->seek(file->device_handle, offset, DEVICE_SEEK_SET) ==
         offset;
}

// Position of the link word on side of node q.
uint32_t link_word(uint32_t q, uint8_t side) {
  // Node 12 has its links at 16 and 20. In a chunk that is in use these places hold record data,
  // so links may be written only in free chunks.
  return q + (side == HF_LESSER ? 4 : 8);
}

}  // namespace

int16_t hf_read_word(const HF_FILE* file, uint32_t p, uint32_t* value) {
  uint8_t bytes[HF_WORD];
  if (!seek_word(file, p)) return -1;
  if (file->device->read(file->device_handle, bytes, HF_WORD) != HF_WORD)
    return -1;
  *value = load_le32(bytes);
  return 0;
}

int16_t hf_write_word(const HF_FILE* file, uint32_t p, uint32_t value) {
  uint8_t bytes[HF_WORD];
  store_le32(bytes, value);
  if (!seek_word(file, p)) return -1;
  if (file->device->write(file->device_handle, bytes, HF_WORD) != HF_WORD)
    return -1;
  return 0;
}

int16_t hf_update_word(const HF_FILE* file, uint32_t p, uint32_t keep,
                       uint32_t set) {
  uint32_t old;
  if (hf_read_word(file, p, &old) < 0) return -1;
  // set is not masked, so it must have no bits inside keep; a node passed as a link must therefore
  // be free of the balance bit.
  return hf_write_word(file, p, (old & keep) | set);
}

int16_t hf_chunk_size(const HF_FILE* file, uint32_t q, uint32_t* size) {
  uint32_t word;
  if (hf_read_word(file, q, &word) < 0) return -1;
  *size = hf_word_size(word);
  return 0;
}

int16_t hf_set_chunk_size(const HF_FILE* file, uint32_t q, uint32_t size) {
  return hf_update_word(file, q, HF_BITS_MASK, size << HF_SIZE_SHIFT);
}

int16_t hf_chunk_bits(const HF_FILE* file, uint32_t q, uint32_t* bits) {
  uint32_t word;
  if (hf_read_word(file, q, &word) < 0) return -1;
  *bits = hf_word_bits(word);
  return 0;
}

int16_t hf_set_chunk_bits(const HF_FILE* file, uint32_t q, uint32_t bits) {
  return hf_update_word(file, q, ~HF_BITS_MASK, bits & HF_BITS_MASK);
}

int16_t hf_store_end(HF_FILE* file, uint32_t* end, uint32_t* last_in_use) {
  uint32_t word;
  if (hf_read_word(file, HF_END_WORD, &word) < 0) return -1;
  const uint32_t e = hf_word_size(word);
  if (e < HF_HEADER_SIZE) return -1;
  // Taken afresh from the file at each call, so later checks follow a store that has grown or
  // shrunk.
  file->bound = e;
  *end = e;
  if (last_in_use != nullptr) *last_in_use = word & HF_IN_USE;
  return 0;
}

bool hf_link_valid(const HF_FILE* file, uint32_t v) {
  if (v == 0) return true;
  // The test of bound against HF_MIN_CHUNK keeps the subtraction from wrapping; a link must leave
  // room for a smallest chunk before the end.
  return v >= HF_HEADER_SIZE && file->bound >= HF_MIN_CHUNK &&
         v <= file->bound - HF_MIN_CHUNK;
}

int16_t hf_node_size(const HF_FILE* file, uint32_t q, uint32_t* size,
                     uint32_t* bits) {
  uint32_t word;
  if (q < HF_HEADER_SIZE) return -1;
  if (hf_read_word(file, q, &word) < 0) return -1;
  const uint32_t s = hf_word_size(word);
  // Comparing with bound - q avoids an overflowing q + s, and q > bound is ruled out first. With
  // bound 100 and q 80, a size of 24 fails because 20 bytes remain.
  if (s < HF_MIN_CHUNK || q > file->bound || s > file->bound - q) return -1;
  *size = s;
  if (bits != nullptr) *bits = hf_word_bits(word);
  return 0;
}

int16_t hf_root(const HF_FILE* file, uint32_t* node) {
  uint32_t word;
  if (hf_read_word(file, HF_ROOT_WORD, &word) < 0) return -1;
  const uint32_t v = word & HF_LINK_MASK;
  if (!hf_link_valid(file, v)) return -1;
  *node = v;
  return 0;
}

int16_t hf_set_root(const HF_FILE* file, uint32_t node) {
  return hf_update_word(file, HF_ROOT_WORD, HF_BALANCE_BIT, node);
}

int16_t hf_link(const HF_FILE* file, uint32_t q, uint8_t side,
                uint32_t* node) {
  uint32_t word;
  if (q < HF_HEADER_SIZE) return -1;
  if (hf_read_word(file, link_word(q, side), &word) < 0) return -1;
  const uint32_t v = word & HF_LINK_MASK;
  if (!hf_link_valid(file, v)) return -1;
  *node = v;
  return 0;
}

int16_t hf_set_link(const HF_FILE* file, uint32_t q, uint8_t side,
                    uint32_t node) {
  if (q < HF_HEADER_SIZE) return -1;
  return hf_update_word(file, link_word(q, side), HF_BALANCE_BIT, node);
}

int16_t hf_set_parent_link(const HF_FILE* file, uint32_t parent,
                           uint8_t side, uint32_t node) {
  // Parent 0 stands for the root word, and side is then ignored.
  if (parent == 0) return hf_set_root(file, node);
  return hf_set_link(file, parent, side, node);
}

int16_t hf_balance(const HF_FILE* file, uint32_t q, uint32_t* code) {
  uint32_t lesser, greater;
  if (q < HF_HEADER_SIZE) return -1;
  if (hf_read_word(file, link_word(q, HF_LESSER), &lesser) < 0) return -1;
  if (hf_read_word(file, link_word(q, HF_GREATER), &greater) < 0) return -1;
  // The mark is split over both links: the lesser link's bit means the greater side is taller, and
  // the other way round. Neither bit gives 0; both together exceed HF_GREATER_TALLER and are
  // refused.
  const uint32_t k = ((lesser & HF_BALANCE_BIT) != 0 ? HF_GREATER_TALLER : 0) |
                     ((greater & HF_BALANCE_BIT) != 0 ? HF_LESSER_TALLER : 0);
  if (k > HF_GREATER_TALLER) return -1;
  *code = k;
  return 0;
}

int16_t hf_set_balance(const HF_FILE* file, uint32_t q, uint32_t code) {
  if (q < HF_HEADER_SIZE) return -1;
  const uint32_t b2 = (code & HF_GREATER_TALLER) != 0 ? HF_BALANCE_BIT : 0;
  const uint32_t b1 = (code & HF_LESSER_TALLER) != 0 ? HF_BALANCE_BIT : 0;
  if (hf_update_word(file, link_word(q, HF_LESSER), HF_LINK_MASK, b2) < 0)
    return -1;
  return hf_update_word(file, link_word(q, HF_GREATER), HF_LINK_MASK, b1);
}

int16_t hf_clear_node(const HF_FILE* file, uint32_t q) {
  if (q < HF_HEADER_SIZE) return -1;
  // Plain writes clear link and balance bit together, whatever the words held before.
  if (hf_write_word(file, link_word(q, HF_LESSER), 0) < 0) return -1;
  return hf_write_word(file, link_word(q, HF_GREATER), 0);
}

int16_t hf_init(HF_FILE* file) {
  // The word must exist before the next two calls, which read it back to change one part and keep
  // the other.
  if (hf_write_word(file, HF_END_WORD, 0) < 0) return -1;
  if (hf_set_chunk_size(file, HF_END_WORD, HF_HEADER_SIZE) < 0) return -1;
  if (hf_set_chunk_bits(file, HF_END_WORD, HF_IN_USE) < 0) return -1;
  if (hf_write_word(file, HF_ROOT_WORD, 0) < 0) return -1;
  if (hf_write_word(file, HF_FREE_TOTAL_WORD, 0) < 0) return -1;
  file->bound = HF_HEADER_SIZE;
  return 0;
}

}  // namespace revaro
