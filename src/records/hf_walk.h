// The walk over every chunk of a store, in file order, that a whole-file
// check makes: the tiling and the bits and footers that tie neighbouring
// chunks together.
#ifndef REVARO_RECORDS_HF_WALK_H
#define REVARO_RECORDS_HF_WALK_H

#include <cstdint>

namespace revaro {

// What a walk found wrong first; HF_WALK_SOUND when nothing.
enum HF_WALK_FAULT : uint8_t {
  HF_WALK_SOUND = 0,
  HF_WALK_CHUNK,        // a chunk below the least size, unaligned, or past
                        // the store end
  HF_WALK_PREVIOUS,     // a previous-in-use bit disagrees with the chunk
                        // before
  HF_WALK_FOOTER,       // a free chunk's footer does not point back to it
  HF_WALK_NEIGHBOURS,   // two free chunks lie side by side
  HF_WALK_LAST_IN_USE,  // the end word's bit disagrees with the last chunk
  HF_WALK_FREE_TOTAL,   // the free total is not the sum of the free chunks
};

// Receives each chunk met: its position, size and whether it holds a
// record.
using HF_VISIT = void (*)(void* context, uint64_t position, uint64_t size,
                          bool in_use);

// Walks the chunks of the open store from the first to the store end,
// giving each sound one to visit. The fault found first (the position it
// shows at in *at), HF_WALK_SOUND; -1 when a word could not be read.
int16_t hf_walk(int16_t handle, HF_VISIT visit, void* context, uint64_t* at);

}  // namespace revaro

#endif
