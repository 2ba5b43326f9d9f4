// Format-2 files through the exported functions: what a new file is, that
// content far apart stays sparse, and that a damaged or hostile file is
// refused (never read wrong, never changed).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/entry_support.h"
#include "api/layouts.h"
#include "base/crc32c.h"
#include "base/little_endian.h"
#include "compressed/cf2_header.h"
#include "revaro/revaro.h"
#include "support/temp_dir.h"

namespace revaro::test {
namespace {

// Opens path as format 2 with 4096-byte blocks and returns the handle, or -1 when revaro_open
// fails. The failure itself is not reported here, so a test expecting a refusal passes status to
// learn which one it was.
int16_t open_format2(const std::string& path, uint32_t flags,
                     ZKW_STATUS* status = nullptr) {
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = flags | REVARO_FLAG_FORMAT2;
  o.file_block_size = 4096;
  int16_t h = -1;
  const ZKW_STATUS s = revaro_open(&h, path.c_str(), &o);
  if (status != nullptr) *status = s;
  return s == ZKW_OK ? h : -1;
}

// Decodes the header from the file's raw bytes. EXPECT_EQ does not stop the test, so after an
// unsound header the caller goes on with whatever h then holds.
CF2_HEADER header_of(const std::string& bytes) {
  CF2_HEADER h = {};
  EXPECT_EQ(cf2_decode_header(reinterpret_cast<const uint8_t*>(bytes.data()),
                              bytes.size(), &h),
            CF2_SOUND);
  return h;
}

// Reads the little-endian 64-bit value at byte offset at. There is no bounds check: at + 8 must
// not pass the end of bytes.
uint64_t word(const std::string& bytes, uint64_t at) {
  return load_le64(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

TEST(Format2File, ANewFileIsItsHeaderAlone) {
  const TempDir dir;
  const std::string path = dir.file("new.zkw");
  const int16_t h = open_format2(path, ZKW_FLAG_CREATE);
  ASSERT_GE(h, 0);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  const std::string bytes = read_file(path);
  ASSERT_EQ(bytes.size(), CF2_HEADER_SIZE);
  const CF2_HEADER header = header_of(bytes);
  EXPECT_EQ(header.block_size, 4096u);
  EXPECT_EQ(header.length, 0u);
  EXPECT_EQ(header.depth, 0u);
  EXPECT_EQ(header.map_root, 0u);
  int16_t other = -1;
  // The older open call, which asks for no format 2, must refuse the file by its version rather
  // than misread it.
  EXPECT_EQ(ZKW_OPEN(&other, path.c_str(), 0, ZKW_COMPRESSED, 8, 512),
            ZKW_E_VERSION);
  int32_t sums = -1;
  const int16_t reader = open_format2(path, 0);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(revaro_checksums(reader, &sums), ZKW_OK);
  EXPECT_EQ(sums, REVARO_CHECKSUMS_VALID);
  EXPECT_EQ(ZKW_CLOSE(reader), ZKW_OK);
}

// Two bytes 40 MB apart: two blocks and the pages leading to them are
// stored, nothing for the hole.
TEST(Format2File, ContentFarApartStaysSparse) {
  const TempDir dir;
  const std::string path = dir.file("sparse.zkw");
  const int32_t far = 40000000;
  const int16_t h = open_format2(path, ZKW_FLAG_CREATE);
  ASSERT_EQ(write_bytes(h, "x"), ZKW_OK);
  ASSERT_EQ(ZKW_SEEK(h, far, ZKW_SEEK_SET, nullptr), ZKW_OK);
  ASSERT_EQ(write_bytes(h, "abc"), ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  const std::string bytes = read_file(path);
  const CF2_HEADER header = header_of(bytes);
  EXPECT_EQ(header.length, static_cast<uint64_t>(far) + 3);
  // Rounded up to whole blocks: 40000003 bytes make 9766 blocks of 4096, holes counted.
  EXPECT_EQ(header.block_count, (static_cast<uint64_t>(far) + 3 + 4095) / 4096);
  // A leaf covers 256 blocks. Block 0 falls in leaf 0 and block 9765, which holds the far bytes,
  // in leaf 38, so a page above the leaves is needed.
  EXPECT_EQ(header.depth, 2u);
  // The top page, two leaves and two packed blocks, with their chunk words.
  EXPECT_LT(bytes.size(), CF2_HEADER_SIZE + 3 * (4096 + 16) + 2 * 4096);
  // The word at 64 holds the end of the store above its two low bits. Shifted down, it must equal
  // the file's size, so nothing trails the last chunk.
  EXPECT_EQ(word(bytes, 64) >> 2, bytes.size());

  ZKW_STATUS status;
  const int16_t reader = open_format2(path, 0);
  int32_t physical = -1;
  EXPECT_EQ(ZKW_PLENGTH(reader, &physical), ZKW_OK);
  EXPECT_EQ(static_cast<size_t>(physical), bytes.size());
  const std::string content = read_all(reader, &status);
  EXPECT_EQ(status, ZKW_OK);
  // The model of the whole content: zeros stand for the hole, so the comparison also proves that
  // unstored blocks read as zeros.
  std::string expected(static_cast<size_t>(far) + 3, '\0');
  expected[0] = 'x';
  expected.replace(static_cast<size_t>(far), 3, "abc");
  EXPECT_TRUE(content == expected);
  EXPECT_EQ(ZKW_CLOSE(reader), ZKW_OK);
}

// A file of two leaves: block 0 and a block past the first 256.
std::string sample_file(const std::string& path) {
  // The first write fills block 0 and 904 bytes of block 1. The second starts at block 300, in the
  // second leaf (blocks 256 to 511), leaving blocks 2 to 299 a hole. The file is thus 301 blocks
  // long, a count the progress test relies on.
  const int16_t h = open_format2(path, ZKW_FLAG_CREATE);
  EXPECT_EQ(write_bytes(h, sample_bytes(5000, 1)), ZKW_OK);
  EXPECT_EQ(ZKW_SEEK(h, 300 * 4096, ZKW_SEEK_SET, nullptr), ZKW_OK);
  EXPECT_EQ(write_bytes(h, sample_bytes(100, 2)), ZKW_OK);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  return read_file(path);
}

// Recomputes the header's CRC-32C, kept at byte 124 over the 124 bytes before it. Without this a
// changed field would be refused for its sum, and the check of the field's own value would not be
// reached.
void reseal(std::string& b) {
  store_le32(reinterpret_cast<uint8_t*>(b.data()) + 124,
             crc32c(0, b.data(), 124));
}

// One damage and what each call must make of it. read is compared only when the open gave a
// handle, so in the rows whose open fails its ZKW_OK has no effect.
struct DAMAGE {
  const char* what;
  std::function<void(std::string&)> change;
  ZKW_STATUS open;  // of revaro_open
  ZKW_STATUS read;  // of reading everything, when it opened
  int16_t problem;  // the first revaro_check reports
};

// Keeps the first problem reported and ignores later ones, as one damage may lead to several.
// context must point to an int16_t that starts at 0, which here means nothing reported yet.
int first_problem(const REVARO_PROBLEM* problem, void* context) {
  auto* first = static_cast<int16_t*>(context);
  if (*first == 0) *first = problem->what;
  return 0;
}

TEST(Format2File, DamageAndHostileFieldsAreRefusedNeverReadWrong) {
  // Builds a change that overwrites one 64-bit field. The inner lambda captures by value because
  // it runs after put64 has returned, when at, v and sealed are gone.
  auto put64 = [](uint64_t at, uint64_t v, bool sealed) {
    return [=](std::string& b) {
      store_le64(reinterpret_cast<uint8_t*>(b.data()) + at, v);
      if (sealed) reseal(b);
    };
  };
  // The record of the top page and of block 0's leaf.
  auto top = [](const std::string& b) { return word(b, 48); };
  // Follows the map down: the header's word at 48 gives the top page, and that page's entry 0
  // gives the leaf of block 0. The leaf's own entry 0 then gives the record of block 0, which a
  // case below damages.
  auto leaf0 = [&](const std::string& b) { return word(b, top(b)); };
  // The rows go from the header inwards. Header damage is refused at the open. Damage to a map
  // page or a block's record lets the open pass and fails the read that meets it. A wrong chunk
  // bit harms no read, so revaro_check alone reports it. In the store end row, 2^40 | 1 shifted
  // right by 2 is 2^38, far past the file.
  const std::vector<DAMAGE> cases = {
      {"a header byte", [](std::string& b) { b[40] ^= 1; }, ZKW_E_FORMAT,
       ZKW_OK, REVARO_PROBLEM_FORMAT2_HEADER},
      {"a length of 2^40, resealed", put64(32, uint64_t{1} << 40, true),
       ZKW_E_FORMAT, ZKW_OK, REVARO_PROBLEM_FORMAT2_HEADER},
      {"a store end past the file, resealed",
       put64(64, uint64_t{1} << 40 | 1, true), ZKW_E_FORMAT, ZKW_OK,
       REVARO_PROBLEM_FORMAT2_HEADER},
      {"a map root past the file, resealed", put64(48, uint64_t{1} << 40, true),
       ZKW_E_FORMAT, ZKW_OK, REVARO_PROBLEM_FORMAT2_HEADER},
      {"a byte of the top page", [&](std::string& b) { b[top(b) + 20] ^= 1; },
       ZKW_OK, ZKW_E_FORMAT, REVARO_PROBLEM_MAP_PAGE},
      {"a leaf's record moved past the file",
       [&](std::string& b) {
         // Entry 0 of the top page; its sum then fails first.
         store_le64(reinterpret_cast<uint8_t*>(b.data()) + top(b),
                    uint64_t{1} << 40);
       },
       ZKW_OK, ZKW_E_FORMAT, REVARO_PROBLEM_MAP_PAGE},
      {"a byte of block 0's record",
       [&](std::string& b) { b[word(b, leaf0(b)) + 3] ^= 1; }, ZKW_OK,
       ZKW_E_FORMAT, REVARO_PROBLEM_BLOCK_CHECKSUM},
      {"the first chunk's previous-in-use bit",
       [](std::string& b) { b[CF2_HEADER_SIZE] ^= 2; }, ZKW_OK, ZKW_OK,
       REVARO_PROBLEM_PREVIOUS_BIT},
  };
  for (const DAMAGE& c : cases) {
    const TempDir dir;
    const std::string path = dir.file("f.zkw");
    std::string bytes = sample_file(path);
    c.change(bytes);
    ASSERT_TRUE(write_file(path, bytes));
    ZKW_STATUS status = ZKW_OK;
    // Opened for writing, though nothing is written: this is the mode in which an open, a failed
    // read or a close could alter the damaged file.
    const int16_t h = open_format2(path, ZKW_FLAG_WRITE, &status);
    EXPECT_EQ(status, c.open) << c.what;
    if (h >= 0) {
      ZKW_STATUS read = ZKW_OK;
      read_all(h, &read);
      EXPECT_EQ(read, c.read) << c.what;
      ZKW_CLOSE(h);
    }
    int16_t first = 0;
    EXPECT_EQ(revaro_check(path.c_str(), 0, first_problem, &first),
              ZKW_E_FORMAT)
        << c.what;
    EXPECT_EQ(first, c.problem) << c.what;
    // Compared after the close and the check, so a change made by any of the calls above shows up
    // here.
    EXPECT_TRUE(read_file(path) == bytes) << c.what << ": the file changed";
  }
}

TEST(Format2File, TheCheckFindsWrittenFilesSound) {
  const TempDir dir;
  const std::string path = dir.file("f.zkw");
  sample_file(path);
  // Rewritten shorter and longer, cut and grown: free chunks and moves.
  const int16_t h = open_format2(path, ZKW_FLAG_WRITE);
  // Bytes 0 to 8999 reach into block 2, which was a hole until now, so this both replaces records
  // and adds one.
  ASSERT_EQ(write_bytes(h, std::string(9000, 'z')), ZKW_OK);
  ASSERT_EQ(ZKW_SEEK(h, 100, ZKW_SEEK_SET, nullptr), ZKW_OK);
  // Lies within block 0 and replaces part of a run that packs well with bytes that do not, so the
  // block's record has to grow.
  ASSERT_EQ(write_bytes(h, sample_bytes(3000, 9)), ZKW_OK);
  // Cuts off block 300, the one written block of the second leaf.
  ASSERT_EQ(revaro_truncate(h, 200 * 4096), ZKW_OK);
  // Grows the file by a hole alone. 70000 blocks are more than 256 leaves of 256 blocks (65536)
  // can cover.
  ASSERT_EQ(revaro_truncate(h, 70000 * 4096), ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  int16_t first = 0;
  EXPECT_EQ(revaro_check(path.c_str(), 0, first_problem, &first), ZKW_OK);
  EXPECT_EQ(first, 0);
}

}  // namespace
}  // namespace revaro::test

namespace revaro::test {
namespace {

// A file created over another starts empty in the format asked for,
// whatever the old one was.
TEST(Format2File, CreatingOverAnotherFileStartsItEmpty) {
  const struct {
    bool old_format2;
    bool new_format2;
  } cases[] = {{false, true}, {true, true}, {true, false}};
  for (const auto& c : cases) {
    const TempDir dir;
    const std::string path = dir.file("f.zkw");
    if (c.old_format2) {
      sample_file(path);
    } else {
      make_file(path, sample_bytes(70000, 4), ZKW_COMPRESSED);
    }
    REVARO_OPTIONS o;
    revaro_options_init(&o);
    o.flags = ZKW_FLAG_CREATE | (c.new_format2 ? REVARO_FLAG_FORMAT2 : 0);
    // Both formats are asked for the same block size, so the cases differ in format alone.
    o.file_block_size = 4096;
    int16_t h = -1;
    ASSERT_EQ(revaro_open(&h, path.c_str(), &o), ZKW_OK);
    ASSERT_EQ(write_bytes(h, "new"), ZKW_OK);
    ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
    int16_t kind = -1;
    ASSERT_EQ(ZKW_EXISTS(path.c_str(), &kind, nullptr, nullptr), ZKW_OK);
    // The kind is the version of the file's format, which shows that the new file took the format
    // asked for and not the old one's.
    EXPECT_EQ(kind, c.new_format2 ? CF2_VERSION : ZKW_VERSION());
    ZKW_STATUS status;
    const int16_t reader = open_reader(path);
    // Three bytes and no more: the old file's length must be gone as well as its content.
    EXPECT_EQ(read_all(reader, &status), "new");
    EXPECT_EQ(ZKW_CLOSE(reader), ZKW_OK);
  }
}

// Headers of the largest block size the format allows, and of twice that:
// the first opens (and reads empty), the second is refused at the open,
// never read with a buffer too small.
TEST(Format2File, BlocksUpToTheFormatsLargestOpen) {
  const struct {
    uint32_t block_size;
    ZKW_STATUS open;
  } cases[] = {{1 << 20, ZKW_OK}, {1 << 21, ZKW_E_FORMAT}};
  for (const auto& c : cases) {
    const TempDir dir;
    const std::string path = dir.file("big.zkw");
    uint8_t bytes[CF2_HEADER_SIZE];
    // Encoding an empty header directly gives a well-formed file of either size, so the block size
    // is all that can decide the open.
    cf2_encode_header(cf2_empty_header(c.block_size), bytes);
    ASSERT_TRUE(write_file(
        path, std::string(reinterpret_cast<char*>(bytes), sizeof bytes)));
    ZKW_STATUS status = ZKW_OK;
    // open_format2 still asks for 4096-byte blocks, which must not keep an existing file of 1 MiB
    // blocks from opening.
    const int16_t h = open_format2(path, 0, &status);
    EXPECT_EQ(status, c.open) << c.block_size;
    if (h < 0) continue;
    EXPECT_EQ(read_all(h, &status), "");
    EXPECT_EQ(status, ZKW_OK);
    EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  }
}

}  // namespace
}  // namespace revaro::test

namespace revaro::test {
namespace {

// revaro_copy makes a format-2 result when asked, and copies one back.
TEST(Format2File, CopiesToAndFromFormatTwo) {
  const TempDir dir;
  const std::string plain = dir.file("plain.txt");
  const std::string content = sample_bytes(200000, 5);
  ASSERT_TRUE(write_file(plain, content));
  const struct {
    std::string from, to;
    bool format2;
  } steps[] = {{plain, dir.file("two.zkw"), true},
               {dir.file("two.zkw"), dir.file("one.zkw"), false}};
  // The order matters: the second step reads the file that the first one made.
  for (const auto& s : steps) {
    REVARO_OPTIONS o;
    revaro_options_init(&o);
    o.flags = s.format2 ? REVARO_FLAG_FORMAT2 : 0;
    ASSERT_EQ(revaro_copy(s.from.c_str(), s.to.c_str(), &o, nullptr), ZKW_OK);
    int16_t kind = -1;
    ASSERT_EQ(ZKW_EXISTS(s.to.c_str(), &kind, nullptr, nullptr), ZKW_OK);
    EXPECT_EQ(kind, s.format2 ? CF2_VERSION : ZKW_VERSION()) << s.to;
    ZKW_STATUS status;
    const int16_t reader = open_reader(s.to);
    EXPECT_TRUE(read_all(reader, &status) == content) << s.to;
    EXPECT_EQ(ZKW_CLOSE(reader), ZKW_OK);
  }
}

}  // namespace
}  // namespace revaro::test

namespace revaro::test {
namespace {

// revaro_compact gives back what rewriting left, keeping format 2.
TEST(Format2File, CompactionKeepsTheFormat) {
  const TempDir dir;
  const std::string path = dir.file("f.zkw");
  const int16_t h = open_format2(path, ZKW_FLAG_CREATE);
  std::string content = sample_bytes(300000, 6);
  ASSERT_EQ(write_bytes(h, content), ZKW_OK);
  // Commits the first records, so that the rewrite below replaces stored blocks and not ones still
  // waiting in the cache.
  ASSERT_EQ(ZKW_FLUSH(h), ZKW_OK);
  // Rewritten with what packs better: records keep unused ends.
  const std::string runs(100000, 'r');
  // Bytes 50000 to 149999 cover blocks 13 to 35 whole and parts of 12 and 36. Those 23 whole
  // blocks now need very little room, which is where the free space measured below comes from.
  ASSERT_EQ(ZKW_SEEK(h, 50000, ZKW_SEEK_SET, nullptr), ZKW_OK);
  ASSERT_EQ(write_bytes(h, runs), ZKW_OK);
  content.replace(50000, runs.size(), runs);
  int32_t before = -1;
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  const int16_t measured = open_reader(path);
  ASSERT_EQ(revaro_free_space(measured, &before), ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(measured), ZKW_OK);
  EXPECT_GT(before, 10000);
  // The format is taken from the file and may not be given as a flag. This refusal must also leave
  // the file fit for the compaction that follows.
  EXPECT_EQ(revaro_compact(path.c_str(), REVARO_FLAG_FORMAT2, nullptr),
            ZKW_E_PARAM);
  ASSERT_EQ(revaro_compact(path.c_str(), 0, nullptr), ZKW_OK);
  int16_t kind = -1;
  ASSERT_EQ(ZKW_EXISTS(path.c_str(), &kind, nullptr, nullptr), ZKW_OK);
  EXPECT_EQ(kind, CF2_VERSION);
  const int16_t reader = open_reader(path);
  int32_t after = -1;
  ASSERT_EQ(revaro_free_space(reader, &after), ZKW_OK);
  EXPECT_EQ(after, 0);
  ZKW_STATUS status;
  EXPECT_TRUE(read_all(reader, &status) == content);
  EXPECT_EQ(ZKW_CLOSE(reader), ZKW_OK);
  EXPECT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), ZKW_OK);
}

}  // namespace
}  // namespace revaro::test

namespace revaro::test {
namespace {

// The counts start at -1, so a first report of 0 is not taken for a step back, and a check that
// reports nothing fails the test.
struct Progress {
  int32_t last_done = -1;
  int32_t total = -1;
  bool backwards = false;
};

// In a progress report offset carries the blocks done and block their total; other reports are
// passed over. An equal count is allowed, and backwards stays set once a count has dropped.
int note_progress(const REVARO_PROBLEM* problem, void* context) {
  auto* p = static_cast<Progress*>(context);
  if (problem->what != REVARO_PROBLEM_PROGRESS) return 0;
  if (problem->offset < p->last_done) p->backwards = true;
  p->last_done = problem->offset;
  p->total = problem->block;
  return 0;
}

// The check's progress runs forward over the blocks and ends at their
// count.
TEST(Format2File, TheCheckReportsItsProgress) {
  const TempDir dir;
  const std::string path = dir.file("f.zkw");
  sample_file(path);
  Progress p;
  ASSERT_EQ(
      revaro_check(path.c_str(), REVARO_CHECK_PROGRESS, note_progress, &p),
      ZKW_OK);
  EXPECT_FALSE(p.backwards);
  // Blocks 0 to 300, the hole among them included.
  EXPECT_EQ(p.total, 301);
  EXPECT_EQ(p.last_done, 301);
}

}  // namespace
}  // namespace revaro::test
