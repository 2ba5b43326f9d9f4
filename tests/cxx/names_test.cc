// revaro::journal_name() and revaro::can_convert_in_place(): the names the
// library gives files beside a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cxx/cxx_support.h"
#include "revaro/revaro.hpp"
#include "support/temp_dir.h"

namespace revaro {
namespace {

using test::TempDir;

TEST(JournalName, IsTheJournalAWriterLeavesBeside) {
  TempDir dir;
  // A short name and one too long for the suffix: the latter's journal has
  // a shortened name, which must still be the file a writer makes.
  for (const std::string& name : {std::string("data.txt"), std::string(250, 'n')}) {
    SCOPED_TRACE(name.size());
    const std::filesystem::path path = dir.file(name);
    const std::filesystem::path journal = journal_name(path);
    EXPECT_EQ(journal.parent_path(), path.parent_path());
    EXPECT_LE(journal.filename().native().size(), 255u);
    if (name.size() < 100) {
      EXPECT_EQ(journal.native(), path.native() + ".rvj");
    }
    File f(path, {.create = true});
    f.write(test::noise(100000));
    f.flush();
    f.seek(0);
    f.write(test::noise(100000, 2));  // overwrites: their old bytes are saved
    EXPECT_TRUE(std::filesystem::exists(journal));
    f.close();
    EXPECT_FALSE(std::filesystem::exists(journal));
  }
  std::error_code code;
  EXPECT_TRUE(journal_name("", code).empty());
  EXPECT_EQ(code, errc::bad_argument);
  EXPECT_THROW(journal_name(std::string("a\0b", 3)), error);
}

TEST(CanConvertInPlace, AsConvertFindsIt) {
  TempDir dir;
  const std::string fits = dir.file("short.txt");
  const std::string too_long = dir.file(std::string(200, 'l') + ".txt");
  EXPECT_TRUE(can_convert_in_place(fits));
  EXPECT_FALSE(can_convert_in_place(too_long));
  EXPECT_FALSE(can_convert_in_place(""));
  EXPECT_FALSE(can_convert_in_place(std::string("a\0b", 3)));
  File(fits, {.create = true, .compressed = false}).write(test::pattern(5000));
  convert(fits);
  EXPECT_EQ(kind_of(fits), Kind::compressed);
}

}  // namespace
}  // namespace revaro
