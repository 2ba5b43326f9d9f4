#include "api/copy_dictionary.h"

#include <cstring>

#include "base/memory.h"
#include "cache/lru.h"
#include "codec/block_codec.h"
#include "codec/dict_choice.h"
#include "compressed/cf2.h"
#include "compressed/cf2_block.h"
#include "compressed/cf2_dict.h"

namespace revaro {

namespace {

// The samples' memory.
struct SAMPLING {
  uint8_t* bytes = nullptr;
  uint32_t* sizes = nullptr;
  ~SAMPLING() {
    if (bytes != nullptr) mem_free(bytes);
    if (sizes != nullptr) mem_free(sizes);
  }
};

// Reads count blocks of block_size bytes spread evenly over the source's
// length bytes into sampling (the last block as far as the length goes).
ZKW_STATUS read_samples(int16_t source, int64_t length, uint32_t block_size,
                        uint32_t count, SAMPLING* sampling) {
  const auto blocks = static_cast<uint64_t>(length) / block_size +
                      (static_cast<uint64_t>(length) % block_size != 0 ? 1 : 0);
  sampling->bytes = static_cast<uint8_t*>(
      mem_alloc_wide(static_cast<size_t>(count) * block_size));
  sampling->sizes =
      static_cast<uint32_t*>(mem_alloc_wide(count * sizeof(uint32_t)));
  if (sampling->bytes == nullptr || sampling->sizes == nullptr) {
    return ZKW_E_MEMORY;
  }
  uint8_t* at = sampling->bytes;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t block = i * blocks / count;
    const auto offset = static_cast<int64_t>(block * block_size);
    ZKW_STATUS status = revaro_seek64(source, offset, ZKW_SEEK_SET, nullptr);
    size_t done = 0;
    if (status == ZKW_OK) status = revaro_read64(source, at, block_size, &done);
    if (status != ZKW_OK) return status;
    sampling->sizes[i] = static_cast<uint32_t>(done);
    at += done;
  }
  return ZKW_OK;
}

// The source's dictionary when it is a format-2 file of codec with one.
const CF2_DICT* source_dictionary(int16_t source, const BLOCK_CODEC& codec) {
  if (lru_device(source) != &CF2_DEVICE) return nullptr;
  const int16_t below = lru_device_handle(source);
  int32_t id = -1;
  int32_t level = 0;
  if (!cf2_packing(below, &id, &level) || id != codec.id) return nullptr;
  return cf2_file_dictionary(below);
}

ZKW_STATUS status_of(int16_t r) {
  return r == BC_E_MEMORY ? ZKW_E_MEMORY : ZKW_E_PARAM;
}

}  // namespace

ZKW_STATUS copy_dictionary_choose(int16_t source, const OPEN_SETTINGS& result,
                                  COPY_DICTIONARY* out) {
  *out = COPY_DICTIONARY{};
  if ((result.flags & REVARO_FLAG_DICTIONARY) == 0 ||
      (result.flags & REVARO_FLAG_FORMAT2) == 0 ||
      result.compression != ZKW_COMPRESSED || result.codec < 0 ||
      result.codec >= BC_ID_LIMIT) {
    return ZKW_OK;
  }
  const BLOCK_CODEC* codec = block_codec_by_id(static_cast<uint8_t>(result.codec));
  if (codec == nullptr || codec->train == nullptr ||
      codec->dict_prepare == nullptr) {
    return ZKW_OK;
  }
  const auto level = static_cast<int16_t>(
      result.level == 0 ? codec->level_default : result.level);
  const auto block_size = static_cast<uint32_t>(result.file_block_size);
  int64_t length = 0;
  ZKW_STATUS status = revaro_length64(source, &length);
  if (status != ZKW_OK || length == 0) return status;
  const uint64_t blocks = static_cast<uint64_t>(length) / block_size +
                          (static_cast<uint64_t>(length) % block_size != 0);
  const uint64_t most = DICT_SAMPLE_LIMIT / block_size;
  const auto count = static_cast<uint32_t>(blocks < most ? blocks : most);
  SAMPLING sampling;
  status = read_samples(source, length, block_size, count, &sampling);
  if (status == ZKW_OK) {
    status = revaro_seek64(source, 0, ZKW_SEEK_SET, nullptr);
  }
  if (status != ZKW_OK) return status;
  const CF2_DICT* kept = source_dictionary(source, *codec);
  const uint32_t capacity = dict_capacity_for(block_size);
  auto* trained = static_cast<uint8_t*>(mem_alloc_wide(capacity));
  if (trained == nullptr) return ZKW_E_MEMORY;
  const DICT_SAMPLES samples = {sampling.bytes, sampling.sizes, count,
                                block_size, static_cast<uint64_t>(length)};
  uint32_t size = 0;
  DICT_CHOICE choice = DICT_CHOICE::NONE;
  const int16_t r = dict_choose(
      *codec, level, samples, kept != nullptr ? cf2_dict_bytes(kept) : nullptr,
      cf2_dict_size(kept), trained, capacity, &size, &choice);
  if (r != BC_OK) {
    mem_free(trained);
    return status_of(r);
  }
  if (choice == DICT_CHOICE::NONE) {
    mem_free(trained);
    return ZKW_OK;
  }
  if (choice == DICT_CHOICE::KEPT) {
    // The kept one may be larger than a new one would be.
    mem_free(trained);
    size = cf2_dict_size(kept);
    trained = static_cast<uint8_t*>(mem_alloc_wide(size));
    if (trained == nullptr) return ZKW_E_MEMORY;
    std::memcpy(trained, cf2_dict_bytes(kept), size);
  }
  out->bytes = trained;
  out->size = size;
  return ZKW_OK;
}

void copy_dictionary_release(COPY_DICTIONARY* dictionary) {
  if (dictionary->bytes != nullptr) mem_free(dictionary->bytes);
  *dictionary = COPY_DICTIONARY{};
}

}  // namespace revaro
