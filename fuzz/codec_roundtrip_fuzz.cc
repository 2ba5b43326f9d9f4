// Arbitrary input through the compressor with either work size and the
// block functions: the stream must be the plain reading's bit for bit,
// stay within capacity + 6 bytes, and expand to the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_oracle.h"

namespace {

void check_round_trip(const uint8_t* data, uint16_t n, uint16_t work_size) {
  static std::vector<uint16_t> work(65500 / 2);
  static std::vector<uint16_t> oracle_work(65500 / 2);
  const uint16_t capacity = n;
  std::vector<uint8_t> stream(capacity + 6u);
  std::vector<uint8_t> expect(capacity + 6u);
  const int16_t r = revaro::codec_compress(1, stream.data(), capacity, data, n,
                                           work.data(), work_size);
  const int16_t o = revaro::oracle::compress(1, expect.data(), capacity, data, n,
                                             oracle_work.data(), work_size);
  if (r != o) std::abort();
  const uint16_t packed = static_cast<uint16_t>(r);
  if (packed > n) std::abort();
  // The stream is the oracle's up to its zero byte, which lies at the
  // packed length whenever packing paid.
  const size_t compare = packed < n ? packed + 1u : 0;
  if (std::memcmp(stream.data(), expect.data(), compare) != 0) std::abort();
  if (packed == n) return;
  std::vector<uint8_t> exact(stream.begin(), stream.begin() + packed);
  std::vector<uint8_t> back(n);
  uint8_t small_work[8];
  if (revaro::codec_decompress(back.data(), n, exact.data(), packed, small_work, 5120) !=
      static_cast<int16_t>(n))
    std::abort();
  if (std::memcmp(back.data(), data, n) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint16_t n = static_cast<uint16_t>(size > 65000 ? 65000 : size);
  check_round_trip(data, n, 16384);
  check_round_trip(data, n, 65500);

  // The block functions the compressed layer uses.
  std::vector<uint8_t> packed(n + 512u);
  const int16_t r = revaro::block_compress(packed.data(), data, n, n);
  if (static_cast<uint16_t>(r) > n) std::abort();
  if (static_cast<uint16_t>(r) < n) {
    std::vector<uint8_t> back(n);
    if (revaro::block_decompress(back.data(), packed.data(), static_cast<uint16_t>(r), n) !=
        static_cast<int16_t>(n))
      std::abort();
    if (std::memcmp(back.data(), data, n) != 0) std::abort();
  }
  return 0;
}
