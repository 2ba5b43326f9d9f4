// The checks of a call that every block codec makes first.
#include "codec/block_codec.h"

namespace revaro {

int16_t bc_check_call(const BLOCK_CODEC& codec, uint32_t n, int16_t level,
                      const BC_DICT* dict, uint8_t use, const BC_WORK* work) {
  // The codecs cast work to their own struct once this passes, so the id match is what makes that
  // cast valid.
  if (work == nullptr || work->codec != codec.id) return BC_E_ARGUMENT;
  if (n > codec.max_input) return BC_E_ARGUMENT;
  const bool compressing = use == BC_FOR_COMPRESS;
  if (compressing && (level < codec.level_min || level > codec.level_max))
    return BC_E_ARGUMENT;
  if (dict == nullptr) return BC_OK;
  if (dict->codec != codec.id || (dict->uses & use) == 0) return BC_E_ARGUMENT;
  // An LZ4 dictionary prepared at level 0 holds only the fast state; compressing with it at level
  // 9 would copy from a null one.
  if (compressing && dict->level != level) return BC_E_ARGUMENT;
  return BC_OK;
}

int16_t bc_check_prepare(const BLOCK_CODEC& codec, const void* dict,
                         uint32_t size, int16_t level, uint8_t uses) {
  const uint8_t known = BC_FOR_COMPRESS | BC_FOR_DECOMPRESS;
  if (size > BC_MAX_DICT || (size > 0 && dict == nullptr)) return BC_E_ARGUMENT;
  // Bits outside the two known ones are refused: uses 5 leaves 4 once the mask 3 is taken out.
  if (uses == 0 || (uses & ~known) != 0) return BC_E_ARGUMENT;
  if ((uses & BC_FOR_COMPRESS) != 0 &&
      (level < codec.level_min || level > codec.level_max)) {
    return BC_E_ARGUMENT;
  }
  return BC_OK;
}

}  // namespace revaro
