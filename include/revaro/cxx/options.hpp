// revaro::Options: how a File is opened, and the library's record of it.
#ifndef REVARO_CXX_OPTIONS_HPP
#define REVARO_CXX_OPTIONS_HPP

#include <cstdint>

#include "revaro/revaro.h"

namespace revaro {

// The block codec of a created compressed file.
enum class Codec : std::int32_t {
  native = REVARO_CODEC_NATIVE,
  zstd = REVARO_CODEC_ZSTD,
  lz4 = REVARO_CODEC_LZ4,
};

// The codec and level a compressed file's blocks are packed with.
struct Packing {
  Codec codec = Codec::native;
  int level = 0;
};

// How File opens a file. Without create or write the file is opened
// read-only; an existing file keeps its own kind, block size and checksums.
// A size of 0 takes the library's default.
struct Options {
  bool create = false;      // make a new, empty file (truncating one), read-write
  bool write = false;       // open an existing file read-write
  bool compressed = true;   // kind of a created file: compressed, else plain
  bool durable = false;     // commits survive a crash of the system
  bool checksums = true;    // a created compressed file's blocks carry checksums, verified on reading
  int cache_kb = 0;         // the handle's cache, 1 to 2048 KB (default 1024)
  int block_size = 0;       // block of a created compressed file, 64 to 64512 (format 2:
                            // a power of two, 4096 to 1048576; default 16384)
  // Block of the cache, a power of two from 128 to 16384; by default 16384,
  // or for a cache smaller than that the largest block it holds.
  int cache_block_size = 0;
  // Codec of a created compressed file's blocks, at level (the codec's own
  // range, 0 for its default); any but native makes a file of format 2.
  Codec codec = Codec::native;
  int level = 0;
};

namespace detail {

inline constexpr std::int32_t bytes_per_kb = 1024;

inline std::uint32_t library_flags(bool durable, bool checksums) noexcept {
  return (durable ? ZKW_FLAG_DURABLE : 0u) | (checksums ? ZKW_FLAG_CHECKSUMS : 0u);
}

// The flags of an open or copy that may create a compressed file: with
// checksums unless told otherwise.
inline std::uint32_t created_flags(bool durable, bool checksums) noexcept {
  return (durable ? ZKW_FLAG_DURABLE : 0u) | (checksums ? 0u : REVARO_FLAG_NO_CHECKSUMS);
}

// The library's record for options.
inline REVARO_OPTIONS library_options(const Options& options) noexcept {
  REVARO_OPTIONS record;
  revaro_options_init_sized(&record, sizeof record);
  record.flags = (options.create ? ZKW_FLAG_CREATE : options.write ? ZKW_FLAG_WRITE : 0u) |
                 created_flags(options.durable, options.checksums);
  record.compression = options.compressed ? ZKW_COMPRESSED : ZKW_PLAIN;
  if (options.cache_kb != 0) record.cache_kb = options.cache_kb;
  if (options.block_size != 0) record.file_block_size = options.block_size;
  record.codec = static_cast<std::int32_t>(options.codec);
  record.level = options.level;
  if (options.cache_block_size != 0) {
    record.cache_block_size = options.cache_block_size;
  } else if (options.cache_kb >= ZKW_MIN_CACHE_KB &&
             options.cache_kb * bytes_per_kb < record.cache_block_size) {
    while (record.cache_block_size > options.cache_kb * bytes_per_kb) record.cache_block_size /= 2;
  }
  return record;
}

}  // namespace detail

}  // namespace revaro

#endif  // REVARO_CXX_OPTIONS_HPP
