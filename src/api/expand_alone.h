// The block expansion that threads reading ahead use: the codec's
// decompressor with a work area of the calling thread's own, so that it
// touches nothing the library shares.
#ifndef REVARO_API_EXPAND_ALONE_H
#define REVARO_API_EXPAND_ALONE_H

#include <cstdint>

namespace revaro {

// As block_decompress (output, input, length, capacity): the bytes
// expanded, or -1 on a codec failure. Safe on any thread.
int16_t expand_alone(void* out, const void* in, uint16_t length,
                     uint16_t capacity);

}  // namespace revaro

#endif
