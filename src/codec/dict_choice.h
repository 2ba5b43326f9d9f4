// Whether a dictionary pays for the blocks of a file, and which one: a
// dictionary trained from samples of its blocks weighed against none and
// against the one the file has, by the bytes the samples pack to.
#ifndef REVARO_CODEC_DICT_CHOICE_H
#define REVARO_CODEC_DICT_CHOICE_H

#include <cstdint>

#include "codec/block_codec.h"

namespace revaro {

// The dictionary size trained for blocks of block_size bytes.
uint32_t dict_capacity_for(uint32_t block_size);

// The most bytes of a file sampled for a dictionary.
constexpr uint32_t DICT_SAMPLE_LIMIT = 8u << 20;

// What dict_choose chose.
enum class DICT_CHOICE : uint8_t {
  NONE,     // no dictionary pays
  KEPT,     // the file's own dictionary packs as well as a new one
  TRAINED,  // the new one, in the caller's buffer
};

// The samples of a choice: count blocks of block_size bytes laid end to end
// (the last one may be shorter, sizes[i] each), taken from content of
// content_length bytes.
struct DICT_SAMPLES {
  const uint8_t* bytes;
  const uint32_t* sizes;
  uint32_t count;
  uint32_t block_size;
  uint64_t content_length;
};

// Trains a dictionary of at most capacity bytes for codec at level (its
// own, not 0) into out and chooses it when it packs the samples a
// hundredth smaller and its saving over the whole content, estimated from
// theirs, less its own size is still a hundredth of the content's packed
// size; with kept (kept_size bytes; null: the file has none) the new
// one is taken only when it packs the samples a hundredth smaller than
// kept. DICT_CHOICE through *choice and the new one's size through *size:
// BC_OK, BC_E_MEMORY or BC_E_ARGUMENT (a codec without dictionaries).
int16_t dict_choose(const BLOCK_CODEC& codec, int16_t level,
                    const DICT_SAMPLES& samples, const void* kept,
                    uint32_t kept_size, uint8_t* out, uint32_t capacity,
                    uint32_t* size, DICT_CHOICE* choice);

}  // namespace revaro

#endif
