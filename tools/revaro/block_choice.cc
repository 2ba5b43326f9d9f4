/*
 * Decides which block size a compressed file of a given length gets, or explains in words why none
 * will do. The length is held first against the format's limit, then against the capacity of the
 * requested size or, without a request, of each default size in turn.
 */
#include "block_choice.h"

#include <algorithm>

#include "commands.h"
#include "progress_bar.h"
#include "revaro/revaro.h"

namespace revaro::cli {
namespace {

// The smallest default block size this library takes that holds length
// bytes; 0 when none does.
int default_for(int64_t length) {
  for (int size : DEFAULT_BLOCK_SIZES)
    if (size <= largest_block_size() && block_capacity(size) >= length) return size;
  return 0;
}

std::string bytes_text(int64_t bytes) {
  return std::to_string(bytes) + " bytes (" + human_bytes(static_cast<double>(bytes)) + ")";
}

}  // namespace

int smallest_block_size() { return ZKW_MIN_BLOCK_SIZE; }

int largest_block_size() { return ZKW_MAX_BLOCK_SIZE; }

int64_t block_capacity(int block_size) {
  // The block count limits small blocks and the length limit large ones: 16384 gives 1073725440
  // bytes and 32768 gives 2147450880, while 64512 would pass the limit and is cut to 2147483647.
  return std::min(MAX_BLOCKS * block_size, MAX_COMPRESSED_LENGTH);
}

bool choose_block_size(int64_t length, int requested, int* chosen,
                       std::string* error) {
  if (length > MAX_COMPRESSED_LENGTH) {
    *error = "too large to store compressed (at most 2 GiB)";
    return false;
  }
  // Worked out even when a size was requested, so that a refusal can name one that would do.
  const int fitting = default_for(length);
  if (requested != BLOCK_SIZE_AUTO) {
    if (block_capacity(requested) >= length) {
      *chosen = requested;
      return true;
    }
    *error = "too large for blocks of " + std::to_string(requested) +
             " bytes, which hold at most " + bytes_text(block_capacity(requested));
    if (fitting != 0)
      *error += "; --block-size " + std::to_string(fitting) + " would do";
    else
      *error += "; the largest blocks, " + std::to_string(largest_block_size()) +
                " bytes, hold " + bytes_text(block_capacity(largest_block_size()));
    return false;
  }
  // Reached only where the library's largest block is below 64512, since that size holds every
  // length let through above.
  if (fitting == 0) {
    *error = "too large to store compressed in blocks of at most " +
             std::to_string(largest_block_size()) + " bytes, which hold " +
             bytes_text(block_capacity(largest_block_size()));
    return false;
  }
  *chosen = fitting;
  return true;
}

}  // namespace revaro::cli
