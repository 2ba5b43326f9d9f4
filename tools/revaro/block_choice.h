// The block size of a new compressed file, chosen or checked against the
// length of what it will hold before any work starts: a compressed file
// holds at most 65535 blocks and at most 2 GiB - 1 bytes.
#ifndef REVARO_TOOLS_BLOCK_CHOICE_H
#define REVARO_TOOLS_BLOCK_CHOICE_H

#include <cstdint>
#include <string>

namespace revaro::cli {

// Blocks of one compressed file, at most.
constexpr int64_t MAX_BLOCKS = 65535;
// Bytes of content of one compressed file, at most.
constexpr int64_t MAX_COMPRESSED_LENGTH = INT32_MAX;
// Bytes its stored blocks take on disk, at most: content that does not
// compress below this cannot be stored compressed.
constexpr int64_t MAX_STORED_BYTES = (int64_t{1} << 30) - 1;

// Block sizes the tool chooses from, smallest first: the smallest that
// holds the file is taken. Small blocks make random access cheap; these
// three keep the ratio close to that of the largest block.
constexpr int DEFAULT_BLOCK_SIZES[] = {16384, 32768, 64512};

// The block sizes the library takes for new compressed files.
int smallest_block_size();
int largest_block_size();

// Bytes a compressed file with blocks of block_size holds at most.
int64_t block_capacity(int block_size);

// Picks the block size for a compressed file of length bytes: requested
// when the user gave one (checked), else the default for that length. On
// failure returns false with the reason in *error.
bool choose_block_size(int64_t length, int requested, int* chosen,
                       std::string* error);

}  // namespace revaro::cli

#endif
