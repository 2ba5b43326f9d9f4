// zstd as a block codec. Each block is one zstd frame that records its
// content size and neither a checksum nor a dictionary id (the file has
// both); decompress takes nothing else. Levels -7 to 19 are zstd's own (0
// is zstd's default, 3); dictionaries are zstd's, trained by its trainer,
// or any bytes as raw content.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include "base/little_endian.h"
#include "base/memory.h"
#include "codec/block_codec.h"
#include "codec/dict_train.h"

namespace revaro {

extern const BLOCK_CODEC ZSTD_CODEC;

namespace {

constexpr uint8_t ZSTD_ID = 1;
constexpr int16_t LEVEL_MIN = -7;
constexpr int16_t LEVEL_MAX = 19;
constexpr int16_t LEVEL_DEFAULT = 3;
constexpr uint32_t MAGIC_BYTES = 4;
static_assert(LEVEL_MIN <= LEVEL_DEFAULT && LEVEL_DEFAULT <= LEVEL_MAX);

constexpr uint32_t zstd_bound(uint32_t n) {
  return static_cast<uint32_t>(ZSTD_COMPRESSBOUND(n));
}
static_assert(zstd_bound(0) <= bc_room(0));
static_assert(zstd_bound(4096) <= bc_room(4096));
static_assert(zstd_bound((128u << 10) - 1) <= bc_room((128u << 10) - 1));
static_assert(zstd_bound(BC_MAX_INPUT) <= bc_room(BC_MAX_INPUT));

uint32_t bound(uint32_t n) { return zstd_bound(n); }

// What zstd's allocations through the memory hooks have met: whether one
// was refused, and a block reserved for the next one of at most its size.
struct ZSTD_ALLOC {
  bool failed;
  void* reserved;
  size_t reserved_size;
};

// The contexts, made at their first need.
struct ZSTD_WORK {
  BC_WORK head;
  ZSTD_ALLOC alloc;
  ZSTD_CCtx* compress;
  ZSTD_DCtx* decompress;
};

struct ZSTD_PREPARED {
  BC_DICT head;
  ZSTD_ALLOC alloc;
  ZSTD_CDict* compress;
  ZSTD_DDict* decompress;
};

void* hooked_alloc(void* opaque, size_t size) {
  auto& alloc = *static_cast<ZSTD_ALLOC*>(opaque);
  if (alloc.reserved != nullptr && size <= alloc.reserved_size) {
    void* block = alloc.reserved;
    alloc.reserved = nullptr;
    return block;
  }
  void* block = mem_alloc_wide(size);
  if (block == nullptr) alloc.failed = true;
  return block;
}

void hooked_free(void*, void* block) {
  if (block != nullptr) mem_free(block);
}

ZSTD_customMem hooks(ZSTD_ALLOC* alloc) {
  return ZSTD_customMem{hooked_alloc, hooked_free, alloc};
}

// A dictionary's compression form. zstd 1.5.4 does not survive a refusal of
// the first allocation of this form, so that block is reserved beforehand
// through the hooks and handed to it; null without memory (alloc.failed) or
// for a damaged dictionary.
ZSTD_CDict* make_cdict(const void* dict, uint32_t size, int16_t level,
                       ZSTD_ALLOC* alloc) {
  const ZSTD_compressionParameters params =
      ZSTD_getCParams(level, ZSTD_CONTENTSIZE_UNKNOWN, size);
  alloc->reserved_size = ZSTD_estimateCDictSize_advanced(size, params, ZSTD_dlm_byCopy);
  alloc->reserved = mem_alloc_wide(alloc->reserved_size);
  if (alloc->reserved == nullptr) {
    alloc->failed = true;
    return nullptr;
  }
  ZSTD_CDict* cdict = ZSTD_createCDict_advanced(dict, size, ZSTD_dlm_byCopy,
                                                ZSTD_dct_auto, params, hooks(alloc));
  if (alloc->reserved != nullptr) mem_free(alloc->reserved);
  alloc->reserved = nullptr;
  return cdict;
}

// A zstd error as a status: memory, else what the direction's failure is.
int16_t status_of(size_t error, int16_t otherwise) {
  return ZSTD_getErrorCode(error) == ZSTD_error_memory_allocation ? BC_E_MEMORY
                                                                  : otherwise;
}

BC_WORK* work_create() {
  auto* work = static_cast<ZSTD_WORK*>(mem_alloc(sizeof(ZSTD_WORK)));
  if (work == nullptr) return nullptr;
  *work = ZSTD_WORK{{ZSTD_ID}, {false, nullptr, 0}, nullptr, nullptr};
  return &work->head;
}

void work_release(BC_WORK* work) {
  if (work == nullptr) return;
  auto* z = reinterpret_cast<ZSTD_WORK*>(work);
  ZSTD_freeCCtx(z->compress);
  ZSTD_freeDCtx(z->decompress);
  mem_free(z);
}

int16_t compress(const void* in, uint32_t n, void* out, int16_t level,
                 const BC_DICT* dict, BC_WORK* work, uint32_t* size) {
  const int16_t checked =
      bc_check_call(ZSTD_CODEC, n, level, dict, BC_FOR_COMPRESS, work);
  if (checked != BC_OK) return checked;
  // Nothing is shorter than an empty input.
  if (n == 0) return BC_NOT_SHORTER;
  auto& z = *reinterpret_cast<ZSTD_WORK*>(work);
  if (z.compress == nullptr) {
    z.compress = ZSTD_createCCtx_advanced(hooks(&z.alloc));
    if (z.compress == nullptr) return BC_E_MEMORY;
  }
  ZSTD_CCtx_reset(z.compress, ZSTD_reset_session_and_parameters);
  size_t r = ZSTD_CCtx_setParameter(z.compress, ZSTD_c_compressionLevel, level);
  if (!ZSTD_isError(r)) r = ZSTD_CCtx_setParameter(z.compress, ZSTD_c_dictIDFlag, 0);
  if (!ZSTD_isError(r) && dict != nullptr) {
    r = ZSTD_CCtx_refCDict(z.compress,
                           reinterpret_cast<const ZSTD_PREPARED*>(dict)->compress);
  }
  if (!ZSTD_isError(r)) r = ZSTD_compress2(z.compress, out, zstd_bound(n), in, n);
  if (ZSTD_isError(r)) return status_of(r, BC_E_ARGUMENT);
  if (r >= n) return BC_NOT_SHORTER;
  *size = static_cast<uint32_t>(r);
  return BC_OK;
}

// Whether the n bytes at in are exactly one zstd frame that records a
// content size of expected bytes.
bool one_frame_of(const void* in, uint32_t n, uint32_t expected) {
  if (n < MAGIC_BYTES) return false;
  if (load_le32(static_cast<const uint8_t*>(in)) != ZSTD_MAGICNUMBER) return false;
  if (ZSTD_findFrameCompressedSize(in, n) != n) return false;
  return ZSTD_getFrameContentSize(in, n) == expected;
}

int16_t decompress(const void* in, uint32_t n, void* out, uint32_t expected,
                   const BC_DICT* dict, BC_WORK* work) {
  const int16_t checked =
      bc_check_call(ZSTD_CODEC, expected, 0, dict, BC_FOR_DECOMPRESS, work);
  if (checked != BC_OK) return checked;
  if (!one_frame_of(in, n, expected)) return BC_E_DAMAGED;
  auto& z = *reinterpret_cast<ZSTD_WORK*>(work);
  if (z.decompress == nullptr) {
    z.decompress = ZSTD_createDCtx_advanced(hooks(&z.alloc));
    if (z.decompress == nullptr) return BC_E_MEMORY;
  }
  const size_t r =
      dict != nullptr
          ? ZSTD_decompress_usingDDict(
                z.decompress, out, expected, in, n,
                reinterpret_cast<const ZSTD_PREPARED*>(dict)->decompress)
          : ZSTD_decompressDCtx(z.decompress, out, expected, in, n);
  if (ZSTD_isError(r)) return status_of(r, BC_E_DAMAGED);
  return r == expected ? BC_OK : BC_E_DAMAGED;
}

int16_t train(const void* samples, const uint32_t* sizes, uint32_t count,
              void* dict, uint32_t capacity, uint32_t* size) {
  return dict_train(samples, sizes, count, dict, capacity, DICT_FORM::FULL,
                    capacity, size);
}

void dict_release(BC_DICT* prepared) {
  if (prepared == nullptr) return;
  auto* p = reinterpret_cast<ZSTD_PREPARED*>(prepared);
  ZSTD_freeCDict(p->compress);
  ZSTD_freeDDict(p->decompress);
  mem_free(p);
}

int16_t dict_prepare(const void* dict, uint32_t size, int16_t level,
                     uint8_t uses, BC_DICT** prepared) {
  const int16_t checked = bc_check_prepare(ZSTD_CODEC, dict, size, level, uses);
  if (checked != BC_OK) return checked;
  auto* p = static_cast<ZSTD_PREPARED*>(mem_alloc(sizeof(ZSTD_PREPARED)));
  if (p == nullptr) return BC_E_MEMORY;
  *p = ZSTD_PREPARED{{ZSTD_ID, uses, level}, {false, nullptr, 0}, nullptr, nullptr};
  bool made = true;
  if ((uses & BC_FOR_DECOMPRESS) != 0) {
    p->decompress = ZSTD_createDDict_advanced(dict, size, ZSTD_dlm_byCopy,
                                              ZSTD_dct_auto, hooks(&p->alloc));
    made = p->decompress != nullptr;
  }
  if (made && (uses & BC_FOR_COMPRESS) != 0) {
    p->compress = make_cdict(dict, size, level, &p->alloc);
    made = p->compress != nullptr;
  }
  if (!made) {
    const bool memory = p->alloc.failed;
    dict_release(&p->head);
    return memory ? BC_E_MEMORY : BC_E_DAMAGED;
  }
  *prepared = &p->head;
  return BC_OK;
}

}  // namespace

extern const BLOCK_CODEC ZSTD_CODEC = {
    "zstd",       ZSTD_ID,    LEVEL_MIN,   LEVEL_MAX,    LEVEL_DEFAULT,
    BC_MAX_INPUT, bound,      work_create, work_release, compress,
    decompress,   train,      dict_prepare, dict_release,
};

}  // namespace revaro
