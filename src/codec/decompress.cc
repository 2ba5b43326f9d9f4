// The decompressor: one pass over the tokens of a stream, matches copied
// from the bytes already produced in the output area.
//
// Buffers: the input is read only inside its length and the output written
// only inside its capacity; neither needs slack past its end. The fast loop
// runs while its 8-byte loads stay inside the input and a batch of
// literals and a first 32-byte copy fit the output; the last bytes of
// either are decoded token by token with every field checked.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "codec/bits.h"
#include "codec/codec.h"
#include "codec/stream.h"

namespace revaro {

namespace {

// Literals decoded at once: a run of up to 3 literal tokens (27 bits) and
// the longest match token after it (29 bits) fit the 56 bits a refill
// always leaves, so one refill serves both.
constexpr unsigned LITERAL_BATCH = 3;

// The flag bits of a batch of literal tokens, at every ninth bit, and the
// bit that ends a run of a whole batch.
constexpr uint64_t BATCH_FLAGS = 1ull | 1ull << 9 | 1ull << 18;
constexpr uint64_t BATCH_END = 1ull << (9 * LITERAL_BATCH);

// A match's first bytes go in one copy of this many, whatever its length.
constexpr unsigned CHUNK = 32;

// Output room that lets a round go without further checks: the batch and
// the first chunk. A longer match checks its own room.
constexpr unsigned FAST_ROOM = LITERAL_BATCH + CHUNK;
// Input for the first load and the refills; the loop checks before each.
constexpr unsigned FAST_INPUT = 16;

// Width of the token whose flag is bit 0 of the index, from the first 13
// bits of the token: 0 for a literal, 13 to 29 for a match, END_WIDTH with
// END_MARK for the end token.
constexpr unsigned WIDTH_INDEX_BITS = 13;
constexpr uint8_t END_MARK = 0x80;
constexpr uint8_t END_WIDTH = 10;

struct TOKEN_WIDTHS {
  uint8_t of[1u << WIDTH_INDEX_BITS];
};

constexpr TOKEN_WIDTHS make_token_widths() {
  TOKEN_WIDTHS t{};
  for (unsigned x = 0; x < (1u << WIDTH_INDEX_BITS); ++x) {
    const unsigned has_high = (x >> 1) & 1;
    const unsigned code = (x >> (2 + 8 * has_high)) & 7;
    if ((x & 1) == 0)
      t.of[x] = 0;
    else if (has_high && ((x >> 2) & 0xFF) == 0)
      t.of[x] = END_MARK | END_WIDTH;
    else
      t.of[x] = static_cast<uint8_t>(13 + 8 * has_high + 8 * (code == CODEC_LONG_CODE));
  }
  return t;
}

// Where the length and the distance of a match token lie, by the token's
// flag, high-byte flag and the two places its length code may stand (bits
// 2 to 4, or 10 to 12 after a high byte): value = (token >> shift) & mask.
// All zero for a literal, so that it yields length 0 at distance 0.
struct MATCH_LAYOUT {
  uint8_t low_shift;     // low byte of the distance
  uint8_t low_mask;
  uint8_t length_shift;  // length code, or its extension after code 7
  uint8_t length_mask;
  uint8_t length_add;    // CODEC_MIN_MATCH
  uint8_t high_mask;     // the high byte, at bit 2 of a far match
  uint8_t unused[2];
};

// The layout's key: bits 0 to 4 and 10 to 12 of the token.
inline unsigned layout_key(unsigned token) { return (token & 0x1F) | ((token >> 5) & 0xE0); }

struct MATCH_LAYOUTS {
  MATCH_LAYOUT of[256];
};

constexpr MATCH_LAYOUTS make_match_layouts() {
  MATCH_LAYOUTS t{};
  for (unsigned key = 0; key < 256; ++key) {
    if ((key & 1) == 0) continue;
    const unsigned has_high = (key >> 1) & 1;
    const unsigned code = has_high ? key >> 5 : (key >> 2) & 7;
    const unsigned extended = code == CODEC_LONG_CODE;
    const unsigned code_at = 2 + 8 * has_high;
    MATCH_LAYOUT& m = t.of[key];
    m.length_shift = static_cast<uint8_t>(code_at + 3 * extended);
    m.length_mask = extended ? 0xFF : 7;
    m.length_add = CODEC_MIN_MATCH;
    m.low_shift = static_cast<uint8_t>(code_at + 3 + 8 * extended);
    m.low_mask = 0xFF;
    m.high_mask = has_high ? 0xFF : 0;
  }
  return t;
}

// The two tables in one object, so that the loop reaches both from one
// base register.
struct DECODE_TABLES {
  TOKEN_WIDTHS width;
  MATCH_LAYOUTS layout;
};

constexpr DECODE_TABLES TABLES = {make_token_widths(), make_match_layouts()};

// Copies length bytes from distance bytes back; room for them is there.
// Overlapping copies repeat the last distance bytes, as a byte-at-a-time
// forward copy does; distance 0 (never written by the compressor) yields
// zeros.
inline void copy_exact(uint8_t* dst, unsigned distance, unsigned length) {
  const uint8_t* src = dst - distance;
  if (distance == 0) {
    if (length != 0) std::memset(dst, 0, length);
  } else {
    for (unsigned k = 0; k < length; ++k) dst[k] = src[k];
  }
}

// copy_exact kept out of the fast loop: only damaged streams get there.
[[gnu::noinline, gnu::cold]] void copy_exact_apart(uint8_t* dst, unsigned distance,
                                                    unsigned length) {
  copy_exact(dst, distance, length);
}

// As copy_exact for a length of at least 1, with 16 bytes past the copy
// free to be overwritten. Each 16-byte chunk is loaded before it is
// stored, so a chunk whose source runs into its own destination still
// carries the right first distance bytes; with length at most distance
// (every compressor stream) or distance at least 16 the result is the
// forward copy's.
inline void copy_spilling(uint8_t* dst, unsigned distance, unsigned length) {
  // One test, always true for compressor streams: no branch to mispredict.
  if ((distance >= 16) | ((length <= distance) & (distance != 0))) {
    const uint8_t* src = dst - distance;
    unsigned k = 0;
    do {
      uint8_t chunk[16];  // the source may overlap the destination
      std::memcpy(chunk, src + k, 16);
      std::memcpy(dst + k, chunk, 16);
      k += 16;
    } while (k < length);
  } else {
    copy_exact(dst, distance, length);
  }
}

// Sixteen bytes in a vector register: a copy through it stays out of
// memory (a byte array can be given a stack slot).
typedef uint8_t BYTES16 __attribute__((vector_size(16), aligned(1)));

// Copies CHUNK bytes, all loaded before any is stored.
inline void copy_chunk(uint8_t* dst, const uint8_t* src) {
  BYTES16 a, b;
  std::memcpy(&a, src, 16);
  std::memcpy(&b, src + 16, 16);
  std::memcpy(dst, &a, 16);
  std::memcpy(dst + 16, &b, 16);
}

// A match longer than CHUNK past its first CHUNK bytes, which are copied
// apart; length at most distance, so every source byte is older than the
// match. The last chunk ends on the match's last byte: nothing is written
// past it.
[[gnu::noinline, gnu::cold]] void copy_long(uint8_t* dst, const uint8_t* src, unsigned length) {
  for (unsigned k = CHUNK; k + CHUNK < length; k += CHUNK) copy_chunk(dst + k, src + k);
  copy_chunk(dst + length - CHUNK, src + length - CHUNK);
}

// Where decoding stands.
struct DECODE {
  unsigned bit;       // stream bits read
  unsigned produced;  // bytes written
};

// Decodes while FAST_INPUT input bytes lie under the reader and the output
// has FAST_ROOM bytes to spare: no token can then run past either end.
// Each round refills the bit buffer, reads the run of literals at its
// start (up to a batch) and the match or end token after it: the token's
// width from one table, its fields from another. Only then does it store:
// first the chunk of the previous round's match, then the batch of
// literals (all of it, the ones past the run to be overwritten). A match
// of at most CHUNK bytes is that one chunk copy, made a round late so that
// the next round's loads come ahead of its stores. Returns false on a
// damaged stream, true when it reached the end token (done set) or left
// the safe zone, the state then standing on a token boundary.
inline bool decode_fast(const uint8_t* in, unsigned length, uint8_t* out,
                        unsigned cap, DECODE& d, bool& done) {
  if ((d.bit >> 3) + FAST_INPUT > length || d.produced + FAST_ROOM > cap) return true;
  uint8_t* o = out + d.produced;
  uint8_t* const o_last = out + (cap - FAST_ROOM);
  uint8_t* const o_end = out + cap;
  const uint8_t* const in_last = in + (length - 8);
  BIT_READER r;
  reader_start(r, in, d.bit);
  bool ok = true;
  // The chunk copy still owed for the previous round: a chunk onto itself
  // when that round had no match.
  uint8_t* owed_dst = o;
  const uint8_t* owed_src = o;
  for (;;) {
    reader_refill(r);
    const uint64_t w = r.bits;
    // Bits up to the first match flag among the batch: 9 per literal.
    const unsigned run_bits =
        static_cast<unsigned>(__builtin_ctzll((w & BATCH_FLAGS) | BATCH_END));
    // The token after the run: a match, the end token, or (after a whole
    // batch) a literal, of width 0 here, left to the next round. Its length
    // and distance are 0 and 0 for a literal; a token has at most 29 bits.
    const uint64_t t = w >> run_bits;
    const unsigned width = TABLES.width.of[t & ((1u << WIDTH_INDEX_BITS) - 1)];
    const unsigned token = static_cast<unsigned>(t);
    const MATCH_LAYOUT& m = TABLES.layout.of[layout_key(token)];
    const unsigned count = ((token >> m.length_shift) & m.length_mask) + m.length_add;
    const unsigned distance =
        ((token >> 2) & m.high_mask) << 8 | ((token >> m.low_shift) & m.low_mask);
    // A compiler barrier: the loads above stay ahead of the stores below,
    // which would otherwise hold them up.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    copy_chunk(owed_dst, owed_src);
    for (unsigned k = 0; k < LITERAL_BATCH; ++k)
      o[k] = static_cast<uint8_t>(w >> (9 * k + 1));
    o += (run_bits * 57) >> 9;  // run_bits / 9 for run_bits <= 27
    if (width & END_MARK) {
      reader_skip(r, run_bits + END_WIDTH);
      done = true;
      break;
    }
    if (distance > static_cast<unsigned>(o - out)) {
      ok = false;
      break;
    }
    const uint8_t* src = o - distance;
    owed_dst = o;
    owed_src = src;
    if (__builtin_expect(count <= distance, 1)) {  // every compressor stream
      if (__builtin_expect(count > CHUNK, 0)) {
        if (count > static_cast<unsigned>(o_end - o)) {
          reader_skip(r, run_bits);  // the match is left to the checked loop
          break;
        }
        copy_long(o, src, count);
      }
    } else {
      if (count > static_cast<unsigned>(o_end - o)) {
        reader_skip(r, run_bits);
        break;
      }
      // The owed chunk copy then finds each byte equal to the one distance
      // back and leaves it.
      copy_exact_apart(o, distance, count);
    }
    reader_skip(r, run_bits + width);
    o += count;
    if (r.next > in_last || o > o_last) {
      copy_chunk(owed_dst, owed_src);
      break;
    }
  }
  d.bit = reader_bit(r, in);
  d.produced = static_cast<unsigned>(o - out);
  return ok;
}

// codec_decompress, and with exact set codec_decompress_exact: a stream
// that goes on past the capacity is then refused instead of cut there.
int16_t expand(void* output, uint16_t capacity, const void* input,
               uint16_t length, uint16_t work_size, bool exact) {
  const uint8_t* in = static_cast<const uint8_t*>(input);
  // An empty input has no type to test; it fails below for want of an end
  // token.
  if (length > 0 && (in[0] & ((1u << CODEC_TYPE_BITS) - 1)) != CODEC_STREAM_TYPE)
    return CODEC_E_UNSUPPORTED;
  if (work_size < CODEC_DECODE_WORK) return CODEC_E_WORK;
  if (length > CODEC_MAX_LENGTH) return CODEC_E_LENGTH;

  uint8_t* out = static_cast<uint8_t*>(output);
  const unsigned cap = capacity;
  DECODE d = {CODEC_TYPE_BITS, 0};
  bool done = false;
  if (!decode_fast(in, length, out, cap, d, done)) return CODEC_E_STREAM;
  if (done) return static_cast<int16_t>(d.produced);

  // The last bytes of the input or of the output: every field checked.
  const unsigned total_bits = 8u * length;
  unsigned bit = d.bit;
  unsigned produced = d.produced;
  for (;;) {
    const unsigned index = bit >> 3;
    if (index >= length) return CODEC_E_STREAM;
    const uint64_t window = load_window(in, index, length) >> (bit & 7);
    if ((window & 1) == 0) {  // literal
      if (produced == cap) return exact ? CODEC_E_STREAM : static_cast<int16_t>(produced);
      bit += 9;
      if (bit > total_bits) return CODEC_E_STREAM;
      out[produced++] = static_cast<uint8_t>(window >> 1);
      continue;
    }
    unsigned used = 2;
    unsigned distance = 0;
    if (window & 2) {
      distance = static_cast<unsigned>(window >> 2) & 0xFF;
      used = 10;
      if (distance == 0) {  // end token
        if (bit + used > total_bits) return CODEC_E_STREAM;
        return static_cast<int16_t>(produced);
      }
    }
    unsigned count = static_cast<unsigned>(window >> used) & 7;
    used += 3;
    if (count == CODEC_LONG_CODE) {
      count = static_cast<unsigned>(window >> used) & 0xFF;
      used += 8;
    }
    count += CODEC_MIN_MATCH;
    distance = distance << 8 | (static_cast<unsigned>(window >> used) & 0xFF);
    used += 8;
    bit += used;
    if (bit > total_bits) return CODEC_E_STREAM;
    if (distance > produced) return CODEC_E_STREAM;
    if (produced + count > cap) {
      if (exact) return CODEC_E_STREAM;
      copy_exact(out + produced, distance, cap - produced);
      return static_cast<int16_t>(cap);
    }
    if (produced + count + 16 <= cap)
      copy_spilling(out + produced, distance, count);
    else
      copy_exact(out + produced, distance, count);
    produced += count;
  }
}

}  // namespace

int16_t codec_decompress(void* output, uint16_t capacity, const void* input,
                         uint16_t length, void*, uint16_t work_size) {
  return expand(output, capacity, input, length, work_size, false);
}

int16_t codec_decompress_exact(void* output, uint16_t capacity,
                               const void* input, uint16_t length, void*,
                               uint16_t work_size) {
  return expand(output, capacity, input, length, work_size, true);
}

}  // namespace revaro
