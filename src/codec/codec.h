// The codec: a greedy LZ77 compressor with hash rings in a caller's work
// area, its decompressor, and the block functions the compressed layer uses.
#ifndef REVARO_CODEC_CODEC_H
#define REVARO_CODEC_CODEC_H

#include <cstdint>

namespace revaro {

// Compresses length bytes of in into out (capacity bytes) with the method
// (1) and the work area; min(stream length, length), or a negative error.
// out must have room for capacity + 6 bytes, all of which the call may
// write; the work area (work_size bytes, 2-byte aligned) is scratch.
int16_t codec_compress(int16_t method, void* out, uint16_t capacity,
                       const void* in, uint16_t length, void* work,
                       uint16_t work_size);

// Expands the stream of length bytes at in into out (capacity bytes); the
// bytes produced, or a negative error. Never reads past the input nor
// writes past the capacity; bytes of out past the result may be changed.
int16_t codec_decompress(void* out, uint16_t capacity, const void* in,
                         uint16_t length, void* work, uint16_t work_size);

// codec_decompress, except that a stream that would produce more than
// capacity bytes is refused (CODEC_E_STREAM) instead of cut at capacity.
int16_t codec_decompress_exact(void* out, uint16_t capacity, const void* in,
                               uint16_t length, void* work,
                               uint16_t work_size);

// The codec's work areas: each block call below takes one of its own for
// the call (any number of threads at once). Afterwards each thread keeps
// one for its next call, which goes to the other threads when the thread
// ends, and a few more are kept for any thread. Every function here may be
// called from any thread.

// Makes sure a work area is kept for this thread's next call: 0, or -1 when
// no size could be allocated.
int16_t get_work_buffer();

// Size in bytes of the work area this thread's next call takes, 0 while
// none is kept.
uint16_t work_buffer_size();

// Releases this thread's work area and those kept for any thread (not other
// threads' own); the next block call allocates one anew. For tests and for
// unloading.
void release_work_buffer();

// The compressed layer's block functions (output, input, length, capacity):
// the stream length or length itself when packing does not help, resp. the
// bytes expanded; -1 on a codec failure, -2 without a work buffer.
int16_t block_compress(void* out, const void* in, uint16_t length,
                       uint16_t capacity);
int16_t block_decompress(void* out, const void* in, uint16_t length,
                         uint16_t capacity);

}  // namespace revaro

#endif
