#include "codec/dict_choice.h"

#include "base/memory.h"

namespace revaro {

namespace {

// A choice asks for this fraction (1/n) of the packed size as its gain.
constexpr uint64_t GAIN_FRACTION = 100;

// The bytes the samples take packed by codec at level with dict (null:
// none), each block kept as it is where packing does not make it shorter:
// BC_OK with *total, BC_E_MEMORY or BC_E_ARGUMENT.
int16_t packed_total(const BLOCK_CODEC& codec, int16_t level,
                     const DICT_SAMPLES& samples, const BC_DICT* dict,
                     uint8_t* room, uint64_t* total) {
  BC_WORK* work = block_codec_thread_work(&codec);
  if (work == nullptr) return BC_E_MEMORY;
  *total = 0;
  const uint8_t* at = samples.bytes;
  for (uint32_t i = 0; i < samples.count; ++i) {
    const uint32_t n = samples.sizes[i];
    uint32_t packed = 0;
    const int16_t r = codec.compress(at, n, room, level, dict, work, &packed);
    if (r == BC_NOT_SHORTER) {
      packed = n;
    } else if (r != BC_OK) {
      return r;
    }
    *total += packed;
    at += n;
  }
  return BC_OK;
}

// The samples' packed size with the size bytes of dict prepared for codec
// at level, as packed_total.
int16_t packed_with(const BLOCK_CODEC& codec, int16_t level,
                    const DICT_SAMPLES& samples, const void* dict,
                    uint32_t size, uint8_t* room, uint64_t* total) {
  BC_DICT* prepared = nullptr;
  int16_t r = codec.dict_prepare(dict, size, level, BC_FOR_COMPRESS, &prepared);
  if (r == BC_E_DAMAGED) {
    *total = UINT64_MAX;
    return BC_OK;
  }
  if (r != BC_OK) return r;
  r = packed_total(codec, level, samples, prepared, room, total);
  codec.dict_release(prepared);
  return r;
}

uint64_t sampled_bytes(const DICT_SAMPLES& samples) {
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < samples.count; ++i) bytes += samples.sizes[i];
  return bytes;
}

}  // namespace

uint32_t dict_capacity_for(uint32_t block_size) {
  // Measured on text, programs and logs (bench/dict_bench): blocks of 4 and
  // 8 KiB pack smallest with about 112 KiB (logs, which gain most, about
  // as well with 16 KiB), larger ones with 64 KiB, past which the gain on
  // 16 and 64 KiB blocks is under 2% and the prepared forms grow.
  constexpr uint32_t SMALL_BLOCK = 8192;
  return block_size <= SMALL_BLOCK ? 112u << 10 : 64u << 10;
}

int16_t dict_choose(const BLOCK_CODEC& codec, int16_t level,
                    const DICT_SAMPLES& samples, const void* kept,
                    uint32_t kept_size, uint8_t* out, uint32_t capacity,
                    uint32_t* size, DICT_CHOICE* choice) {
  *choice = kept != nullptr ? DICT_CHOICE::KEPT : DICT_CHOICE::NONE;
  *size = 0;
  if (codec.train == nullptr || codec.dict_prepare == nullptr) {
    return BC_E_ARGUMENT;
  }
  const uint64_t sampled = sampled_bytes(samples);
  if (samples.count == 0 || sampled == 0) return BC_OK;
  int16_t r = codec.train(samples.bytes, samples.sizes, samples.count, out,
                          capacity, size);
  if (r == BC_E_TRAIN) return BC_OK;
  if (r != BC_OK) return r;
  auto* room = static_cast<uint8_t*>(mem_alloc_wide(bc_room(samples.block_size)));
  if (room == nullptr) return BC_E_MEMORY;
  uint64_t trained = 0;
  uint64_t other = 0;
  r = packed_with(codec, level, samples, out, *size, room, &trained);
  if (r == BC_OK) {
    r = kept != nullptr
            ? packed_with(codec, level, samples, kept, kept_size, room, &other)
            : packed_total(codec, level, samples, nullptr, room, &other);
  }
  mem_free(room);
  if (r != BC_OK) return r;
  if (trained >= other || other - trained < other / GAIN_FRACTION) return BC_OK;
  if (kept == nullptr) {
    // Over the whole content, estimated from the samples, the gain less
    // the dictionary's own bytes must still be a hundredth of the packed
    // size.
    const double scale = static_cast<double>(samples.content_length) /
                         static_cast<double>(sampled);
    const double gain = static_cast<double>(other - trained) * scale;
    const double packed = static_cast<double>(other) * scale;
    if (gain - static_cast<double>(*size) <
        packed / static_cast<double>(GAIN_FRACTION)) {
      return BC_OK;
    }
  }
  *choice = DICT_CHOICE::TRAINED;
  return BC_OK;
}

}  // namespace revaro
