// The decompressor: one pass over the tokens of a stream, matches copied
// from the bytes already produced in the output area.
#include <cstdint>
#include <cstring>

#include "codec/bits.h"
#include "codec/codec.h"
#include "codec/stream.h"

namespace revaro {

namespace {

// Copies length bytes from distance bytes back; room for them is there.
// Overlapping copies repeat the last distance bytes, as a byte-at-a-time
// forward copy does; distance 0 (never written by the compressor) yields
// zeros. may_spill tells that 16 bytes past the copy may be overwritten.
inline void copy_match(uint8_t* dst, unsigned distance, unsigned length,
                       bool may_spill) {
  const uint8_t* src = dst - distance;
  if (distance >= 16 && may_spill) {
    for (unsigned k = 0; k < length; k += 16) std::memcpy(dst + k, src + k, 16);
  } else if (distance == 0) {
    std::memset(dst, 0, length);
  } else {
    for (unsigned k = 0; k < length; ++k) dst[k] = src[k];
  }
}

}  // namespace

int16_t codec_decompress(void* output, uint16_t capacity, const void* input,
                         uint16_t length, void*, uint16_t work_size) {
  const uint8_t* in = static_cast<const uint8_t*>(input);
  // An empty input has no type to test; it fails below for want of an end
  // token.
  if (length > 0 && (in[0] & ((1u << CODEC_TYPE_BITS) - 1)) != CODEC_STREAM_TYPE)
    return CODEC_E_TYPE;
  if (work_size < CODEC_DECODE_WORK) return CODEC_E_WORK;
  if (length > CODEC_MAX_LENGTH) return CODEC_E_LENGTH;

  uint8_t* out = static_cast<uint8_t*>(output);
  const unsigned cap = capacity;
  const unsigned total_bits = 8u * length;
  unsigned bit = CODEC_TYPE_BITS;
  unsigned produced = 0;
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
      copy_match(out + produced, distance, cap - produced, false);
      return static_cast<int16_t>(cap);
    }
    copy_match(out + produced, distance, count, produced + count + 16 <= cap);
    produced += count;
  }
}

}  // namespace revaro
