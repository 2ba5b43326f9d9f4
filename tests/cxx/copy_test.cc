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

// Copies, converts and compacts files, then checks the progress reports, the error codes and the
// bytes that come out. Each fixture test starts from a plain 40000-byte source_ that SetUp writes
// from data_. content() sizes its buffer from the open File and reads it back through the library,
// so one comparison with data_ serves plain and compressed results alike. Failures are looked at
// both ways, as a thrown error and through the overload that fills an error_code.
std::vector<std::byte> content(const std::string& path) {
  File f(path);
  std::vector<std::byte> bytes(f.size());
  f.read(bytes);
  return bytes;
}

// The order of the members matters: source_ and target_ are initialised by calling dir_.file(), so
// dir_ has to be declared, and thus constructed, before them.
class Copy : public ::testing::Test {
 protected:
  void SetUp() override {
    // f is local to SetUp, so its destructor closes the file and the test body finds source_
    // complete.
    File f(source_, {.create = true, .compressed = false});
    f.write(data_);
  }
  TempDir dir_;
  const std::string source_ = dir_.file("source.txt");
  const std::string target_ = dir_.file("target.zkw");
  const std::vector<std::byte> data_ = pattern(40000);
};

TEST_F(Copy, ReportsProgressToTheEnd) {
  std::vector<Progress> seen;
  revaro::copy(source_, target_, {}, [&](const Progress& p) {
    seen.push_back(p);
    return true;
  });
  std::vector<std::uint64_t> done;
  for (const Progress& p : seen) {
    done.push_back(p.done);
    EXPECT_EQ(p.total, 40000u);
    // The figure is the length of the plain source in every report, although the target being
    // written is compressed.
    EXPECT_EQ(p.physical_size, 40000u);
  }
  // Steps of the library's default block, 16384 bytes.
  EXPECT_EQ(done, (std::vector<std::uint64_t>{0, 16384, 32768, 40000, 40000}));
  EXPECT_EQ(kind_of(target_), Kind::compressed);
  EXPECT_EQ(content(target_), data_);
  EXPECT_EQ(kind_of(source_), Kind::plain);
}

TEST_F(Copy, CallbackStopsTheCopy) {
  int calls = 0;
  try {
    // The comma counts the call first and then answers. The first report has done = 0, which is
    // below 4096, and the copy goes on; the second has 16384 and stops it, hence two calls.
    revaro::copy(source_, target_, {}, [&](const Progress& p) { return ++calls, p.done < 4096; });
    FAIL() << "the copy went on";
  } catch (const error& e) {
    EXPECT_EQ(e.code(), errc::cancelled);
    EXPECT_EQ(e.path1(), source_);
    EXPECT_EQ(e.path2(), target_);
  }
  EXPECT_EQ(calls, 2);

  std::error_code code;
  // Refusing at the very first report gives the same status, this time through the code and
  // without a throw.
  revaro::copy(source_, target_, {}, [](const Progress&) { return false; }, code);
  EXPECT_EQ(code, errc::cancelled);
}

TEST_F(Copy, CallbackExceptionStopsTheCopyAndComesThrough) {
  int calls = 0;
  std::error_code code;
  // The code overload turns library failures into codes, but an exception of the callback's own
  // still passes through to the caller. It is thrown at the second report, where done is 16384.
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

TEST_F(Copy, CallbackMayUseTheLibrary) {
  const std::string other = dir_.file("other");
  // The temporary File closes at the end of this statement, so the 777 bytes are in the file
  // before the callback opens it.
  File(other, {.create = true}).write(pattern(777));
  std::vector<std::uint64_t> sizes;
  revaro::copy(source_, target_, {}, [&](const Progress&) {
    File f(other);
    sizes.push_back(f.size());
    // The answer is itself a library call. It must be true at each of the five reports, or the
    // copy would end as cancelled.
    return kind_of(other) == Kind::compressed;
  });
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{777, 777, 777, 777, 777}));
  EXPECT_EQ(content(target_), data_);
}

TEST_F(Copy, NoWindowLeftForTheCallback) {
  std::vector<std::uint16_t> windows;
  // The lambda captures nothing, so it converts to the plain function pointer that the C call
  // takes.
  const auto ignore = [](std::uint16_t, std::uint16_t, std::uint16_t, std::int32_t,
                         void*) -> std::int32_t { return 0; };
  // Takes windows until the library answers 0, its sign that none is left; that 0 ends the loop
  // and is not stored.
  for (std::uint16_t w; (w = revaro_window_create(ignore, nullptr)) != 0;) windows.push_back(w);
  std::error_code code;
  revaro::copy(source_, target_, {}, [](const Progress&) { return true; }, code);
  EXPECT_EQ(code, errc::out_of_memory);
  revaro::copy(source_, target_, {}, {}, code);  // without a callback no window is needed
  EXPECT_FALSE(code);
  // The windows belong to the whole process, so they are given back here, both for the copy below
  // and for tests that run later.
  for (const std::uint16_t w : windows) revaro_window_destroy(w);
  revaro::copy(source_, target_, {}, [](const Progress&) { return true; }, code);
  EXPECT_FALSE(code);
}

TEST_F(Copy, ConvertsInPlaceBothWays) {
  convert(source_);
  EXPECT_EQ(kind_of(source_), Kind::compressed);
  EXPECT_LT(info(source_).physical_size, 40000u);
  // The kind wanted comes from the options: the default compresses, and .compressed = false turns
  // the same file back to plain.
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
  // Each row breaks one thing and leaves the rest usable. A block size of 63 is one below 64, the
  // smallest that a File can be created with.
  const Case cases[] = {
      {"missing source", dir_.file("none"), target_, {}, errc::open_failed},
      {"no target", source_, "", {}, errc::bad_argument},
      {"onto itself", source_, source_, {}, errc::bad_argument},
      {"block size", source_, target_, {.block_size = 63}, errc::bad_argument},
      {"target directory missing", source_, dir_.file("no/such/dir"), {}, errc::open_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      revaro::copy(c.from, c.to, c.options);
      // ADD_FAILURE records the miss and lets the loop go on to the remaining cases, where FAIL
      // would leave the test.
      ADD_FAILURE() << "copied";
    } catch (const error& e) {
      EXPECT_EQ(e.code(), c.expected);
      EXPECT_NE(std::string(e.what()).find("revaro: copy " + c.from), std::string::npos);
    }
  }
  // Guards above all the copy onto itself: had the target been created before the check, the
  // source would have been truncated.
  EXPECT_EQ(content(source_), data_);
}

TEST_F(Copy, SettingsReachTheResult) {
  revaro::copy(source_, target_, {.block_size = 1024});
  File f(target_);
  // A compressed file holds at most 65535 blocks, so the capacity gives the block size away: 65535
  // * 1024 = 67107840.
  EXPECT_EQ(f.capacity(), 65535u * 1024);
  // Starts at a value that is neither of the expected ones, so a call that leaves it unset is
  // noticed.
  int32_t sums = -1;
  EXPECT_EQ(revaro_checksums(f.native_handle(), &sums), ZKW_OK);
  EXPECT_EQ(sums, REVARO_CHECKSUMS_VALID);  // by default
  f.close();
  // This copy and the next write over a target that exists, and the new settings replace those of
  // the earlier result.
  revaro::copy(source_, target_, {.checksums = false});
  EXPECT_EQ(revaro_file_checksums(target_.c_str(), &sums), ZKW_OK);
  EXPECT_EQ(sums, REVARO_CHECKSUMS_NONE);
  revaro::copy(source_, target_, {.compressed = false, .durable = true});
  EXPECT_EQ(kind_of(target_), Kind::plain);
  EXPECT_EQ(content(target_), data_);
}

TEST_F(Copy, CompactReturnsRoomFreedByRewriting) {
  {
    File f(target_, {.create = true, .block_size = 1024});
    // Blocks that do not compress, then the same blocks rewritten to ones
    // that do: the room the first took is free inside the file.
    f.write(test::noise(100000));
    // Puts the incompressible blocks into the file before they are rewritten; blocks still waiting
    // in the cache might otherwise be replaced before they took any room.
    f.flush();
    f.seek(0);
    f.write(pattern(100000));
  }
  const std::uint64_t before = info(target_).physical_size;
  std::vector<std::uint64_t> done;
  // push_back returns nothing, so the comma supplies the true that keeps the compaction going.
  compact(target_, {}, [&](const Progress& p) { return done.push_back(p.done), true; });
  EXPECT_LT(info(target_).physical_size, before);
  // Progress counts the bytes the file holds, not the room they take, so it ends at 100000.
  EXPECT_EQ(done.back(), 100000u);
  EXPECT_EQ(content(target_), pattern(100000));
  EXPECT_EQ(File(target_).capacity(), 65535u * 1024);  // the block size is kept

  std::error_code code;
  compact(source_, {}, {}, code);  // a plain file
  EXPECT_EQ(code, errc::bad_argument);
  EXPECT_THROW(compact(dir_.file("missing")), error);
}

TEST(Info, KindsAndLengths) {
  TempDir dir;
  const std::string plain = dir.file("plain");
  const std::string packed = dir.file("packed");
  File(plain, {.create = true, .compressed = false}).write(pattern(3000));
  File(packed, {.create = true}).write(pattern(3000));

  EXPECT_EQ(kind_of(dir.file("missing")), Kind::missing);
  EXPECT_EQ(kind_of(plain), Kind::plain);
  const Info p = info(plain);
  EXPECT_EQ(p.size, 3000u);
  EXPECT_EQ(p.physical_size, 3000u);
  EXPECT_EQ(p.version, 0);
  const Info c = info(packed);
  EXPECT_EQ(c.kind, Kind::compressed);
  EXPECT_EQ(c.version, ZKW_LIBRARY_VERSION);
  EXPECT_EQ(c.size, 3000u);
  EXPECT_GT(c.physical_size, 0u);
  // Asks only that the packed size differ from the length, not that it be smaller.
  EXPECT_NE(c.physical_size, 3000u);
}

}  // namespace
}  // namespace revaro
