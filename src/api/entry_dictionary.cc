// revaro_dictionary_size and revaro_dictionary_train: the dictionary of an
// open compressed file, and one trained for a new one.
#include "api/call_lock.h"
#include "api/entry_call.h"
#include "api/status.h"
#include "base/memory.h"
#include "cache/lru.h"
#include "codec/block_codec.h"
#include "codec/dict_choice.h"
#include "compressed/cf.h"
#include "compressed/cf2.h"
#include "compressed/cf2_block.h"
#include "compressed/cf2_dict.h"
#include "revaro/revaro.h"

namespace revaro {

namespace {

// The memory of one training.
struct TRAINING {
  uint32_t* sizes = nullptr;
  uint8_t* dict = nullptr;
  // Frees whatever was allocated on each way out of train_for, including when only one of the two
  // allocations succeeded.
  ~TRAINING() {
    if (sizes != nullptr) mem_free(sizes);
    if (dict != nullptr) mem_free(dict);
  }
};

// Trains and chooses a dictionary for the open format-2 file below (of
// codec) from size bytes of samples, and gives it to the file when one
// pays: ZKW_OK, or the failure's status.
ZKW_STATUS train_for(int16_t below, const BLOCK_CODEC& codec, int16_t level,
                     const uint8_t* samples, uint64_t size) {
  const uint32_t block_size = cf2_block_size(below);
  // Samples past the limit are ignored, not refused.
  const uint64_t used = size < DICT_SAMPLE_LIMIT ? size : DICT_SAMPLE_LIMIT;
  // Rounds up, so a short tail counts as a sample. With blocks of 4096 and 10000 bytes used, 2
  // whole blocks and a remainder give 3 samples, sized 4096, 4096 and 1808 by the loop below.
  const auto count =
      static_cast<uint32_t>(used / block_size + (used % block_size != 0));
  // No samples is a success that leaves the file without a new dictionary; it returns before
  // anything is allocated.
  if (count == 0) return ZKW_OK;
  TRAINING t;
  const uint32_t capacity = dict_capacity_for(block_size);
  t.sizes = static_cast<uint32_t*>(mem_alloc_wide(count * sizeof(uint32_t)));
  t.dict = static_cast<uint8_t*>(mem_alloc_wide(capacity));
  if (t.sizes == nullptr || t.dict == nullptr) return ZKW_E_MEMORY;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t left = used - uint64_t{i} * block_size;
    t.sizes[i] = static_cast<uint32_t>(left < block_size ? left : block_size);
  }
  const DICT_SAMPLES taken = {samples, t.sizes, count, block_size, used};
  uint32_t trained = 0;
  DICT_CHOICE choice = DICT_CHOICE::NONE;
  const int16_t r = dict_choose(codec, level, taken, nullptr, 0, t.dict,
                                capacity, &trained, &choice);
  if (r == BC_E_MEMORY) return ZKW_E_MEMORY;
  if (r != BC_OK) return ZKW_E_PARAM;
  // Training that does not pay is also a success, so ZKW_OK alone does not tell the caller that a
  // dictionary was adopted.
  if (choice != DICT_CHOICE::TRAINED) return ZKW_OK;
  return entry_done(cf2_adopt_dictionary(below, t.dict, trained) != 0,
                    ENTRY_WRITE_FAILED);
}

}  // namespace

}  // namespace revaro

using namespace revaro;

extern "C" ZKW_STATUS revaro_dictionary_size(int16_t handle, uint32_t* size) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  if (size == nullptr) return ZKW_E_PARAM;
  if (!entry_handle_open(handle)) return entry_fail(ENTRY_NOT_OPEN);
  const DEVICE_OPS* device = lru_device(handle);
  if (device == &CF2_DEVICE) {
    *size = cf2_dict_size(cf2_file_dictionary(lru_device_handle(handle)));
  } else if (device == &CF_DEVICE) {
    *size = 0;
  } else {
    return ZKW_E_PARAM;
  }
  return last_status();
}

extern "C" ZKW_STATUS revaro_dictionary_train(int16_t handle,
                                              const void* samples,
                                              size_t size) {
  const HANDLE_GUARD guard(handle);
  entry_begin();
  // A null pointer is accepted with size 0, which ends in train_for as no samples.
  if (samples == nullptr && size != 0) return ZKW_E_PARAM;
  if (!entry_handle_open(handle)) return entry_fail(ENTRY_NOT_OPEN);
  // The file must be format 2 and still empty as seen through the handle, so no existing contents
  // are left to be read with a different dictionary.
  if (lru_device(handle) != &CF2_DEVICE || lru_length_wide(handle) != 0) {
    return ZKW_E_PARAM;
  }
  const int16_t below = lru_device_handle(handle);
  // Starts outside the valid range, so the lookup below is skipped unless cf2_packing stores a
  // usable id.
  int32_t id = -1;
  int32_t level = 0;
  cf2_packing(below, &id, &level);
  // The range is tested before the cast to uint8_t, which would otherwise wrap an id such as 256
  // to 0 and find another codec.
  const BLOCK_CODEC* codec =
      id >= 0 && id < BC_ID_LIMIT ? block_codec_by_id(static_cast<uint8_t>(id))
                                  : nullptr;
  // The codec must be able both to train a dictionary and to prepare one for use; the null test
  // comes first because the others read through the pointer.
  if (codec == nullptr || codec->train == nullptr ||
      codec->dict_prepare == nullptr || !cf2_may_adopt_dictionary(below)) {
    return ZKW_E_PARAM;
  }
  return train_for(below, *codec, static_cast<int16_t>(level),
                   static_cast<const uint8_t*>(samples), size);
}
