// The LZ77 codec as a block codec. An input of up to 65000 bytes is one
// codec stream, the very bytes block_compress writes for it; a longer input
// is cut into pieces of 65000 bytes (the last one shorter), each stored as
// its 2-byte little-endian stored length and then its stream, or its bytes
// as they are where the stored length equals the piece's length. It has one
// level, 0, and no dictionaries.
#include <cstring>

#include "base/little_endian.h"
#include "base/memory.h"
#include "codec/block_codec.h"
#include "codec/codec.h"
#include "codec/stream.h"

namespace revaro {

extern const BLOCK_CODEC NATIVE_CODEC;

namespace {

constexpr uint32_t PIECE = CODEC_MAX_LENGTH;
constexpr uint32_t PIECE_HEAD = 2;
// codec_compress may write this far past its capacity.
constexpr uint32_t OVERRUN = 6;
constexpr uint8_t NATIVE_ID = 0;

struct NATIVE_WORK {
  BC_WORK head;
  void* area;  // CODEC_MAX_WORK bytes
};

constexpr uint32_t pieces_of(uint32_t n) { return (n + PIECE - 1) / PIECE; }

constexpr uint32_t native_bound(uint32_t n) {
  return n <= PIECE ? n + OVERRUN : n + PIECE_HEAD * pieces_of(n) + OVERRUN;
}
static_assert(native_bound(0) <= bc_room(0));
static_assert(native_bound(PIECE) <= bc_room(PIECE));
static_assert(native_bound(PIECE + 1) <= bc_room(PIECE + 1));
static_assert(native_bound(BC_MAX_INPUT) <= bc_room(BC_MAX_INPUT));

uint32_t bound(uint32_t n) { return native_bound(n); }

BC_WORK* work_create() {
  auto* work = static_cast<NATIVE_WORK*>(mem_alloc(sizeof(NATIVE_WORK)));
  if (work == nullptr) return nullptr;
  work->head.codec = NATIVE_ID;
  work->area = mem_alloc(CODEC_MAX_WORK);
  if (work->area == nullptr) {
    mem_free(work);
    return nullptr;
  }
  return &work->head;
}

void work_release(BC_WORK* work) {
  if (work == nullptr) return;
  auto* native = reinterpret_cast<NATIVE_WORK*>(work);
  mem_free(native->area);
  mem_free(native);
}

// One stream of length bytes (at most PIECE) into out (room for length +
// OVERRUN): its length when shorter than length, else length; -1 on a
// codec failure. The codec's results are 16-bit unsigned lengths, its
// errors the values above the largest length.
int32_t compress_piece(const uint8_t* in, uint32_t length, uint8_t* out,
                       const NATIVE_WORK& work) {
  const auto n = static_cast<uint16_t>(length);
  const auto r = static_cast<uint16_t>(codec_compress(
      CODEC_METHOD, out, n, in, n, work.area, codec_block_work(n, CODEC_MAX_WORK)));
  return r > n ? -1 : r;
}

// Expands a stream of length bytes into exactly expected bytes (at most
// PIECE) at out.
bool expand_piece(const uint8_t* in, uint32_t length, uint8_t* out,
                  uint32_t expected, const NATIVE_WORK& work) {
  if (length > PIECE) return false;
  const int16_t r = codec_decompress_exact(out, static_cast<uint16_t>(expected), in,
                                     static_cast<uint16_t>(length), work.area,
                                     CODEC_DECODE_WORK);
  return static_cast<uint16_t>(r) == expected;
}

int16_t compress(const void* in, uint32_t n, void* out, int16_t level,
                 const BC_DICT* dict, BC_WORK* work, uint32_t* size) {
  const int16_t checked =
      bc_check_call(NATIVE_CODEC, n, level, dict, BC_FOR_COMPRESS, work);
  if (checked != BC_OK) return checked;
  // Nothing is shorter than an empty input.
  if (n == 0) return BC_NOT_SHORTER;
  if (dict != nullptr) return BC_E_ARGUMENT;
  const auto& native = *reinterpret_cast<const NATIVE_WORK*>(work);
  const auto* from = static_cast<const uint8_t*>(in);
  auto* to = static_cast<uint8_t*>(out);
  if (n <= PIECE) {
    const int32_t r = compress_piece(from, n, to, native);
    if (r < 0) return BC_E_ARGUMENT;
    if (static_cast<uint32_t>(r) >= n) return BC_NOT_SHORTER;
    *size = static_cast<uint32_t>(r);
    return BC_OK;
  }
  uint32_t written = 0;
  for (uint32_t at = 0; at < n; at += PIECE) {
    const uint32_t length = n - at < PIECE ? n - at : PIECE;
    uint8_t* piece = to + written + PIECE_HEAD;
    const int32_t r = compress_piece(from + at, length, piece, native);
    if (r < 0) return BC_E_ARGUMENT;
    const auto stored = static_cast<uint32_t>(r);
    if (stored == length) std::memcpy(piece, from + at, length);
    store_le16(to + written, static_cast<uint16_t>(stored));
    written += PIECE_HEAD + stored;
    if (written >= n) return BC_NOT_SHORTER;
  }
  *size = written;
  return BC_OK;
}

int16_t decompress(const void* in, uint32_t n, void* out, uint32_t expected,
                   const BC_DICT* dict, BC_WORK* work) {
  const int16_t checked =
      bc_check_call(NATIVE_CODEC, expected, 0, dict, BC_FOR_DECOMPRESS, work);
  if (checked != BC_OK) return checked;
  if (dict != nullptr) return BC_E_ARGUMENT;
  const auto& native = *reinterpret_cast<const NATIVE_WORK*>(work);
  const auto* from = static_cast<const uint8_t*>(in);
  auto* to = static_cast<uint8_t*>(out);
  if (expected <= PIECE)
    return expand_piece(from, n, to, expected, native) ? BC_OK : BC_E_DAMAGED;
  uint32_t read = 0;
  for (uint32_t at = 0; at < expected; at += PIECE) {
    const uint32_t length = expected - at < PIECE ? expected - at : PIECE;
    if (n - read < PIECE_HEAD) return BC_E_DAMAGED;
    const uint32_t stored = load_le16(from + read);
    read += PIECE_HEAD;
    if (stored > length || n - read < stored) return BC_E_DAMAGED;
    if (stored == length) {
      std::memcpy(to + at, from + read, length);
    } else if (!expand_piece(from + read, stored, to + at, length, native)) {
      return BC_E_DAMAGED;
    }
    read += stored;
  }
  return read == n ? BC_OK : BC_E_DAMAGED;
}

}  // namespace

extern const BLOCK_CODEC NATIVE_CODEC = {
    "native",     NATIVE_ID,  0,      0,       0,
    BC_MAX_INPUT, bound,      work_create, work_release,
    compress,     decompress, nullptr,     nullptr,
    nullptr,
};

}  // namespace revaro
