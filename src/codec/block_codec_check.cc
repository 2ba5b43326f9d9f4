// The checks of a call that every block codec makes first.
#include "codec/block_codec.h"

namespace revaro {

int16_t bc_check_call(const BLOCK_CODEC& codec, uint32_t n, int16_t level,
                      const BC_DICT* dict, uint8_t use, const BC_WORK* work) {
  if (work == nullptr || work->codec != codec.id) return BC_E_ARGUMENT;
  if (n > codec.max_input) return BC_E_ARGUMENT;
  const bool compressing = use == BC_FOR_COMPRESS;
  if (compressing && (level < codec.level_min || level > codec.level_max))
    return BC_E_ARGUMENT;
  if (dict == nullptr) return BC_OK;
  if (dict->codec != codec.id || (dict->uses & use) == 0) return BC_E_ARGUMENT;
  if (compressing && dict->level != level) return BC_E_ARGUMENT;
  return BC_OK;
}

}  // namespace revaro
