// How the tool settles the packing of a new compressed file from the
// command line: format 2 asked for alone gets the tool's own codec, level,
// block size and dictionary; what the user names wins.
#include "packing.h"

#include <gtest/gtest.h>

#include <string>

#include "commands.h"

namespace revaro::cli {
namespace {

struct PackingCase {
  int format;             // as --format gives it, FORMAT_AUTO when absent
  const char* codec;      // --codec, "" when absent
  int level;              // --level, LEVEL_AUTO when absent
  int block;              // --block-size, BLOCK_SIZE_AUTO when absent
  int want_format;
  int want_codec;
  int want_level;
  int want_block;
};

TEST(Packing, FormatTwoAloneTakesTheToolsDefaults) {
  const PackingCase cases[] = {
      {2, "", LEVEL_AUTO, BLOCK_SIZE_AUTO, 2, REVARO_CODEC_ZSTD, 3, 65536},
      {2, "", 9, BLOCK_SIZE_AUTO, 2, REVARO_CODEC_ZSTD, 9, 65536},
      {2, "", LEVEL_AUTO, 4096, 2, REVARO_CODEC_ZSTD, 3, 4096},
      {2, "native", LEVEL_AUTO, BLOCK_SIZE_AUTO, 2, REVARO_CODEC_NATIVE, LEVEL_AUTO, 65536},
      {2, "lz4", LEVEL_AUTO, BLOCK_SIZE_AUTO, 2, REVARO_CODEC_LZ4, LEVEL_AUTO, 65536},
      {FORMAT_AUTO, "zstd", LEVEL_AUTO, BLOCK_SIZE_AUTO, 2, REVARO_CODEC_ZSTD, LEVEL_AUTO,
       65536},
      // Format 1 is as it was: native, blocks by the file's length.
      {FORMAT_AUTO, "", LEVEL_AUTO, BLOCK_SIZE_AUTO, 1, REVARO_CODEC_NATIVE, LEVEL_AUTO, 16384},
      {1, "", LEVEL_AUTO, BLOCK_SIZE_AUTO, 1, REVARO_CODEC_NATIVE, LEVEL_AUTO, 16384},
  };
  for (const PackingCase& c : cases) {
    const std::string what = std::to_string(c.format) + "/" + c.codec + "/" +
                             std::to_string(c.level) + "/" + std::to_string(c.block);
    Packing packing;
    std::string error;
    ASSERT_TRUE(settle_packing(c.format, c.codec, c.level != LEVEL_AUTO, c.level, &packing,
                               &error))
        << what << ": " << error;
    EXPECT_EQ(packing.format, c.want_format) << what;
    EXPECT_EQ(packing.codec, c.want_codec) << what;
    EXPECT_EQ(packing.level, c.want_level) << what;
    int block = 0;
    ASSERT_TRUE(choose_packed_block_size(1 << 20, c.block, packing, &block, &error))
        << what << ": " << error;
    EXPECT_EQ(block, c.want_block) << what;
    REVARO_OPTIONS options;
    revaro_options_init(&options);
    apply_packing(packing, &options);
    EXPECT_EQ((options.flags & REVARO_FLAG_DICTIONARY) != 0, c.want_format == 2) << what;
  }
}

TEST(Packing, LevelsWithoutACodecStayRefusedInFormatOne) {
  Packing packing;
  std::string error;
  EXPECT_FALSE(settle_packing(FORMAT_AUTO, "", true, 3, &packing, &error));
  EXPECT_NE(error.find("the native codec has no levels"), std::string::npos) << error;
  EXPECT_FALSE(settle_packing(2, "", true, 20, &packing, &error));
  EXPECT_NE(error.find("zstd takes -7 to 19"), std::string::npos) << error;
}

}  // namespace
}  // namespace revaro::cli
