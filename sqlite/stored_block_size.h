// The block size a compressed file records in its header, read from the
// file as docs/format.md lays it out: the largest size the file can reach
// depends on it (the block map holds at most 65535 blocks).
#ifndef REVARO_SQLITE_STORED_BLOCK_SIZE_H
#define REVARO_SQLITE_STORED_BLOCK_SIZE_H

#include <cstdint>

namespace revaro::sqlite {

// The block size recorded by the compressed file open as fd; 0 when the
// file has no header yet or it cannot be read.
int32_t stored_block_size(int fd);

// Largest length of a compressed file of blocks of block_size bytes, at most
// 2^31 - 1.
int64_t compressed_limit(int32_t block_size);

}  // namespace revaro::sqlite

#endif
