// revaro::check(): sound files, damaged ones with their problems named, and
// what keeps a file from being examined.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cxx/cxx_support.h"
#include "revaro/revaro.hpp"
#include "support/temp_dir.h"

namespace revaro {
namespace {

using test::TempDir;

TEST(Check, NamesTheProblemsOfADamagedFile) {
  TempDir dir;
  const std::string packed = dir.file("packed");
  const std::string plain = dir.file("plain");
  const std::string damaged = dir.file("damaged");
  File(packed, {.create = true, .block_size = 1024}).write(test::pattern(20000));
  File(plain, {.create = true, .compressed = false}).write(test::pattern(20000));
  std::string bytes = test::read_file(packed);
  bytes.resize(bytes.size() - 3);  // the block map cut short
  ASSERT_TRUE(test::write_file(damaged, bytes));
  const std::string before = test::read_file(damaged);

  struct Case {
    const char* name;
    std::string path;
    CheckOptions options;
    bool sound;
  };
  const Case cases[] = {
      {"compressed", packed, {}, true},
      {"plain", plain, {}, true},
      {"plain where compressed is expected", plain, {.expect_compressed = true}, false},
      {"damaged", damaged, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Problem> problems = check(c.path, c.options);
    EXPECT_EQ(problems.empty(), c.sound);
    for (const Problem& p : problems) {
      EXPECT_GT(p.what, 0);
      EXPECT_FALSE(p.text.empty());
      EXPECT_NE(p.text, "?");
    }
  }
  EXPECT_EQ(test::read_file(damaged), before);  // examined, not changed

  std::error_code code;
  EXPECT_TRUE(check(dir.file("missing"), {}, code).empty());
  EXPECT_EQ(code, errc::open_failed);
  EXPECT_THROW(check(dir.path()), error);  // a directory cannot be read as a file
}

}  // namespace
}  // namespace revaro
