// The free space inside a compressed file (what rewriting freed and no
// block took again), and whether compacting the file is worth its while.
#ifndef REVARO_TOOLS_FREE_SPACE_H
#define REVARO_TOOLS_FREE_SPACE_H

#include <cstdint>

#include "lib_path.h"

namespace revaro::cli {

// compact is suggested from this share of the size on disk on, and for at
// least this many bytes. Some free space is the normal state of a file in
// use: the commits of revaro_open's handles move blocks down while more
// than a tenth of the store is free, and a record rewritten shorter keeps
// up to 256 bytes to grow into, so a file written through them stays below
// about an eighth (space_bench). From 15% on, that work has not kept up
// (the file was written with it off, or through ZKW_OPEN's handles, which
// never do it), and the saving clearly outweighs rewriting the whole file.
// Less than 64 KiB is too little to mention.
constexpr double COMPACT_FROM_SHARE = 0.15;
constexpr int64_t COMPACT_FROM_BYTES = 64 * 1024;

// Stores in *bytes the free space inside the compressed file at path.
// Says why and returns false when the library cannot tell.
bool read_free_space(const LibPath& path, int64_t* bytes);

// Whether compact would give back enough of a file of physical bytes on
// disk with free_bytes free inside to be worth suggesting.
bool worth_compacting(int64_t free_bytes, int64_t physical);

// The free space as a share of the size on disk (0 for an empty file).
double free_share(int64_t free_bytes, int64_t physical);

}  // namespace revaro::cli

#endif
