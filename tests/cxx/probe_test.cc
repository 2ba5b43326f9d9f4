// revaro::probe(), revaro::file_checksums(), File::checksums() and
// File::free_space(): what a file is and holds, as the library tells it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cxx/cxx_support.h"
#include "revaro/revaro.hpp"
#include "support/temp_dir.h"

namespace revaro {
namespace {

using test::pattern;
using test::TempDir;

// Asks the library what a file is and holds: its kind and any damage, the state of its checksums,
// and the room left free inside it. The damaged samples are made from the bytes of one good
// compressed file, so the results can be bounded by its true length. The checksum and free space
// tests also compare what an open File tells with what is found by path once it is closed.
TEST(Probe, TellsEachKindAndCause) {
  TempDir dir;
  const std::string packed = dir.file("packed");
  const std::string plain = dir.file("plain");
  const std::string cut = dir.file("cut");
  const std::string start = dir.file("start");
  File(packed, {.create = true, .block_size = 4096}).write(pattern(300000));
  File(plain, {.create = true, .compressed = false}).write(pattern(3000));
  const std::string bytes = test::read_file(packed);
  ASSERT_TRUE(test::write_file(cut, bytes.substr(0, 1000)));
  std::string damaged = bytes;
  // Overwrites the first four bytes with four zeros and keeps the length, so only the start is
  // damaged.
  damaged.replace(0, 4, 4, '\0');
  ASSERT_TRUE(test::write_file(start, damaged));

  const Probe p = probe(plain);
  EXPECT_EQ(p.kind, ProbeKind::plain);
  EXPECT_EQ(p.cause, Cause::none);
  EXPECT_FALSE(p.expected || p.header);
  EXPECT_TRUE(p.opens_as_plain);

  const Probe c = probe(packed);
  EXPECT_EQ(c.kind, ProbeKind::compressed);
  EXPECT_FALSE(c.opens_as_plain);

  const Probe t = probe(cut);
  EXPECT_EQ(t.kind, ProbeKind::damaged);
  EXPECT_EQ(t.cause, Cause::truncated);
  // expected is optional, so it is asserted before it is dereferenced, as header is further down.
  ASSERT_TRUE(t.expected);
  // The length to expect must lie beyond the 1000 bytes that are left, and cannot exceed that of
  // the whole file.
  EXPECT_GT(*t.expected, 1000u);
  EXPECT_LE(*t.expected, bytes.size());
  EXPECT_FALSE(t.header);
  EXPECT_TRUE(t.opens_as_plain);

  const Probe s = probe(start);
  EXPECT_EQ(s.kind, ProbeKind::damaged);
  EXPECT_EQ(s.cause, Cause::damaged_start);
  ASSERT_TRUE(s.header);
  EXPECT_LT(*s.header, bytes.size());
  EXPECT_FALSE(s.expected);
  EXPECT_EQ(test::read_file(start), damaged);  // examined, not changed

  std::error_code code;
  // With a code the call still returns a Probe, whose kind reads plain even for a missing file.
  // The code has to be checked before the result is used.
  EXPECT_EQ(probe(dir.file("missing"), code).kind, ProbeKind::plain);
  EXPECT_EQ(code, errc::open_failed);
  EXPECT_THROW(probe(dir.path()), error);  // not a regular file
  EXPECT_THROW(probe(std::string("a\0b", 3)), error);
}

TEST(Checksums, OfAnOpenFileAndOfAPath) {
  TempDir dir;
  struct Case {
    const char* name;
    Options options;
    Checksums expected;
  };
  // The last row asks for checksums on a plain file and still expects none, as only compressed
  // files carry them.
  const Case cases[] = {
      {"by_default", {.create = true}, Checksums::valid},
      {"without", {.create = true, .checksums = false}, Checksums::none},
      {"plain", {.create = true, .compressed = false, .checksums = true}, Checksums::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    {
      File f(path, c.options);
      f.write(pattern(50000));
      EXPECT_EQ(f.checksums(), c.expected);  // as created, before any commit
    }
    EXPECT_EQ(File(path).checksums(), c.expected);
    EXPECT_EQ(file_checksums(path), c.expected);
  }
  std::error_code code;
  EXPECT_EQ(file_checksums(dir.file("missing"), code), Checksums::none);
  EXPECT_EQ(code, errc::open_failed);
  EXPECT_THROW(file_checksums(dir.file("missing")), error);
  File closed;
  EXPECT_THROW(closed.checksums(), error);
}

TEST(FreeSpace, GrowsWithRewritingAndGoesWithCompaction) {
  TempDir dir;
  const std::string path = dir.file("f");
  std::uint64_t free = 0;
  std::uint64_t before = 0;
  {
    File f(path, {.create = true, .block_size = 1024});
    EXPECT_EQ(f.free_space(), 0u);
    // Blocks that do not compress, rewritten to ones that do: the room the
    // first took is free inside the file once the second are written back.
    f.write(test::noise(100000));
    // Without this flush the first blocks might be replaced in the cache before they took any room
    // in the file.
    f.flush();
    f.seek(0);
    f.write(pattern(100000));
    f.flush();
    // Read after the last flush, with nothing written since, so the figure still holds for the
    // closed file measured below.
    free = f.free_space();
    EXPECT_GT(free, 0u);
  }
  before = info(path).physical_size;
  // Compaction gives back exactly the free space.
  compact(path);
  EXPECT_EQ(info(path).physical_size, before - free);
  EXPECT_EQ(File(path).free_space(), 0u);

  const std::string plain = dir.file("plain");
  File p(plain, {.create = true, .compressed = false});
  p.write(pattern(5000));
  // A plain file answers 0 as a valid result, whereas a closed File returns 0 together with an
  // error code.
  EXPECT_EQ(p.free_space(), 0u);
  std::error_code code;
  EXPECT_EQ(File().free_space(code), 0u);
  EXPECT_EQ(code, errc::bad_argument);
}

}  // namespace
}  // namespace revaro
