// Arbitrary bytes as a codec stream with an arbitrary output capacity: the
// decompressor must stay inside its input and output areas (both sized
// exactly, so the sanitizers see any stray access) and agree with the
// plain field-by-field decoder and with the decoder it replaced.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_oracle.h"
#include "codec/reference_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the capacity (up to the largest block, so
  // that no count of bytes produced reads as an error value); the rest is
  // the stream.
  const uint16_t capacity = static_cast<uint16_t>((data[0] | data[1] << 8) % 65001);
  const size_t length = size - 2 > 65535 ? 65535 : size - 2;
  std::vector<uint8_t> in(data + 2, data + 2 + length);
  std::vector<uint8_t> out(capacity);
  std::vector<uint8_t> expect(capacity);
  std::vector<uint8_t> before(capacity);
  uint8_t work[8];
  const int16_t r = revaro::codec_decompress(out.data(), capacity, in.data(),
                                             static_cast<uint16_t>(length), work, 5120);
  const int16_t o = revaro::oracle::decompress(expect.data(), capacity, in.data(),
                                               static_cast<uint16_t>(length), 5120);
  const int16_t b = revaro::reference::decompress(before.data(), capacity, in.data(),
                                                  static_cast<uint16_t>(length), work, 5120);
  if (r != o || r != b) std::abort();
  if (r > 0 && static_cast<uint16_t>(r) <= capacity &&
      (std::memcmp(out.data(), expect.data(), static_cast<uint16_t>(r)) != 0 ||
       std::memcmp(out.data(), before.data(), static_cast<uint16_t>(r)) != 0))
    std::abort();
  return 0;
}
