// revaro::File: ownership, transfers of any length, positioned transfers,
// seeks and lengths, on plain and compressed files alike.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "cxx/cxx_support.h"
#include "revaro/revaro.hpp"
#include "support/temp_dir.h"

namespace revaro {
namespace {

using test::pattern;
using test::TempDir;

// Exercises File from construction to destruction: moving it, reading and writing at the current
// or a given position, seeking, resizing, and reopening what was written. The FileKinds tests run
// twice, once on plain and once on compressed files, and expect the same behaviour except where
// the two kinds differ in range. The remaining tests deal with options, codecs, capacity, open
// modes and positions beyond 32 bits. Most write in an inner scope, so that the File is closed and
// its data written back before the file is opened again.
static_assert(!std::is_copy_constructible_v<File> && !std::is_copy_assignable_v<File>);
// Move assignment closes the file it replaces, yet may not throw, so a failure of that close
// cannot reach the caller as an exception. Code that must know of it has to call close() itself
// first.
static_assert(std::is_nothrow_move_constructible_v<File> &&
              std::is_nothrow_move_assignable_v<File>);

// The parameter is true for compressed and false for plain, and create() passes it on as
// Options::compressed.
class FileKinds : public ::testing::TestWithParam<bool> {
 protected:
  Options create() const { return {.create = true, .compressed = GetParam()}; }
  TempDir dir_;
};

// Names the two runs in the test output, where the bare parameter would show as a number.
INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, FileKinds, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "compressed" : "plain"; });

TEST_P(FileKinds, MovesHandOverTheOpenFile) {
  const std::string a = dir_.file("a");
  const std::string b = dir_.file("b");
  File first(a, create());
  first.write(pattern(5000));
  File moved(std::move(first));
  EXPECT_FALSE(first.is_open());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(first.path().empty());
  ASSERT_TRUE(moved.is_open());
  EXPECT_EQ(moved.path(), a);
  EXPECT_EQ(moved.size(), 5000u);

  // Assigning over an open File closes it first, writing its data back.
  File other(b, create());
  other.write(pattern(300));
  // other held b, which is closed here; the 300 bytes found in b below show that its data was not
  // dropped. The position of a moves along with the open file, hence 5000.
  other = std::move(moved);
  EXPECT_EQ(other.path(), a);
  EXPECT_EQ(other.tell(), 5000u);
  EXPECT_EQ(info(b).size, 300u);
  // Assigning an empty File is a way to close: a is written back and other holds nothing.
  other = File();
  EXPECT_FALSE(other.is_open());
  EXPECT_EQ(info(a).size, 5000u);
  EXPECT_EQ(info(a).kind, GetParam() ? Kind::compressed : Kind::plain);
}

TEST_P(FileKinds, DestructorWritesBack) {
  const std::string path = dir_.file("f");
  { File(path, create()).write(pattern(70000)); }
  File f(path);
  std::vector<std::byte> back(70000);
  EXPECT_EQ(f.read(back), back.size());
  EXPECT_EQ(back, pattern(70000));
}

// Transfers longer than one library call (65534 bytes), in one call and in
// pieces that straddle the limit; a read asks for more than there is.
TEST_P(FileKinds, LongTransfersRoundTrip) {
  // The lengths lie on and around the 65534-byte limit of one call: 65534 just fits, 65535 needs a
  // second call, and 2 * 65534 + 1 = 131069 needs a third for a single byte.
  const std::size_t sizes[] = {0, 1, 65533, 65534, 65535, 2 * 65534 + 1, 300000};
  for (const std::size_t n : sizes) {
    SCOPED_TRACE(n);
    const std::string path = dir_.file("long" + std::to_string(n));
    // Seeding with the length gives the files different contents, beyond what their lengths alone
    // would change.
    const std::vector<std::byte> data = pattern(n, static_cast<std::uint32_t>(n));
    {
      File f(path, create());
      f.write(data);
      EXPECT_EQ(f.tell(), n);
      EXPECT_EQ(f.size(), n);
      f.close();
    }
    File f(path);
    // The buffer is 100 bytes too long, so the count returned must be the file's length and not
    // the buffer's.
    std::vector<std::byte> back(n + 100, std::byte{0x55});
    EXPECT_EQ(f.read(back), n);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    EXPECT_EQ(f.read(back), 0u);  // at the end

    // Pieces of 65535 bytes: each is two library calls, crossing blocks.
    f.seek(0);
    std::vector<std::byte> pieces;
    std::vector<std::byte> piece(65535);
    // Kept outside the loop because the last, short count is needed after it. For n = 65535 the
    // first piece is full and the second read gives 0, so nothing more is appended.
    std::size_t got;
    while ((got = f.read(piece)) == piece.size()) pieces.insert(pieces.end(), piece.begin(), piece.end());
    pieces.insert(pieces.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
    EXPECT_EQ(pieces, data);
  }
}

TEST_P(FileKinds, PositionedTransfersKeepThePosition) {
  File f(dir_.file("at"), create());
  f.write(pattern(100000));
  f.seek(1234);
  // Another seed makes the patch differ from the bytes it replaces, so a write that did nothing
  // would be noticed.
  const std::vector<std::byte> patch = pattern(70000, 9);
  // Covers bytes 20000 to 89999, inside the 100000 already written, so the length must not change.
  f.write_at(20000, patch);
  EXPECT_EQ(f.tell(), 1234u);
  std::vector<std::byte> back(70000);
  EXPECT_EQ(f.read_at(20000, back), back.size());
  EXPECT_EQ(back, patch);
  EXPECT_EQ(f.tell(), 1234u);
  // At and past the end: nothing to read, and the position stays.
  EXPECT_EQ(f.read_at(100000, back), 0u);
  EXPECT_EQ(f.read_at(500000, back), 0u);
  EXPECT_EQ(f.tell(), 1234u);
  EXPECT_EQ(f.size(), 100000u);

  // Past what the file can hold: refused, the position kept.
  std::error_code code;
  // The first offset refused depends on the kind. The compressed file has a capacity of 65535 *
  // 16384 = 1073725440, but positions up to 2^31 - 1 are accepted beyond it, so 2^31 is used. For
  // the plain file, capacity() + 1 is already out of range.
  EXPECT_EQ(f.read_at(f.capacity() < INT32_MAX ? std::uint64_t{1} << 31
                                               : f.capacity() + 1,
                      back, code),
            0u);
  EXPECT_EQ(code, errc::bad_argument);
  EXPECT_EQ(f.tell(), 1234u);
}

TEST_P(FileKinds, SeeksFromEachOrigin) {
  File f(dir_.file("seek"), create());
  f.write(pattern(1000));
  struct Case {
    std::int64_t offset;
    std::ios_base::seekdir from;
    std::int64_t expected;  // -1: refused, the position unchanged
  };
  // As far as the file can hold, and 2^31 - 1 for a compressed file.
  const auto far = GetParam() ? std::int64_t{INT32_MAX}
                              : static_cast<std::int64_t>(f.capacity());
  // The rows form a chain, each starting where the last accepted seek ended, so their order
  // matters: 10, then 15, then 0, from which -1 is refused. After far, one step more must fail,
  // and adding INT64_MAX must be refused rather than overflow. 2^44 lies beyond the range of
  // either kind.
  const Case cases[] = {
      {10, std::ios_base::beg, 10},
      {5, std::ios_base::cur, 15},
      {-15, std::ios_base::cur, 0},
      {-1, std::ios_base::cur, -1},
      {-1, std::ios_base::beg, -1},
      {0, std::ios_base::end, 1000},
      {-1000, std::ios_base::end, 0},
      {-1001, std::ios_base::end, -1},
      {4000, std::ios_base::end, 5000},
      {far, std::ios_base::beg, far},
      {1, std::ios_base::cur, -1},
      {INT64_MAX, std::ios_base::cur, -1},
      {std::int64_t{1} << 44, std::ios_base::beg, -1},
      {-(std::int64_t{1} << 44), std::ios_base::end, -1},
      {3, std::ios_base::beg, 3},
  };
  // Holds the position that the last accepted seek left, against which refused seeks are checked.
  std::uint64_t now = f.tell();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::error_code code;
    const std::uint64_t at = f.seek(c.offset, c.from, code);
    if (c.expected < 0) {
      EXPECT_EQ(code, errc::bad_argument);
      // The same seek can be repeated through the throwing overload because a refused one moves
      // nothing.
      EXPECT_THROW(f.seek(c.offset, c.from), error);
    } else {
      EXPECT_FALSE(code);
      EXPECT_EQ(at, static_cast<std::uint64_t>(c.expected));
      now = at;
    }
    EXPECT_EQ(f.tell(), now);
  }
  // Seeking past the end does not lengthen the file; only a write there does.
  EXPECT_EQ(f.size(), 1000u);
}

TEST_P(FileKinds, WritePastTheEndLeavesZeros) {
  const std::string path = dir_.file("gap");
  {
    File f(path, create());
    f.write(test::bytes_of("head"));
    // The file is 4 bytes long here. The write that follows at 50000 makes it 50004 and leaves
    // bytes 4 to 49999 as zeros.
    f.seek(50000);
    f.write(test::bytes_of("tail"));
  }
  File f(path);
  EXPECT_EQ(f.size(), 50004u);
  std::vector<std::byte> back(50004);
  ASSERT_EQ(f.read(back), back.size());
  EXPECT_EQ(test::text_of(std::span(back).first(4)), "head");
  EXPECT_TRUE(std::all_of(back.begin() + 4, back.begin() + 50000,
                          [](std::byte b) { return b == std::byte{0}; }));
  EXPECT_EQ(test::text_of(std::span(back).last(4)), "tail");
}

// Every setting reaches the library: the file is made and read back with
// it, and a compressed file's capacity follows its block size.
TEST(File, OptionsReachTheLibrary) {
  TempDir dir;
  struct Case {
    const char* name;
    Options options;
    std::uint64_t capacity;
  };
  // Capacity is 65535 blocks times the block size, until the 32-bit limit cuts it: 65535 * 64512 =
  // 4227793920 exceeds INT32_MAX, so INT32_MAX is expected. A plain file has a fixed limit of 2^43
  // - 1.
  const Case cases[] = {
      {"defaults", {}, 65535ull * 16384},
      {"plain", {.compressed = false}, (std::uint64_t{1} << 43) - 1},
      {"durable", {.durable = true}, 65535ull * 16384},
      {"no checksums", {.checksums = false}, 65535ull * 16384},
      {"smallest blocks", {.block_size = 64}, 65535ull * 64},
      {"largest blocks", {.block_size = 64512}, INT32_MAX},
      {"small cache, its block chosen to fit", {.cache_kb = 1}, 65535ull * 16384},
      {"cache of small blocks", {.cache_kb = 2048, .cache_block_size = 128}, 65535ull * 16384},
  };
  const std::vector<std::byte> data = pattern(100000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    // A copy takes the create flag, so that c.options stays without it and the reopening below
    // does not truncate the file.
    Options create = c.options;
    create.create = true;
    {
      File f(path, create);
      f.write(data);
      EXPECT_EQ(f.capacity(), c.capacity);
      f.close();
    }
    File f(path, c.options);
    EXPECT_EQ(f.capacity(), c.capacity);
    std::vector<std::byte> back(data.size());
    EXPECT_EQ(f.read(back), data.size());
    EXPECT_EQ(back, data);
    // A created compressed file carries checksums unless told otherwise.
    int32_t sums = -1;
    EXPECT_EQ(revaro_checksums(f.native_handle(), &sums), ZKW_OK);
    // Checksums need both settings: a plain file reports none although its checksums option is
    // left on.
    EXPECT_EQ(sums, c.options.compressed && c.options.checksums ? REVARO_CHECKSUMS_VALID
                                                                : REVARO_CHECKSUMS_NONE);
  }
}

// The codec and level of a created file are its own for its life; a later
// File's options do not change them.
TEST(File, CodecsReachTheLibrary) {
  TempDir dir;
  struct Case {
    const char* name;
    Options options;
    Packing packed;
  };
  // A level left unset is resolved by the library: it reads back as 0 for the native codec and as
  // 3 for zstd.
  const Case cases[] = {
      {"native", {}, {Codec::native, 0}},
      {"zstd, its default level", {.codec = Codec::zstd}, {Codec::zstd, 3}},
      {"zstd 12", {.codec = Codec::zstd, .level = 12}, {Codec::zstd, 12}},
      {"lz4 -3", {.block_size = 4096, .codec = Codec::lz4, .level = -3}, {Codec::lz4, -3}},
  };
  const std::vector<std::byte> data = pattern(100000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    Options create = c.options;
    create.create = true;
    {
      File f(path, create);
      f.write(data);
      f.close();
    }
    // Opens with a codec and level that match none of the rows, so packing() can agree with the
    // table only if it tells what the file was created with.
    File f(path, {.write = true, .codec = Codec::lz4, .level = 1});
    EXPECT_EQ(f.packing().codec, c.packed.codec);
    EXPECT_EQ(f.packing().level, c.packed.level);
    std::vector<std::byte> back(data.size());
    EXPECT_EQ(f.read(back), data.size());
    EXPECT_EQ(back, data);
  }
  File plain(dir.file("plain"), {.create = true, .compressed = false});
  // A plain file has no codec to report, so the call throws instead of returning a default.
  EXPECT_THROW(plain.packing(), std::system_error);
  EXPECT_THROW(File(dir.file("bad"), {.create = true, .codec = Codec::zstd, .level = 20}),
               std::system_error);
}

TEST(File, WritesPastTheCapacityAreRefused) {
  TempDir dir;
  File f(dir.file("small"), {.create = true, .block_size = 64});
  const std::uint64_t capacity = f.capacity();
  // The capacity is 65535 * 64 = 4194240, so this leaves room for exactly two bytes.
  f.seek(static_cast<std::int64_t>(capacity) - 2);
  std::error_code code;
  // Three bytes do not fit, and none is written: the result is 0, not 2. The position stays as
  // well, so the two bytes below end exactly at the capacity.
  EXPECT_EQ(f.write(pattern(3), code), 0u);
  EXPECT_EQ(code, errc::bad_argument);
  f.write(pattern(2));
  EXPECT_EQ(f.size(), capacity);
}

TEST_P(FileKinds, ResizeCutsAndExtends) {
  const std::string path = dir_.file("resized");
  {
    File f(path, create());
    f.write(pattern(9000));
    f.seek(100);
    f.resize(5000);
    EXPECT_EQ(f.size(), 5000u);
    EXPECT_EQ(f.tell(), 100u);
    // Grows the file over a range that held data before the cut. Those bytes must come back as
    // zeros, not as the old contents.
    f.resize(7000);
    std::error_code code;
    f.resize(f.capacity() + 1, code);
    EXPECT_EQ(code, make_error_code(errc::bad_argument));
  }
  File f(path);
  std::vector<std::byte> back(7000);
  ASSERT_EQ(f.read(back), back.size());
  // pattern() computes each byte from its index and the seed, so the first 5000 bytes of the 9000
  // written equal pattern(5000).
  const std::vector<std::byte> head = pattern(5000);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), back.begin()));
  EXPECT_TRUE(std::all_of(back.begin() + 5000, back.end(),
                          [](std::byte b) { return b == std::byte{0}; }));
}

TEST(File, OpenModesAndLengths) {
  TempDir dir;
  const std::string path = dir.file("modes");
  {
    File f(path, {.create = true, .block_size = 1024});  // packs better than it holds
    f.write(pattern(200000));
    f.flush();
    // Compressed data takes less room than it holds.
    EXPECT_GT(f.physical_size(), 0u);
    EXPECT_LT(f.physical_size(), f.size());
  }
  {
    // Without create or write in the options a File is open for reading only.
    File reader(path);
    std::error_code code;
    EXPECT_EQ(reader.write(pattern(10), code), 0u);  // refused at once, not at the write-back
    EXPECT_EQ(code, errc::bad_argument);
    EXPECT_NO_THROW(reader.close());
  }
  {
    // write without create keeps the contents, so seeking to the end and writing appends: 200000 +
    // 10 = 200010.
    File writer(path, {.write = true});
    writer.seek(0, std::ios_base::end);
    writer.write(pattern(10));
  }
  EXPECT_EQ(info(path).size, 200010u);
  EXPECT_EQ(info(path).kind, Kind::compressed);
  // Creating truncates; an existing file keeps its own kind whatever
  // options.compressed says.
  File(path, {.create = true, .compressed = false}).close();
  EXPECT_EQ(info(path).kind, Kind::plain);
  EXPECT_EQ(info(path).size, 0u);
  // The option asks for compression, but the file on disk is plain already and stays so.
  File(path, {.write = true, .compressed = true}).write(pattern(10));
  EXPECT_EQ(info(path).kind, Kind::plain);
}

// A sparse plain file of 5 GiB: bytes at the 32-bit edges and near its
// end, written and read back with positions past 4 GiB.
TEST(File, SparsePlainFilePastFourGiB) {
  TempDir dir;
  const std::string path = dir.file("sparse");
  constexpr std::uint64_t length = std::uint64_t{5} << 30;
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  struct stat st = {};
  // st_blocks counts units of 512 bytes. Less than 1 MiB in use means that the 5 GiB are a hole;
  // otherwise the test is skipped rather than fill the disk.
  const bool sparse = ::ftruncate(fd, static_cast<off_t>(length)) == 0 &&
                      ::fstat(fd, &st) == 0 && st.st_blocks * 512 < (1 << 20);
  ::close(fd);
  if (!sparse) GTEST_SKIP() << "no sparse files here";
  // The four bytes of "mark" written at INT32_MAX straddle 2^31, those at 2^32 begin just where 32
  // bits run out, and those at length - 1 reach three bytes past the old end.
  const std::uint64_t places[] = {INT32_MAX, std::uint64_t{1} << 32, length - 1};
  {
    File f(path, {.write = true});
    EXPECT_EQ(f.size(), length);
    // For a plain file the physical size is its length, however few disk blocks the hole really
    // takes.
    EXPECT_EQ(f.physical_size(), length);
    for (const std::uint64_t at : places) f.write_at(at, test::bytes_of("mark"));
    EXPECT_EQ(f.seek(0, std::ios_base::end), length + 3);
    EXPECT_EQ(f.tell(), length + 3);
    // Cuts one byte off the length + 3 reached above, so the last "mark" is left as "mar" and
    // reading it gives 3 bytes.
    f.resize(length + 2);
  }
  File f(path);
  EXPECT_EQ(f.size(), length + 2);
  for (const std::uint64_t at : places) {
    std::vector<std::byte> back(4);
    EXPECT_EQ(f.read_at(at, back), at == length - 1 ? 3u : 4u);
    EXPECT_EQ(test::text_of(std::span(back).first(3)), "mar") << at;
  }
  // Starts two bytes before 4 GiB, so that a single read crosses the boundary and "mark" appears
  // at offset 2 of the buffer.
  f.seek(static_cast<std::int64_t>(places[1]) - 2);
  std::vector<std::byte> around(8);
  ASSERT_EQ(f.read(around), around.size());
  EXPECT_EQ(test::text_of(std::span(around).subspan(2, 4)), "mark");
  EXPECT_EQ(f.tell(), places[1] + 6);
}

}  // namespace
}  // namespace revaro
