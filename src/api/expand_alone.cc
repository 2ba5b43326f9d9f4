#include "api/expand_alone.h"

#include "codec/codec.h"
#include "codec/stream.h"

namespace revaro {

int16_t expand_alone(void* out, const void* in, uint16_t length,
                     uint16_t capacity) {
  alignas(8) uint8_t work[CODEC_DECODE_WORK];
  const int16_t r =
      codec_decompress(out, capacity, in, length, work, CODEC_DECODE_WORK);
  // Blocks of 32768 bytes and more come back with the sign bit set: the
  // result is read unsigned, as block_decompress reads it.
  if (static_cast<uint16_t>(r) > capacity) return -1;
  return r;
}

}  // namespace revaro
