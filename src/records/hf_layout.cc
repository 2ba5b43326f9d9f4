/*
 * Reads and writes the single words that make up a record store: the header words, the chunk
 * headers and the links of the free tree. One code serves both store kinds, taking word size,
 * positions and masks from the file's HF_GEOMETRY. Words that pack two things are changed by
 * reading, masking and writing back, so that the other part survives. Links and chunk sizes are
 * checked against file->bound, so hf_store_end or hf_init must have set it first. The 32-bit
 * overloads at the end run the 64-bit ones and cut down the result.
 */
#include "records/hf_layout.h"

#include "base/little_endian.h"

namespace revaro {

// An align of 1 lets every position pass the multiple-of-align checks, so narrow chunks may start
// at any byte.
const HF_GEOMETRY HF_NARROW = {.origin = HF_ORIGIN,
                               .word = HF_WORD,
                               .end_word = HF_END_WORD,
                               .free_total_word = HF_FREE_TOTAL_WORD,
                               .root_word = HF_ROOT_WORD,
                               .first_chunk = HF_HEADER_SIZE,
                               .min_chunk = HF_MIN_CHUNK,
                               .max_end = HF_MAX_END,
                               .link_mask = HF_LINK_MASK,
                               .balance_bit = HF_BALANCE_BIT,
                               .align = 1,
                               .path_max = HF_PATH_NARROW};
// The largest end is the last multiple of 8 below 2^62, so that it fits a 62-bit size. A link word
// keeps its position in the low 63 bits and a balance bit on top.
const HF_GEOMETRY HF_WIDE = {.origin = 0,
                             .word = HF_WIDE_WORD,
                             .end_word = 64,
                             .free_total_word = 72,
                             .root_word = 80,
                             .first_chunk = 128,
                             .min_chunk = 32,
                             .max_end = (HF_POS{1} << 62) - 8,
                             .link_mask = (HF_POS{1} << 63) - 1,
                             .balance_bit = HF_POS{1} << 63,
                             .align = HF_WIDE_ALIGN,
                             .path_max = HF_PATH_LIMIT};

namespace {

// Moves the device to the word at p. A narrow store seeks with the 32-bit
// call, to offsets whose whole word it reaches; a wide one through the wide
// seek when the device has one.
bool seek_word(const HF_FILE* file, HF_POS p) {
  const HF_GEOMETRY& g = hf_geometry(file);
  // The last offset from which a whole word still ends within 31 bits. With 4-byte words and an
  // origin of 4, positions up to 0x7FFFFFF7 pass.
  const HF_POS last = 0x7FFFFFFF - g.word;
  if (g.word == 8 && file->device->seek_wide != nullptr) {
    if (p > g.max_end) return false;
    const auto offset = static_cast<int64_t>(p + g.origin);
    return file->device->seek_wide(file->device_handle, offset,
                                   DEVICE_SEEK_SET) == offset;
  }
  if (p > last - g.origin) return false;
  const auto offset = static_cast<int32_t>(p + g.origin);
  return file->device->seek(file->device_handle, offset, DEVICE_SEEK_SET) ==
         offset;
}

// Position of the link word on side of node q.
HF_POS link_word(const HF_FILE* file, HF_POS q, uint8_t side) {
  // The links lie in the bytes that hold the record's contents when the chunk is in use, so only a
  // free chunk has them. For a wide chunk at 128 they are at 136 and 144.
  return q + (side == HF_LESSER ? 1 : 2) * hf_geometry(file).word;
}

// Runs a read of a wide value and hands it on in 32 bits.
template <typename READ>
int16_t narrowed(uint32_t* out, READ read) {
  HF_POS v;
  if (read(&v) < 0) return -1;
  *out = static_cast<uint32_t>(v);
  return 0;
}

}  // namespace

int16_t hf_read_word(const HF_FILE* file, HF_POS p, HF_POS* value) {
  const uint16_t width = static_cast<uint16_t>(hf_geometry(file).word);
  uint8_t bytes[8];
  if (!seek_word(file, p)) return -1;
  // A short read, as at the end of the file, counts as a failure, and *value is then left alone.
  if (file->device->read(file->device_handle, bytes, width) != width) return -1;
  *value = width == 8 ? load_le64(bytes) : load_le32(bytes);
  return 0;
}

// Writes the word in the store's width; in a narrow store the upper half of value is dropped.
int16_t hf_write_word(const HF_FILE* file, HF_POS p, HF_POS value) {
  const uint16_t width = static_cast<uint16_t>(hf_geometry(file).word);
  uint8_t bytes[8];
  if (width == 8) {
    store_le64(bytes, value);
  } else {
    store_le32(bytes, static_cast<uint32_t>(value));
  }
  if (!seek_word(file, p)) return -1;
  if (file->device->write(file->device_handle, bytes, width) != width)
    return -1;
  return 0;
}

int16_t hf_update_word(const HF_FILE* file, HF_POS p, HF_POS keep, HF_POS set) {
  HF_POS old;
  if (hf_read_word(file, p, &old) < 0) return -1;
  // Bits in keep stay as they were and the rest come from set, which must have no bits inside
  // keep, as they would be merged into the old ones. hf_write_word seeks again, because the read
  // moved the device past the word.
  return hf_write_word(file, p, (old & keep) | set);
}

int16_t hf_chunk_size(const HF_FILE* file, HF_POS q, HF_POS* size) {
  HF_POS word;
  if (hf_read_word(file, q, &word) < 0) return -1;
  *size = hf_word_size(word);
  return 0;
}

int16_t hf_set_chunk_size(const HF_FILE* file, HF_POS q, HF_POS size) {
  // The low bits of the header word are kept, so a chunk can change size without losing its in-use
  // mark.
  return hf_update_word(file, q, HF_BITS_MASK, size << HF_SIZE_SHIFT);
}

int16_t hf_chunk_bits(const HF_FILE* file, HF_POS q, HF_POS* bits) {
  HF_POS word;
  if (hf_read_word(file, q, &word) < 0) return -1;
  *bits = hf_word_bits(word);
  return 0;
}

int16_t hf_set_chunk_bits(const HF_FILE* file, HF_POS q, HF_POS bits) {
  // The reverse of hf_set_chunk_size: the size stays, and masking bits keeps a stray high bit from
  // altering it.
  return hf_update_word(file, q, ~HF_BITS_MASK, bits & HF_BITS_MASK);
}

// The end word is built like a chunk header, with the store end in place of the size and an in-use
// bit beside it. Call this before following links, since an earlier bound may be out of date.
int16_t hf_store_end(HF_FILE* file, HF_POS* end, HF_POS* last_in_use) {
  HF_POS word;
  if (hf_read_word(file, hf_geometry(file).end_word, &word) < 0) return -1;
  const HF_POS e = hf_word_size(word);
  const HF_GEOMETRY& g = hf_geometry(file);
  if (e < g.first_chunk || e > g.max_end || e % g.align != 0) return -1;
  // Set only after the checks, so a damaged end word leaves the previous bound standing.
  file->bound = e;
  *end = e;
  // Gives the bit itself, so callers should test for non-zero.
  if (last_in_use != nullptr) *last_in_use = word & HF_IN_USE;
  return 0;
}

bool hf_link_valid(const HF_FILE* file, HF_POS v) {
  if (v == 0) return true;
  const HF_GEOMETRY& g = hf_geometry(file);
  // A link must leave room for a smallest chunk before the end: with a wide bound of 512 the last
  // valid link is 480. The test of bound against min_chunk keeps the subtraction from wrapping.
  return v >= g.first_chunk && v % g.align == 0 && file->bound >= g.min_chunk &&
         v <= file->bound - g.min_chunk;
}

int16_t hf_node_size(const HF_FILE* file, HF_POS q, HF_POS* size,
                     HF_POS* bits) {
  HF_POS word;
  const HF_GEOMETRY& g = hf_geometry(file);
  if (q < g.first_chunk) return -1;
  if (hf_read_word(file, q, &word) < 0) return -1;
  const HF_POS s = hf_word_size(word);
  // The test of q against the bound comes before bound - q, which would otherwise wrap. With bound
  // 512 and q 448 a size of 64 passes and 72 fails.
  if (s < g.min_chunk || s % g.align != 0 || q > file->bound ||
      s > file->bound - q)
    return -1;
  *size = s;
  if (bits != nullptr) *bits = hf_word_bits(word);
  return 0;
}

int16_t hf_root(const HF_FILE* file, HF_POS* node) {
  HF_POS word;
  if (hf_read_word(file, hf_geometry(file).root_word, &word) < 0) return -1;
  // The top bit is no part of the position and must be masked off before the check. A result of 0
  // means an empty tree.
  const HF_POS v = word & hf_geometry(file).link_mask;
  if (!hf_link_valid(file, v)) return -1;
  *node = v;
  return 0;
}

int16_t hf_set_root(const HF_FILE* file, HF_POS node) {
  return hf_update_word(file, hf_geometry(file).root_word,
                        hf_geometry(file).balance_bit, node);
}

// Follows one link of q; *node becomes 0 when there is no child on that side.
int16_t hf_link(const HF_FILE* file, HF_POS q, uint8_t side, HF_POS* node) {
  HF_POS word;
  if (q < hf_geometry(file).first_chunk) return -1;
  if (hf_read_word(file, link_word(file, q, side), &word) < 0) return -1;
  const HF_POS v = word & hf_geometry(file).link_mask;
  if (!hf_link_valid(file, v)) return -1;
  *node = v;
  return 0;
}

int16_t hf_set_link(const HF_FILE* file, HF_POS q, uint8_t side, HF_POS node) {
  if (q < hf_geometry(file).first_chunk) return -1;
  // Keeps the balance bit in this word, so relinking a child does not disturb the balance code of
  // q.
  return hf_update_word(file, link_word(file, q, side),
                        hf_geometry(file).balance_bit, node);
}

int16_t hf_set_parent_link(const HF_FILE* file, HF_POS parent, uint8_t side,
                           HF_POS node) {
  // Parent 0 means that node becomes the root, and side is then ignored. Tree code can so replace
  // a child without treating the top apart.
  if (parent == 0) return hf_set_root(file, node);
  return hf_set_link(file, parent, side, node);
}

// The code is split over two words: the top bit of the lesser link says the greater side is
// taller, and that of the greater link the opposite. Neither bit means even; both together are
// refused as damage.
int16_t hf_balance(const HF_FILE* file, HF_POS q, HF_POS* code) {
  HF_POS lesser, greater;
  if (q < hf_geometry(file).first_chunk) return -1;
  if (hf_read_word(file, link_word(file, q, HF_LESSER), &lesser) < 0) return -1;
  if (hf_read_word(file, link_word(file, q, HF_GREATER), &greater) < 0)
    return -1;
  const HF_POS k =
      ((lesser & hf_geometry(file).balance_bit) != 0 ? HF_GREATER_TALLER : 0) |
      ((greater & hf_geometry(file).balance_bit) != 0 ? HF_LESSER_TALLER : 0);
  if (k > HF_GREATER_TALLER) return -1;
  *code = k;
  return 0;
}

int16_t hf_set_balance(const HF_FILE* file, HF_POS q, HF_POS code) {
  if (q < hf_geometry(file).first_chunk) return -1;
  const HF_POS b2 =
      (code & HF_GREATER_TALLER) != 0 ? hf_geometry(file).balance_bit : 0;
  const HF_POS b1 =
      (code & HF_LESSER_TALLER) != 0 ? hf_geometry(file).balance_bit : 0;
  // Only the top bits change, as link_mask keeps both child positions.
  if (hf_update_word(file, link_word(file, q, HF_LESSER),
                     hf_geometry(file).link_mask, b2) < 0)
    return -1;
  return hf_update_word(file, link_word(file, q, HF_GREATER),
                        hf_geometry(file).link_mask, b1);
}

// Writes both words whole, so the links and the balance code go together and q becomes a balanced
// node without children.
int16_t hf_clear_node(const HF_FILE* file, HF_POS q) {
  if (q < hf_geometry(file).first_chunk) return -1;
  if (hf_write_word(file, link_word(file, q, HF_LESSER), 0) < 0) return -1;
  return hf_write_word(file, link_word(file, q, HF_GREATER), 0);
}

int16_t hf_init(HF_FILE* file) {
  // The two updates that follow read the word before changing it, which would fail in a file that
  // does not reach this far yet.
  if (hf_write_word(file, hf_geometry(file).end_word, 0) < 0) return -1;
  if (hf_set_chunk_size(file, hf_geometry(file).end_word,
                        hf_geometry(file).first_chunk) < 0)
    return -1;
  if (hf_set_chunk_bits(file, hf_geometry(file).end_word, HF_IN_USE) < 0)
    return -1;
  if (hf_write_word(file, hf_geometry(file).root_word, 0) < 0) return -1;
  if (hf_write_word(file, hf_geometry(file).free_total_word, 0) < 0) return -1;
  const HF_GEOMETRY& g = hf_geometry(file);
  // Where a gap lies between the root word and the first chunk, writing the gap's last word
  // extends the file to the first chunk. In a wide store this is the word at 120, making the file
  // 128 bytes long.
  if (g.first_chunk > g.root_word + g.word &&
      hf_write_word(file, g.first_chunk - g.word, 0) < 0) {
    return -1;
  }
  // The new store can be used at once, without reading the end word back.
  file->bound = g.first_chunk;
  return 0;
}

int16_t hf_read_word(const HF_FILE* file, HF_POS p, uint32_t* value) {
  // The lambda's 64-bit pointer selects the other overload, so this does not call itself.
  return narrowed(value, [&](HF_POS* v) { return hf_read_word(file, p, v); });
}

int16_t hf_chunk_size(const HF_FILE* file, HF_POS q, uint32_t* size) {
  return narrowed(size, [&](HF_POS* v) { return hf_chunk_size(file, q, v); });
}

int16_t hf_chunk_bits(const HF_FILE* file, HF_POS q, uint32_t* bits) {
  return narrowed(bits, [&](HF_POS* v) { return hf_chunk_bits(file, q, v); });
}

int16_t hf_store_end(HF_FILE* file, uint32_t* end, uint32_t* last_in_use) {
  // Always asks for the bit, so that a null last_in_use matters only to the final copy.
  HF_POS e, last;
  if (hf_store_end(file, &e, &last) < 0) return -1;
  *end = static_cast<uint32_t>(e);
  if (last_in_use != nullptr) *last_in_use = static_cast<uint32_t>(last);
  return 0;
}

int16_t hf_node_size(const HF_FILE* file, HF_POS q, uint32_t* size,
                     uint32_t* bits) {
  // Both values go through 64-bit locals, and the caller's variables are written only on success.
  HF_POS s, b;
  if (hf_node_size(file, q, &s, &b) < 0) return -1;
  *size = static_cast<uint32_t>(s);
  if (bits != nullptr) *bits = static_cast<uint32_t>(b);
  return 0;
}

int16_t hf_root(const HF_FILE* file, uint32_t* node) {
  return narrowed(node, [&](HF_POS* v) { return hf_root(file, v); });
}

int16_t hf_link(const HF_FILE* file, HF_POS q, uint8_t side, uint32_t* node) {
  return narrowed(node, [&](HF_POS* v) { return hf_link(file, q, side, v); });
}

int16_t hf_balance(const HF_FILE* file, HF_POS q, uint32_t* code) {
  return narrowed(code, [&](HF_POS* v) { return hf_balance(file, q, v); });
}

}  // namespace revaro
