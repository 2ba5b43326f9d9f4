// The lz4 block codec's expansion of arbitrary forms and its round trips.
#include "block_codec_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return revaro::fuzz::fuzz_block_codec("lz4", data, size);
}
