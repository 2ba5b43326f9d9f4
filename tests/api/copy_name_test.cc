// Names of a copy: the 150-byte buffer, where the temporary suffix goes,
// and reserving a temporary name.
#include "api/copy_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/direct_file.h"
#include "platform/random.h"
#include "revaro/revaro.h"
#include "support/print_fields.h"
#include "support/temp_dir.h"

namespace revaro {
namespace {

// The terminating zero needs a byte of its own, so 149 characters fill the buffer exactly and 150
// is the first length refused.
TEST(CopyName, TakesAtMost149Characters) {
  char name[COPY_NAME_SIZE];
  const std::string fits(149, 'a');
  EXPECT_TRUE(copy_name_take(name, fits.c_str()));
  EXPECT_EQ(std::string(name), fits);
  EXPECT_FALSE(copy_name_take(name, std::string(150, 'a').c_str()));
  EXPECT_FALSE(copy_name_take(name, std::string(4000, 'a').c_str()));
}

struct CutCase {
  const char* name;
  const char* kept;
};

void PrintTo(const CutCase& c, std::ostream* os) {
  test::print_fields(os, "name", c.name, "kept", c.kept);
}

class CopyNameCut : public testing::TestWithParam<CutCase> {};

TEST_P(CopyNameCut, SuffixReplacesTheExtensionOnly) {
  const CutCase& c = GetParam();
  char name[COPY_NAME_SIZE];
  ASSERT_TRUE(copy_name_take(name, c.name));
  // The cut is the number of leading characters to keep: 3 for "a.b.c", where the last dot starts
  // the extension. A dot in front of the last slash or backslash belongs to a directory, so
  // "V1.2/README" is kept whole with a cut of 11.
  const uint16_t cut = copy_name_cut(name);
  EXPECT_EQ(std::string(name, cut), c.kept);
  ASSERT_TRUE(copy_name_suffix(name, cut));
  const std::string made(name);
  // The suffix is a dot and three digits, so "REPORT.TXT", cut at 6, becomes a name of 10
  // characters.
  ASSERT_EQ(made.size(), std::string(c.kept).size() + 4);
  EXPECT_EQ(made.substr(0, cut), c.kept);
  EXPECT_EQ(made[cut], '.');
  for (size_t i = cut + 1; i < made.size(); ++i) {
    EXPECT_TRUE(made[i] >= '0' && made[i] <= '9') << made;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, CopyNameCut,
    testing::Values(CutCase{"REPORT.TXT", "REPORT"},
                    CutCase{"V1.2/README", "V1.2/README"},
                    CutCase{"V1.2\\README", "V1.2\\README"},
                    CutCase{"dir.d/sub/README", "dir.d/sub/README"},
                    CutCase{"README", "README"},
                    CutCase{"a.b.c", "a.b"},
                    CutCase{"/tmp/x.y/z.tar.gz", "/tmp/x.y/z.tar"},
                    CutCase{"name.", "name"}));

TEST(CopyName, SuffixMustFitTheBuffer) {
  char name[COPY_NAME_SIZE];
  // With the suffix this makes 145 + 4 = 149 characters, the longest name that fits; 146 + 4 = 150
  // would leave no byte for the terminator.
  ASSERT_TRUE(copy_name_take(name, std::string(145, 'a').c_str()));
  EXPECT_TRUE(copy_name_suffix(name, 145));
  EXPECT_EQ(std::string(name).size(), 149u);
  ASSERT_TRUE(copy_name_take(name, std::string(146, 'a').c_str()));
  EXPECT_FALSE(copy_name_suffix(name, 146));
  // A refused suffix leaves the name as it was taken, with nothing half written.
  EXPECT_EQ(std::string(name), std::string(146, 'a'));
  // A long name whose extension is cut early still fits.
  const std::string long_ext = std::string(100, 'a') + "." +
                               std::string(48, 'x');
  ASSERT_TRUE(copy_name_take(name, long_ext.c_str()));
  EXPECT_TRUE(copy_name_suffix(name, copy_name_cut(name)));
}

// The exported question answers what the suffix itself would do.
TEST(CopyName, TemporaryNameFitsAgreesWithTheSuffix) {
  const std::string dotted = std::string(100, 'a') + "." + std::string(48, 'x');
  // This is 4 + 142 = 146 characters. Its one dot lies in the directory part, so nothing is cut
  // and the suffix would bring it to 150.
  const std::string dir_dot = "x.y/" + std::string(142, 'b');
  const struct {
    std::string path;
    int fits;
  } cases[] = {
      {std::string(145, 'a'), 1}, {std::string(146, 'a'), 0},
      {dotted, 1},                {std::string(150, 'a'), 0},
      {dir_dot, 0},               {"r.txt", 1},
      {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(revaro_temporary_name_fits(c.path.c_str()), c.fits) << c.path;
    char name[COPY_NAME_SIZE];
    // A name that cannot be taken has no suffix to compare with. The empty path is skipped too:
    // its answer of 0 does not come from a lack of room.
    if (!copy_name_take(name, c.path.c_str()) || c.path.empty()) continue;
    EXPECT_EQ(copy_name_suffix(name, copy_name_cut(name)), c.fits == 1) << c.path;
  }
  EXPECT_EQ(revaro_temporary_name_fits(nullptr), 0);
}

TEST(CopyName, ReservationSkipsTakenNamesAndCreatesTheFile) {
  test::TempDir dir;
  const std::string source = dir.file("REPORT.TXT");
  char name[COPY_NAME_SIZE];
  ASSERT_TRUE(copy_name_take(name, source.c_str()));
  platform_seed(4242);
  ASSERT_TRUE(copy_name_suffix(name, copy_name_cut(name)));
  const std::string first = name;
  ASSERT_TRUE(test::write_file(first, "taken"));

  // The same seed makes the reservation draw the digits of the occupied name first, so it has to
  // go on to another one.
  platform_seed(4242);
  ASSERT_TRUE(copy_name_take(name, source.c_str()));
  int32_t fd = DIRECT_FAILED;
  ASSERT_EQ(copy_name_reserve(name, &fd), ZKW_OK);
  EXPECT_NE(std::string(name), first);
  // Dropping four characters removes ".TXT", leaving the part that both names must share.
  EXPECT_EQ(std::string(name).substr(0, source.size() - 4),
            source.substr(0, source.size() - 4));
  EXPECT_EQ(test::read_file(first), "taken");
  // The name is held by a real file on disk, and its open descriptor is handed to the caller, who
  // must close it.
  EXPECT_EQ(access(name, F_OK), 0);
  EXPECT_EQ(direct_close(fd), 0);
}

TEST(CopyName, AllNamesTakenOrUncreatableFail) {
  test::TempDir dir;
  const std::string source = dir.file("data.bin");
  char name[COPY_NAME_SIZE];
  ASSERT_TRUE(copy_name_take(name, source.c_str()));
  const uint16_t cut = copy_name_cut(name);
  platform_seed(99);
  // Passing the same cut on each round overwrites the previous suffix instead of adding to it. A
  // number drawn twice just rewrites the same file.
  for (int i = 0; i < COPY_NAME_TRIES; ++i) {
    ASSERT_TRUE(copy_name_suffix(name, cut));
    ASSERT_TRUE(test::write_file(name, ""));
  }
  // Replaying the seed leads the reservation through exactly the names made above, so its tries
  // run out.
  platform_seed(99);
  ASSERT_TRUE(copy_name_take(name, source.c_str()));
  int32_t fd = DIRECT_FAILED;
  EXPECT_EQ(copy_name_reserve(name, &fd), ZKW_E_PARAM);

  // A missing directory is reported as an open failure, unlike running out of names or room.
  ASSERT_TRUE(copy_name_take(name, dir.file("none/data.bin").c_str()));
  EXPECT_EQ(copy_name_reserve(name, &fd), ZKW_E_OPEN);

  ASSERT_TRUE(copy_name_take(name, std::string(146, 'a').c_str()));
  EXPECT_EQ(copy_name_reserve(name, &fd), ZKW_E_PARAM);
}

}  // namespace
}  // namespace revaro
