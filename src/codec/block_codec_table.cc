// The table of block codecs, and the lookups by id and by name.
#include <cstring>

#include "codec/block_codec.h"

namespace revaro {

// Each codec's record, defined in its own file.
extern const BLOCK_CODEC NATIVE_CODEC;
extern const BLOCK_CODEC ZSTD_CODEC;
extern const BLOCK_CODEC LZ4_CODEC;

namespace {

// One line per codec, in id order.
const BLOCK_CODEC* const CODECS[] = {
    &NATIVE_CODEC,
    &ZSTD_CODEC,
    &LZ4_CODEC,
};

constexpr uint8_t CODEC_COUNT = sizeof CODECS / sizeof CODECS[0];
static_assert(CODEC_COUNT <= BC_ID_LIMIT);

}  // namespace

uint8_t block_codec_count() { return CODEC_COUNT; }

const BLOCK_CODEC* block_codec_at(uint8_t index) {
  return index < CODEC_COUNT ? CODECS[index] : nullptr;
}

const BLOCK_CODEC* block_codec_by_id(uint8_t id) {
  for (const BLOCK_CODEC* codec : CODECS) {
    if (codec->id == id) return codec;
  }
  return nullptr;
}

const BLOCK_CODEC* block_codec_by_name(const char* name) {
  if (name == nullptr) return nullptr;
  for (const BLOCK_CODEC* codec : CODECS) {
    if (std::strcmp(codec->name, name) == 0) return codec;
  }
  return nullptr;
}

}  // namespace revaro
