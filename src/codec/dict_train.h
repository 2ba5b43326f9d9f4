// Dictionary training for the block codecs, from samples of their blocks.
#ifndef REVARO_CODEC_DICT_TRAIN_H
#define REVARO_CODEC_DICT_TRAIN_H

#include <cstdint>

namespace revaro {

// What a trained dictionary holds.
enum class DICT_FORM : uint8_t {
  FULL,     // a zstd dictionary: header, entropy tables and content
  CONTENT,  // the content alone, its last limit bytes
};

// Trains a dictionary of at most capacity bytes (and, as CONTENT, at most
// limit) from count samples laid end to end (sizes[i] bytes each) into dict:
// BC_OK with *size, BC_E_TRAIN, BC_E_MEMORY or BC_E_ARGUMENT. The trainer's
// own memory comes from the C heap, not the memory hooks.
int16_t dict_train(const void* samples, const uint32_t* sizes, uint32_t count,
                   void* dict, uint32_t capacity, DICT_FORM form,
                   uint32_t limit, uint32_t* size);

}  // namespace revaro

#endif
