/*
 * Turns the user's format, codec and level into one consistent Packing and later writes it into
 * the library's options. settle_packing works from the codec table, which also supplies the names
 * and level ranges for its messages. The Packing it fills then steers choose_packed_block_size and
 * apply_packing, so it has to be settled first. Refusals come back as false with a text in *error;
 * nothing is printed here.
 */
#include "packing.h"

#include "block_choice.h"
#include "commands.h"

namespace revaro::cli {
namespace {

struct CodecLine {
  const char* name;
  int codec;
  int level_min;  // equal to level_max: no levels to choose
  int level_max;
};

// One line per codec, in number order.
const CodecLine CODECS[] = {
    {"native", REVARO_CODEC_NATIVE, 0, 0},
    {"zstd", REVARO_CODEC_ZSTD, REVARO_ZSTD_MIN_LEVEL, REVARO_ZSTD_MAX_LEVEL},
    {"lz4", REVARO_CODEC_LZ4, REVARO_LZ4_MIN_LEVEL, REVARO_LZ4_MAX_LEVEL},
};

// Format 2's block sizes for files of revaro_open.
constexpr int FORMAT2_MIN_BLOCK = REVARO_FORMAT2_MIN_BLOCK_SIZE;
constexpr int FORMAT2_MAX_BLOCK = REVARO_FORMAT2_MAX_BLOCK_SIZE;

}  // namespace

const char* codec_name(int codec) {
  for (const CodecLine& line : CODECS)
    if (line.codec == codec) return line.name;
  return "?";
}

std::string codec_names() {
  std::string names;
  for (const CodecLine& line : CODECS) names += (names.empty() ? "" : ", ") + std::string(line.name);
  return names;
}

bool settle_packing(int format, const std::string& codec, bool level_given, int level,
                    Packing* out, std::string* error) {
  const bool format2_default = codec.empty() && format == 2;
  // Native is the fallback when no codec is named, so it must stay the table's first line.
  const CodecLine* found = &CODECS[0];
  if (format2_default) {
    for (const CodecLine& line : CODECS)
      if (line.codec == FORMAT2_CODEC) found = &line;
  } else if (!codec.empty()) {
    found = nullptr;
    for (const CodecLine& line : CODECS)
      if (codec == line.name) found = &line;
    if (found == nullptr) {
      *error = "--codec " + codec + ": no such codec; the codecs are " + codec_names();
      return false;
    }
  }
  if (found->codec != REVARO_CODEC_NATIVE && format == 1) {
    *error = std::string("--codec ") + found->name +
             " packs files of format 2 only; give --format 2 (or leave --format out)";
    return false;
  }
  // Equal bounds mark a codec without levels. As native is the default, a plain "pack -3 FILE"
  // ends here, and the message also covers a file that is really named -3.
  if (level_given && found->level_min == found->level_max) {
    *error = std::string("the ") + found->name +
             " codec has no levels (--codec zstd or --codec lz4 take them);"
             " a file named -N: put -- before it";
    return false;
  }
  if (level_given && (level < found->level_min || level > found->level_max)) {
    *error = std::string("level ") + std::to_string(level) + ": " + found->name +
             " takes " + std::to_string(found->level_min) + " to " +
             std::to_string(found->level_max);
    return false;
  }
  out->codec = found->codec;
  // FORMAT2_LEVEL applies only when format 2 was asked for without a codec. "--format 2" gives
  // zstd at level 3, while "--format 2 --codec zstd" leaves the level to the codec.
  out->level = level_given ? level : format2_default ? FORMAT2_LEVEL : LEVEL_AUTO;
  // An explicit format stands. Otherwise the codec decides: "--codec lz4" alone gives 2, no option
  // at all gives 1.
  out->format = format != FORMAT_AUTO ? format : found->codec != REVARO_CODEC_NATIVE ? 2 : 1;
  return true;
}

bool choose_packed_block_size(int64_t length, int requested, const Packing& packing,
                              int* chosen, std::string* error) {
  if (packing.format != 2) {
    if (requested != BLOCK_SIZE_AUTO && requested > largest_block_size()) {
      *error = "--block-size " + std::to_string(requested) +
               ": format 1 takes at most " + std::to_string(largest_block_size()) +
               " (larger blocks with --format 2)";
      return false;
    }
    return choose_block_size(length, requested, chosen, error);
  }
  if (requested == BLOCK_SIZE_AUTO) {
    *chosen = FORMAT2_BLOCK_SIZE;
    return true;
  }
  // A power of two shares no bit with the number below it: 65536 & 65535 is 0, but 6000 & 5999 is
  // 5984. The range test comes first and rules out 0, which would pass the bit test.
  if (requested < FORMAT2_MIN_BLOCK || requested > FORMAT2_MAX_BLOCK ||
      (requested & (requested - 1)) != 0) {
    *error = "--block-size " + std::to_string(requested) +
             ": format 2 takes a power of two from " + std::to_string(FORMAT2_MIN_BLOCK) +
             " to " + std::to_string(FORMAT2_MAX_BLOCK);
    return false;
  }
  *chosen = requested;
  return true;
}

void apply_packing(const Packing& packing, REVARO_OPTIONS* options) {
  // Flags are only added, never cleared, so others already set in options survive.
  if (packing.format == 2) options->flags |= REVARO_FLAG_FORMAT2;
  if (packing.format == 2 && packing.dictionary) options->flags |= REVARO_FLAG_DICTIONARY;
  options->codec = packing.codec;
  options->level = packing.level;
}

}  // namespace revaro::cli
