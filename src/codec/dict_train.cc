/*
 * Has zstd's ZDICT trainer build a full dictionary in the caller's buffer and, for CONTENT, cuts
 * it down in place to the tail of its content.
 */
#include "codec/dict_train.h"

#include <zdict.h>
#include <zstd_errors.h>

#include <cstddef>
#include <cstring>

#include "base/memory.h"
#include "codec/block_codec.h"

namespace revaro {

int16_t dict_train(const void* samples, const uint32_t* sizes, uint32_t count,
                   void* dict, uint32_t capacity, DICT_FORM form,
                   uint32_t limit, uint32_t* size) {
  if (capacity > BC_MAX_DICT) capacity = BC_MAX_DICT;
  if (count == 0 || samples == nullptr || sizes == nullptr || dict == nullptr)
    return BC_E_TRAIN;
  // ZDICT takes sample sizes as size_t, so the 32-bit ones are widened into an array needed only
  // while training.
  auto* wide = static_cast<size_t*>(mem_alloc_wide(size_t{count} * sizeof(size_t)));
  if (wide == nullptr) return BC_E_MEMORY;
  for (uint32_t i = 0; i < count; ++i) wide[i] = sizes[i];
  const size_t trained =
      ZDICT_trainFromBuffer(dict, capacity, samples, wide, count);
  mem_free(wide);
  if (ZDICT_isError(trained)) {
    return ZSTD_getErrorCode(trained) == ZSTD_error_memory_allocation
               ? BC_E_MEMORY
               : BC_E_TRAIN;
  }
  if (form == DICT_FORM::FULL) {
    *size = static_cast<uint32_t>(trained);
    return BC_OK;
  }
  const size_t header = ZDICT_getDictHeaderSize(dict, trained);
  if (ZDICT_isError(header) || header >= trained) return BC_E_TRAIN;
  size_t kept = trained - header;
  // The tail is kept because ZDICT puts the most useful content last.
  if (kept > limit) kept = limit;
  auto* bytes = static_cast<uint8_t*>(dict);
  // Source and destination can overlap, hence memmove: trained 1000, header 100 and limit 800 move
  // bytes 200 to 999 down to 0.
  std::memmove(bytes, bytes + trained - kept, kept);
  *size = static_cast<uint32_t>(kept);
  return BC_OK;
}

}  // namespace revaro
