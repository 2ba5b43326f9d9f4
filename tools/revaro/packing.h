// How the tool's new compressed files are packed: the file format, and in
// format 2 the block codec and its level, settled from the command line
// before any work starts.
#ifndef REVARO_TOOLS_PACKING_H
#define REVARO_TOOLS_PACKING_H

#include <cstdint>
#include <string>

#include "revaro/revaro.h"

namespace revaro::cli {

// --format not given: 1, or 2 where the codec needs it.
constexpr int FORMAT_AUTO = 0;
// --level not given (nor -N): the codec's default.
constexpr int LEVEL_AUTO = 0;

// A new file of format 2 packed without --codec, --level or --block-size:
// zstd at level 3 in blocks of 64 KiB, with a dictionary of its own where
// it packs the blocks smaller. An archive is packed once and read many
// times: these come within a few hundredths of zstd of the whole stream
// while a 4 KiB read at any place still expands one block
// (bench/defaults_bench.cc).
constexpr int FORMAT2_CODEC = REVARO_CODEC_ZSTD;
constexpr int FORMAT2_LEVEL = 3;
constexpr int FORMAT2_BLOCK_SIZE = 65536;

struct Packing {
  int format = 1;
  int codec = REVARO_CODEC_NATIVE;
  int level = LEVEL_AUTO;
  // In format 2, a dictionary of the file's own where it packs the blocks
  // smaller (the library trains it and judges).
  bool dictionary = true;
};

// The codec's name ("native", "zstd", "lz4"), "?" for another number.
const char* codec_name(int codec);

// The names the tool takes for --codec, in number order.
std::string codec_names();

// Settles what the command line asked: format (1, 2 or FORMAT_AUTO), the
// codec's name (empty: native, or FORMAT2_CODEC at FORMAT2_LEVEL where
// format is 2) and the level (level_given: from --level or -N). False with the reason in *error for a codec the tool does not know,
// a codec other than native in format 1, a level for a codec without levels
// or outside the codec's range.
bool settle_packing(int format, const std::string& codec, bool level_given, int level,
                    Packing* out, std::string* error);

// The block size of a new compressed file of length bytes packed as
// packing says: in format 1 as choose_block_size chooses it; in format 2
// requested when the user gave one (a power of two from 4096 to 1048576,
// checked), else FORMAT2_BLOCK_SIZE. False with the reason in *error.
bool choose_packed_block_size(int64_t length, int requested, const Packing& packing,
                              int* chosen, std::string* error);

// Sets options' format flag, codec, level and dictionary flag for packing.
void apply_packing(const Packing& packing, REVARO_OPTIONS* options);

}  // namespace revaro::cli

#endif
