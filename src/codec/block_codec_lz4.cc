// LZ4 as a block codec: each block is one LZ4 block (no frame). Its levels
// are one signed range: 0 is LZ4's default compressor, -1 to -15 its fast
// one with accelerations 2 to 16, and 1 to 12 the high-compression one at
// that level (in LZ4 1.9, 1 and 2 compress as 3). Its dictionaries are raw
// content, of which LZ4 uses the last 64 KiB; training keeps the content of
// a zstd-trained dictionary.
#define LZ4_HC_STATIC_LINKING_ONLY
#include <lz4.h>
#include <lz4hc.h>

#include <climits>
#include <cstring>

#include "base/memory.h"
#include "codec/block_codec.h"
#include "codec/dict_train.h"

namespace revaro {

extern const BLOCK_CODEC LZ4_CODEC;

namespace {

constexpr uint8_t LZ4_ID = 2;
constexpr int16_t LEVEL_MIN = -15;
constexpr int16_t LEVEL_MAX = LZ4HC_CLEVEL_MAX;
constexpr int16_t LEVEL_DEFAULT = 0;
// The most of a dictionary LZ4 looks back into.
constexpr uint32_t DICT_WINDOW = 64u << 10;
static_assert(LEVEL_MIN <= LEVEL_DEFAULT && LEVEL_DEFAULT <= LEVEL_MAX);

constexpr uint32_t lz4_bound(uint32_t n) { return LZ4_COMPRESSBOUND(n); }
static_assert(lz4_bound(0) <= bc_room(0));
static_assert(lz4_bound(4096) <= bc_room(4096));
static_assert(lz4_bound(BC_MAX_INPUT) <= bc_room(BC_MAX_INPUT));
static_assert(BC_MAX_INPUT <= LZ4_MAX_INPUT_SIZE);

uint32_t bound(uint32_t n) { return lz4_bound(n); }

// Acceleration of the fast compressor at level (at most 0).
constexpr int acceleration(int16_t level) { return 1 - level; }
constexpr bool high(int16_t level) { return level > 0; }

// The compressors' states, made at their first need.
struct LZ4_WORK {
  BC_WORK head;
  LZ4_stream_t* fast;
  LZ4_streamHC_t* hc;
};

// The dictionary's last bytes and, for compression, a state that has them
// loaded, which each call copies into its own.
struct LZ4_PREPARED {
  BC_DICT head;
  uint8_t* bytes;
  uint32_t size;
  LZ4_stream_t* fast;
  LZ4_streamHC_t* hc;
};

BC_WORK* work_create() {
  auto* work = static_cast<LZ4_WORK*>(mem_alloc(sizeof(LZ4_WORK)));
  if (work == nullptr) return nullptr;
  *work = LZ4_WORK{{LZ4_ID}, nullptr, nullptr};
  return &work->head;
}

void release_if(void* block) {
  if (block != nullptr) mem_free(block);
}

void work_release(BC_WORK* work) {
  if (work == nullptr) return;
  auto* w = reinterpret_cast<LZ4_WORK*>(work);
  release_if(w->fast);
  release_if(w->hc);
  mem_free(w);
}

// A state of the compressor level uses, allocated where *slot is null.
bool have_state(int16_t level, LZ4_stream_t** fast, LZ4_streamHC_t** hc) {
  if (high(level)) {
    if (*hc == nullptr) *hc = static_cast<LZ4_streamHC_t*>(mem_alloc_wide(sizeof(LZ4_streamHC_t)));
    return *hc != nullptr;
  }
  if (*fast == nullptr) *fast = static_cast<LZ4_stream_t*>(mem_alloc_wide(sizeof(LZ4_stream_t)));
  return *fast != nullptr;
}

int16_t compress(const void* in, uint32_t n, void* out, int16_t level,
                 const BC_DICT* dict, BC_WORK* work, uint32_t* size) {
  const int16_t checked =
      bc_check_call(LZ4_CODEC, n, level, dict, BC_FOR_COMPRESS, work);
  if (checked != BC_OK) return checked;
  // Nothing is shorter than an empty input.
  if (n == 0) return BC_NOT_SHORTER;
  auto& w = *reinterpret_cast<LZ4_WORK*>(work);
  if (!have_state(level, &w.fast, &w.hc)) return BC_E_MEMORY;
  const auto* src = static_cast<const char*>(in);
  auto* dst = static_cast<char*>(out);
  const int length = static_cast<int>(n);
  const int room = static_cast<int>(lz4_bound(n));
  const auto* p = reinterpret_cast<const LZ4_PREPARED*>(dict);
  int r;
  if (high(level)) {
    if (p != nullptr) {
      std::memcpy(w.hc, p->hc, sizeof(LZ4_streamHC_t));
      r = LZ4_compress_HC_continue(w.hc, src, dst, length, room);
    } else {
      r = LZ4_compress_HC_extStateHC(w.hc, src, dst, length, room, level);
    }
  } else if (p != nullptr) {
    std::memcpy(w.fast, p->fast, sizeof(LZ4_stream_t));
    r = LZ4_compress_fast_continue(w.fast, src, dst, length, room, acceleration(level));
  } else {
    r = LZ4_compress_fast_extState(w.fast, src, dst, length, room, acceleration(level));
  }
  if (r <= 0 || static_cast<uint32_t>(r) >= n) return BC_NOT_SHORTER;
  *size = static_cast<uint32_t>(r);
  return BC_OK;
}

int16_t decompress(const void* in, uint32_t n, void* out, uint32_t expected,
                   const BC_DICT* dict, BC_WORK* work) {
  const int16_t checked =
      bc_check_call(LZ4_CODEC, expected, 0, dict, BC_FOR_DECOMPRESS, work);
  if (checked != BC_OK) return checked;
  if (n > INT_MAX) return BC_E_DAMAGED;
  const auto* src = static_cast<const char*>(in);
  auto* dst = static_cast<char*>(out);
  const auto* p = reinterpret_cast<const LZ4_PREPARED*>(dict);
  const int r =
      p != nullptr
          ? LZ4_decompress_safe_usingDict(src, dst, static_cast<int>(n),
                                          static_cast<int>(expected),
                                          reinterpret_cast<const char*>(p->bytes),
                                          static_cast<int>(p->size))
          : LZ4_decompress_safe(src, dst, static_cast<int>(n), static_cast<int>(expected));
  return r >= 0 && static_cast<uint32_t>(r) == expected ? BC_OK : BC_E_DAMAGED;
}

int16_t train(const void* samples, const uint32_t* sizes, uint32_t count,
              void* dict, uint32_t capacity, uint32_t* size) {
  return dict_train(samples, sizes, count, dict, capacity, DICT_FORM::CONTENT,
                    DICT_WINDOW, size);
}

void dict_release(BC_DICT* prepared) {
  if (prepared == nullptr) return;
  auto* p = reinterpret_cast<LZ4_PREPARED*>(prepared);
  release_if(p->bytes);
  release_if(p->fast);
  release_if(p->hc);
  mem_free(p);
}

int16_t dict_prepare(const void* dict, uint32_t size, int16_t level,
                     uint8_t uses, BC_DICT** prepared) {
  const int16_t checked = bc_check_prepare(LZ4_CODEC, dict, size, level, uses);
  if (checked != BC_OK) return checked;
  const bool compressing = (uses & BC_FOR_COMPRESS) != 0;
  auto* p = static_cast<LZ4_PREPARED*>(mem_alloc(sizeof(LZ4_PREPARED)));
  if (p == nullptr) return BC_E_MEMORY;
  *p = LZ4_PREPARED{{LZ4_ID, uses, level}, nullptr, 0, nullptr, nullptr};
  const uint32_t kept = size < DICT_WINDOW ? size : DICT_WINDOW;
  // One byte at least, so that an empty dictionary has a place too.
  p->bytes = static_cast<uint8_t*>(mem_alloc_wide(kept > 0 ? kept : 1));
  if (p->bytes == nullptr || (compressing && !have_state(level, &p->fast, &p->hc))) {
    dict_release(&p->head);
    return BC_E_MEMORY;
  }
  if (kept > 0) std::memcpy(p->bytes, static_cast<const uint8_t*>(dict) + size - kept, kept);
  p->size = kept;
  const auto* bytes = reinterpret_cast<const char*>(p->bytes);
  if (compressing && high(level)) {
    LZ4_initStreamHC(p->hc, sizeof(LZ4_streamHC_t));
    LZ4_resetStreamHC_fast(p->hc, level);
    LZ4_loadDictHC(p->hc, bytes, static_cast<int>(kept));
  } else if (compressing) {
    LZ4_initStream(p->fast, sizeof(LZ4_stream_t));
    LZ4_loadDict(p->fast, bytes, static_cast<int>(kept));
  }
  *prepared = &p->head;
  return BC_OK;
}

}  // namespace

extern const BLOCK_CODEC LZ4_CODEC = {
    "lz4",        LZ4_ID,     LEVEL_MIN,   LEVEL_MAX,    LEVEL_DEFAULT,
    BC_MAX_INPUT, bound,      work_create, work_release, compress,
    decompress,   train,      dict_prepare, dict_release,
};

}  // namespace revaro
