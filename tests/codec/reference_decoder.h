// The decompressor as it stood before the bit-buffer loop, kept word for
// word (only moved into a namespace of its own and made inline) so that tests,
// the fuzzer and the benchmark can hold the current one to its results
// and speed on any input.
#ifndef REVARO_TESTS_CODEC_REFERENCE_DECODER_H
#define REVARO_TESTS_CODEC_REFERENCE_DECODER_H

#include <cstdint>
#include <cstring>

#include "codec/bits.h"
#include "codec/stream.h"

namespace revaro::reference {


// Literals decoded at once: a run of up to 3 literal tokens (27 bits) and
// the longest match token after it (29 bits) fit the 57 bits a window
// always holds, so one load serves both.
inline constexpr unsigned LITERAL_BATCH = 3;

// Room that lets a batch of literals and a match go without further
// checks: the batch, the longest match and the 16 bytes a chunked copy may
// spill past it; likewise input for the two words a window comes from.
inline constexpr unsigned FAST_ROOM = LITERAL_BATCH + CODEC_MAX_MATCH + 16;
inline constexpr unsigned FAST_INPUT = 16;

// The flag bits of a batch of literal tokens, at every ninth bit.
inline constexpr uint64_t BATCH_FLAGS = 1ull | 1ull << 9 | 1ull << 18;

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

// Where decoding stands.
struct DECODE {
  unsigned bit;       // stream bits read
  unsigned produced;  // bytes written
};

// The 64 bits from bit shift (0 to 63) on of the 128 bits low:high.
inline uint64_t funnel(uint64_t low, uint64_t high, unsigned shift) {
  return (low >> shift) | ((high << 1) << (63 - shift));
}

// Decodes while FAST_INPUT input bytes lie under the cursor and the output
// has FAST_ROOM bytes to spare: no token can then run past either end.
// Each round takes the run of literals at the cursor (up to a batch, all
// stored at once, the ones past the run to be overwritten), then the match
// or end token after it, all from one window. The next round's window comes
// from 16 bytes loaded in the round before, by shifts: what a round waits
// for is the width of its tokens, not a load. Returns false on a damaged
// stream, true when it reached the end token (done set) or left the safe
// zone.
inline bool decode_fast(const uint8_t* in, unsigned length, uint8_t* out,
                        unsigned cap, DECODE& d, bool& done) {
  unsigned bit = d.bit;
  unsigned produced = d.produced;
  bool ok = true;
  if ((bit >> 3) + FAST_INPUT > length || produced + FAST_ROOM > cap) return true;
  uint64_t low = load_le64(in + (bit >> 3));
  uint64_t high = load_le64(in + (bit >> 3) + 8);
  uint64_t w = funnel(low, high, bit & 7);
  for (;;) {
    // Bits up to the first match flag among the batch: 9 per literal.
    const unsigned run_bits = static_cast<unsigned>(
        __builtin_ctzll((w & BATCH_FLAGS) | 1ull << (9 * LITERAL_BATCH)));
    uint8_t* o = out + produced;
    for (unsigned k = 0; k < LITERAL_BATCH; ++k)
      o[k] = static_cast<uint8_t>(w >> (9 * k + 1));
    produced += (run_bits * 57) >> 9;  // run_bits / 9 for run_bits <= 27
    unsigned used = run_bits;
    if (run_bits != 9 * LITERAL_BATCH) {
      // The match or end token at bit 0. Its width comes first, from
      // fields read side by side: the next round waits for nothing else.
      const uint64_t t = w >> run_bits;
      const unsigned has_high = static_cast<unsigned>(t >> 1) & 1;
      const unsigned code_near = static_cast<unsigned>(t >> 2) & 7;
      const unsigned code_far = static_cast<unsigned>(t >> 10) & 7;
      // Masks in place of choices, so that no branch is taken on them.
      const unsigned code = code_near ^ ((code_near ^ code_far) & (0u - has_high));
      const unsigned extended = code == CODEC_LONG_CODE;
      const unsigned extended_mask = 0u - extended;
      const unsigned high_byte = static_cast<unsigned>(t >> 2) & 0xFF & (0u - has_high);
      if (has_high & (high_byte == 0)) {  // end token
        bit += used + 10;
        done = true;
        break;
      }
      used += 13 + 8 * has_high + 8 * extended;
      const unsigned fields = 5 + 8 * has_high;  // flags, high byte, length code
      const unsigned extension = static_cast<unsigned>(t >> fields) & 0xFF;
      const unsigned count = (code ^ ((code ^ extension) & extended_mask)) + CODEC_MIN_MATCH;
      const unsigned distance =
          high_byte << 8 | (static_cast<unsigned>(t >> (fields + (extended_mask & 8))) & 0xFF);
      if (distance > produced) {
        bit += used;
        ok = false;
        break;
      }
      copy_spilling(out + produced, distance, count);
      produced += count;
    }
    // At most 7 + 27 + 29 bits from the start of low.
    w = funnel(low, high, (bit & 7) + used);
    bit += used;
    if ((bit >> 3) + FAST_INPUT > length || produced + FAST_ROOM > cap) break;
    low = load_le64(in + (bit >> 3));
    high = load_le64(in + (bit >> 3) + 8);
  }
  d.bit = bit;
  d.produced = produced;
  return ok;
}

// The decompressor's entry point as it was: same arguments, same results.
inline int16_t decompress(void* output, uint16_t capacity, const void* input,
                          uint16_t length, void*, uint16_t work_size) {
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
      if (produced == cap) return static_cast<int16_t>(produced);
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

}  // namespace revaro::reference

#endif
