// Callers of format 1 meet a format-2 file: refused with the version
// status when its header is sound, as damaged when it is not, never read as
// plain bytes.
#include <gtest/gtest.h>

#include <string>

#include "compressed/cf2_header.h"
#include "revaro/revaro.h"
#include "support/temp_dir.h"

namespace revaro {
namespace {

using test::TempDir;
using test::write_file;

// The bytes of an empty format-2 file, or with one byte of its seal
// flipped.
std::string format2_bytes(bool damaged) {
  uint8_t bytes[CF2_HEADER_SIZE];
  cf2_encode_header(cf2_empty_header(4096), bytes);
  if (damaged) bytes[124] ^= 1;
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

TEST(Format2Version, FormatOneCallersRefuseItWithTheVersionStatus) {
  const struct {
    bool damaged;
    ZKW_STATUS open;
    int16_t kind;
  } cases[] = {{false, ZKW_E_VERSION, CF2_VERSION},
               {true, ZKW_E_FORMAT, ZKW_KIND_PLAIN}};
  const TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.file(c.damaged ? "bad.zkw" : "good.zkw");
    ASSERT_TRUE(write_file(path, format2_bytes(c.damaged)));
    for (const int16_t flags : {0, ZKW_FLAG_WRITE}) {
      int16_t handle = -7;
      EXPECT_EQ(ZKW_OPEN(&handle, path.c_str(), flags, ZKW_COMPRESSED, 8, 512),
                c.open)
          << path;
    }
    int16_t kind = -1;
    EXPECT_EQ(ZKW_EXISTS(path.c_str(), &kind, nullptr, nullptr), ZKW_OK);
    EXPECT_EQ(kind, c.kind) << path;
    // Nothing was written to the file.
    EXPECT_EQ(test::read_file(path), format2_bytes(c.damaged));
  }
}

TEST(Format2Version, TheCheckJudgesItByItsOwnRules) {
  const TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
    ZKW_STATUS status;
  } cases[] = {{"good", format2_bytes(false), ZKW_OK},
               {"bad seal", format2_bytes(true), ZKW_E_FORMAT},
               {"cut short", format2_bytes(false).substr(0, 94), ZKW_E_FORMAT}};
  for (const auto& c : cases) {
    const std::string path = dir.file("f.zkw");
    ASSERT_TRUE(write_file(path, c.bytes));
    EXPECT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), c.status)
        << c.name;
  }
}

}  // namespace
}  // namespace revaro
