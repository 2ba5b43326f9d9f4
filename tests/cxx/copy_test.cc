// Whole-file copies and conversions with progress and cancelling, and what
// info() and kind_of() tell of a path.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cxx/cxx_support.h"
#include "revaro/revaro.hpp"
#include "support/temp_dir.h"

namespace revaro {
namespace {

using test::pattern;
using test::TempDir;

// Copies and converts a small plain file, then reads the result back through File and compares it
// with the bytes first written. The helper here opens a path with default options and sizes its
// buffer from size(), so it serves plain and compressed files alike. The Copy fixture gives each
// test its own directory and source, while the Info test makes its own pair of files. Failures are
// checked through both the throwing calls and those that fill an error_code.
std::vector<std::byte> content(const std::string& path) {
  File f(path);
  std::vector<std::byte> bytes(f.size());
  f.read(bytes);
  return bytes;
}

class Copy : public ::testing::Test {
 protected:
  void SetUp() override {
    // The File is local, so it is closed when SetUp returns and the tests find a finished source.
    File f(source_, {.create = true, .compressed = false});
    f.write(data_);
  }
  // Must stay ahead of the two paths: members are initialized in declaration order, and both are
  // built from it.
  TempDir dir_;
  const std::string source_ = dir_.file("source.txt");
  const std::string target_ = dir_.file("target.zkw");
  const std::vector<std::byte> data_ = pattern(10000);
};

TEST_F(Copy, ReportsProgressToTheEnd) {
  std::vector<Progress> seen;
  revaro::copy(source_, target_, {.block_size = 4096}, [&](const Progress& p) {
    seen.push_back(p);
    return true;
  });
  std::vector<std::uint64_t> done;
  for (const Progress& p : seen) {
    done.push_back(p.done);
    EXPECT_EQ(p.total, 10000u);
    EXPECT_EQ(p.physical_size, 10000u);
  }
  // One report comes before any data, one after each block (10000 is 4096 + 4096 + 1808), and a
  // last one repeats the final count.
  EXPECT_EQ(done, (std::vector<std::uint64_t>{0, 4096, 8192, 10000, 10000}));
  EXPECT_EQ(kind_of(target_), Kind::compressed);
  EXPECT_EQ(content(target_), data_);
  EXPECT_EQ(kind_of(source_), Kind::plain);
}

TEST_F(Copy, CallbackStopsTheCopy) {
  int calls = 0;
  try {
    // The comma expression counts the call, then answers: true for the first report at 0, false
    // once 4096 bytes or more are done. Two calls in all show that none follows the refusal.
    revaro::copy(source_, target_, {}, [&](const Progress& p) { return ++calls, p.done < 4096; });
    FAIL() << "the copy went on";
  } catch (const error& e) {
    EXPECT_EQ(e.code(), errc::cancelled);
    EXPECT_EQ(e.path1(), source_);
    EXPECT_EQ(e.path2(), target_);
  }
  EXPECT_EQ(calls, 2);

  std::error_code code;
  // With an error_code argument the cancellation is stored, not thrown.
  revaro::copy(source_, target_, {}, [](const Progress&) { return false; }, code);
  EXPECT_EQ(code, errc::cancelled);
}

TEST_F(Copy, CallbackExceptionStopsTheCopyAndComesThrough) {
  int calls = 0;
  std::error_code code;
  // The error_code overload still lets the callback's own exception through; it is not turned into
  // a code.
  EXPECT_THROW(revaro::copy(source_, target_, {}, [&](const Progress& p) -> bool {
                 ++calls;
                 if (p.done > 0) throw std::runtime_error("stop");
                 return true;
               }, code),
               std::runtime_error);
  EXPECT_EQ(calls, 2);
  // The library is left in order: the next copy runs.
  revaro::copy(source_, target_);
  EXPECT_EQ(content(target_), data_);
}

TEST_F(Copy, ConvertsInPlaceBothWays) {
  convert(source_);
  EXPECT_EQ(kind_of(source_), Kind::compressed);
  // Relies on the pattern being packable enough to outweigh what the compressed form adds.
  EXPECT_LT(info(source_).physical_size, 10000u);
  convert(source_, {.compressed = false}, [](const Progress&) { return true; });
  EXPECT_EQ(info(source_).kind, Kind::plain);
  EXPECT_EQ(content(source_), data_);
}

TEST_F(Copy, FailuresNameBothFiles) {
  struct Case {
    const char* name;
    std::string from;
    std::string to;
    CopyOptions options;
    errc expected;
  };
  const Case cases[] = {
      {"missing source", dir_.file("none"), target_, {}, errc::open_failed},
      {"no target", source_, "", {}, errc::bad_argument},
      {"onto itself", source_, source_, {}, errc::bad_argument},
      {"block size", source_, target_, {.block_size = 0}, errc::bad_argument},
      {"target directory missing", source_, dir_.file("no/such/dir"), {}, errc::open_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      revaro::copy(c.from, c.to, c.options);
      // ADD_FAILURE does not leave the function, so the remaining cases still run.
      ADD_FAILURE() << "copied";
    } catch (const error& e) {
      EXPECT_EQ(e.code(), c.expected);
      EXPECT_NE(std::string(e.what()).find("revaro: copy " + c.from), std::string::npos);
    }
  }
  // Matters most after the copy onto itself, which has to be refused before the source is
  // truncated or overwritten.
  EXPECT_EQ(content(source_), data_);
}

TEST(Info, KindsAndLengths) {
  TempDir dir;
  const std::string plain = dir.file("plain");
  const std::string packed = dir.file("packed");
  // Each temporary File is destroyed at the end of its statement, so both files are closed before
  // they are examined.
  File(plain, {.create = true, .compressed = false}).write(pattern(3000));
  File(packed, {.create = true}).write(pattern(3000));

  EXPECT_EQ(kind_of(dir.file("missing")), Kind::missing);
  EXPECT_EQ(kind_of(plain), Kind::plain);
  const Info p = info(plain);
  EXPECT_EQ(p.size, 3000u);
  EXPECT_EQ(p.physical_size, 3000u);
  // A plain file has no format version and reports 0; the packed one below reports the library's.
  EXPECT_EQ(p.version, 0);
  const Info c = info(packed);
  EXPECT_EQ(c.kind, Kind::compressed);
  EXPECT_EQ(c.version, ZKW_LIBRARY_VERSION);
  EXPECT_EQ(c.size, 3000u);
  EXPECT_GT(c.physical_size, 0u);
  EXPECT_NE(c.physical_size, 3000u);
}

}  // namespace
}  // namespace revaro
