#include "stored_block_size.h"

#include <unistd.h>

#include <cstring>

namespace revaro::sqlite {

namespace {

// Offsets of the layout: the client word at 0 names the header record's
// store position, which lies 4 bytes before its file offset; the header is
// the magic, the length, then the block size.
constexpr off_t kStoreOffset = 4;
constexpr size_t kHeaderBytes = 16;
constexpr size_t kMagicBytes = 7;
constexpr size_t kBlockSizeAt = 12;
constexpr char kMagic[] = "ZKW0110";
constexpr int64_t kMaxBlocks = 0xFFFF;

uint32_t little_endian(const unsigned char* bytes, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

int32_t stored_block_size(int fd) {
  unsigned char word[4];
  if (pread(fd, word, sizeof word, 0) != static_cast<ssize_t>(sizeof word)) {
    return 0;
  }
  const uint32_t record = little_endian(word, 4);
  if (record == 0) return 0;
  unsigned char header[kHeaderBytes];
  if (pread(fd, header, sizeof header, record + kStoreOffset) !=
          static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header, kMagic, kMagicBytes) != 0) {
    return 0;
  }
  return static_cast<int32_t>(little_endian(header + kBlockSizeAt, 2));
}

int64_t compressed_limit(int32_t block_size) {
  const int64_t limit = kMaxBlocks * block_size;
  return limit < INT32_MAX ? limit : INT32_MAX;
}

}  // namespace revaro::sqlite
