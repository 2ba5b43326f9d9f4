// The layouts a file can take, as a table for tests that run one script
// over each: plain, compressed at block sizes from 512 to 64512 bytes with
// and without block checksums, and format 2 at 4096 and 16384 with each
// block codec.
#ifndef REVARO_TESTS_API_LAYOUTS_H
#define REVARO_TESTS_API_LAYOUTS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "revaro/revaro.h"

namespace revaro::test {

struct Layout {
  const char* name;
  int16_t kind;        // ZKW_PLAIN or ZKW_COMPRESSED
  int32_t block_size;  // of a compressed file
  bool checksums;
  bool format2 = false;  // created as a file of format 2
  int32_t codec = REVARO_CODEC_NATIVE;  // of a format-2 file
  int32_t level = 0;
};

inline const Layout kLayouts[] = {
    {"plain", ZKW_PLAIN, 4096, false},
    {"compressed512", ZKW_COMPRESSED, 512, false},
    {"compressed512_sums", ZKW_COMPRESSED, 512, true},
    {"compressed4096", ZKW_COMPRESSED, 4096, false},
    {"compressed4096_sums", ZKW_COMPRESSED, 4096, true},
    {"compressed16384", ZKW_COMPRESSED, 16384, false},
    {"compressed16384_sums", ZKW_COMPRESSED, 16384, true},
    {"compressed64512", ZKW_COMPRESSED, 64512, false},
    {"compressed64512_sums", ZKW_COMPRESSED, 64512, true},
    {"format2_4096", ZKW_COMPRESSED, 4096, true, true},
    {"format2_16384", ZKW_COMPRESSED, 16384, true, true},
    {"format2_zstd_4096", ZKW_COMPRESSED, 4096, true, true, REVARO_CODEC_ZSTD, 1},
    {"format2_zstd_16384", ZKW_COMPRESSED, 16384, true, true, REVARO_CODEC_ZSTD},
    {"format2_lz4_16384", ZKW_COMPRESSED, 16384, true, true, REVARO_CODEC_LZ4},
    {"format2_lz4hc_4096", ZKW_COMPRESSED, 4096, true, true, REVARO_CODEC_LZ4, 9},
};

// Opens path in layout (created when create, else for writing) with a cache
// of cache_kb, expecting success; the handle.
inline int16_t open_layout(const std::string& path, const Layout& layout,
                           bool create, int32_t cache_kb = 64) {
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = (create ? ZKW_FLAG_CREATE : ZKW_FLAG_WRITE) |
            (layout.checksums ? ZKW_FLAG_CHECKSUMS : REVARO_FLAG_NO_CHECKSUMS) |
            (layout.format2 ? REVARO_FLAG_FORMAT2 : 0);
  o.compression = layout.kind;
  o.file_block_size = layout.block_size;
  o.codec = layout.codec;
  o.level = layout.level;
  o.cache_kb = cache_kb;
  int16_t h = -1;
  EXPECT_EQ(revaro_open(&h, path.c_str(), &o), ZKW_OK) << path;
  return h;
}

// Opens path read-only with the default options, expecting success; the
// handle.
inline int16_t open_reader(const std::string& path) {
  int16_t h = -1;
  EXPECT_EQ(revaro_open(&h, path.c_str(), nullptr), ZKW_OK) << path;
  return h;
}

}  // namespace revaro::test

#endif
