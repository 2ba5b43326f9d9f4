// Format-2 files packed by each block codec: the codec and level a creating
// record names are the header's for the file's life, its blocks come back
// whole, and headers naming what this library does not read are refused as
// another version without a byte of the file changing.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "base/crc32c.h"
#include "base/little_endian.h"
#include "compressed/cf2_header.h"
#include "revaro/revaro.h"
#include "support/temp_dir.h"

namespace revaro {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Lines of words that pack well, without repeating as a whole.
std::string text(size_t size) {
  // Same size, same text: the generator is seeded with a constant, and a shorter text is a prefix
  // of a longer one, so tests can rebuild expected content by calling this again. Unsigned
  // arithmetic wraps, which the sequence relies on.
  static const char* const words[] = {"alpha ", "bravo ", "charlie ", "delta ",
                                      "echo\n", "foxtrot ", "golf "};
  std::string out;
  uint32_t x = 12345;
  while (out.size() < size) {
    x = x * 1103515245 + 12345;
    // The word comes from the upper bits, since the low bits of such a generator repeat after
    // short cycles. The number added next keeps equal words from forming equal lines.
    out += words[(x >> 16) % 7];
    out += std::to_string(x % 1000);
  }
  // The loop may overshoot by part of a word or number; the cut gives exactly size bytes.
  out.resize(size);
  return out;
}

// A creating record of format 2: any codec but native implies it.
REVARO_OPTIONS creating(int32_t codec, int32_t level, int32_t block_size) {
  REVARO_OPTIONS o;
  // Defaults go in first, because this call also sets the record's size to the full one, without
  // which codec and level would not count.
  revaro_options_init(&o);
  o.flags = ZKW_FLAG_CREATE |
            (codec == REVARO_CODEC_NATIVE ? REVARO_FLAG_FORMAT2 : 0u);
  o.codec = codec;
  o.level = level;
  o.file_block_size = block_size;
  return o;
}

ZKW_STATUS write_at(int16_t h, int64_t at, const std::string& bytes) {
  // A failed seek returns its own status and nothing is written, so bytes never land at a wrong
  // offset.
  const ZKW_STATUS s = revaro_seek64(h, at, ZKW_SEEK_SET, nullptr);
  return s == ZKW_OK ? revaro_write64(h, bytes.data(), bytes.size()) : s;
}

// The whole content of path through revaro_open; *status gets the result.
std::string content(const std::string& path, ZKW_STATUS* status) {
  int16_t h = -1;
  *status = revaro_open(&h, path.c_str(), nullptr);
  // No handle was opened here, so there is nothing to close.
  if (*status != ZKW_OK) return {};
  int64_t length = 0;
  *status = revaro_length64(h, &length);
  std::string out(static_cast<size_t>(length), '\0');
  size_t done = 0;
  if (*status == ZKW_OK) {
    *status = revaro_read64(h, out.data(), out.size(), &done);
  }
  // A read that reports success but delivers fewer bytes than the length is turned into a failure;
  // otherwise the zero bytes left in out would pass for content.
  if (*status == ZKW_OK && done != out.size()) *status = ZKW_E_READ;
  // The handle is closed on failure too, and the first failure wins: the close's status is
  // reported only when all before it went well.
  const ZKW_STATUS closed = ZKW_CLOSE(h);
  if (*status == ZKW_OK) *status = closed;
  return out;
}

// The header fields of the file at path (its first bytes decoded).
CF2_HEADER header_of(const std::string& path) {
  const std::string bytes = read_file(path);
  CF2_HEADER h = {};
  EXPECT_GE(bytes.size(), CF2_HEADER_SIZE);
  // A file too short for a header gives a zeroed one after the failed expectation, so the decoder
  // never gets less than a whole header.
  if (bytes.size() < CF2_HEADER_SIZE) return h;
  EXPECT_EQ(cf2_decode_header(reinterpret_cast<const uint8_t*>(bytes.data()),
                              bytes.size(), &h),
            CF2_SOUND);
  return h;
}

// The levels at both ends of each codec's range are packed here: -7 and 19 for zstd, -15 and 12
// for lz4. Level 0 asks for the codec's default, which the header records as 3 for zstd and as 0
// for lz4.
TEST(CodecFormat2, EachCodecKeepsTheContentAndRecordsItsLevel) {
  const struct {
    int32_t codec;
    int32_t level;
    int32_t block_size;
    int16_t stored_level;  // what the header records
  } cases[] = {
      {REVARO_CODEC_NATIVE, 0, 16384, 0}, {REVARO_CODEC_ZSTD, 0, 16384, 3},
      {REVARO_CODEC_ZSTD, 19, 4096, 19},  {REVARO_CODEC_ZSTD, -7, 32768, -7},
      {REVARO_CODEC_LZ4, 0, 16384, 0},    {REVARO_CODEC_LZ4, 12, 8192, 12},
      {REVARO_CODEC_LZ4, -15, 16384, -15},
  };
  const TempDir dir;
  const std::string data = text(300000);
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.codec) + "/" +
                             std::to_string(c.level) + "/" +
                             std::to_string(c.block_size);
    // All cases share one name, so each creation after the first must also replace the file of the
    // case before.
    const std::string path = dir.file("f.zkw");
    const REVARO_OPTIONS o = creating(c.codec, c.level, c.block_size);
    int16_t h = -1;
    ASSERT_EQ(revaro_open(&h, path.c_str(), &o), ZKW_OK) << what;
    // A failed write is noted without leaving the test, so the handle still gets closed.
    EXPECT_EQ(write_at(h, 0, data), ZKW_OK) << what;
    ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK) << what;
    // Every codec packs text.
    EXPECT_LT(read_file(path).size(), data.size() * 3 / 4) << what;
    // Names the case for the expectations inside header_of, which know nothing of it.
    SCOPED_TRACE(what);
    const CF2_HEADER header = header_of(path);
    EXPECT_EQ(header.codec, c.codec);
    // The level is signed and takes two bytes in the header, so -7 is stored as 0xfff9; the cast
    // makes it compare as -7.
    EXPECT_EQ(static_cast<int16_t>(header.level), c.stored_level) << what;
    EXPECT_EQ(header.dictionary_length, 0u) << what;
    ZKW_STATUS status = ZKW_E_OTHER;
    EXPECT_EQ(content(path, &status), data) << what;
    EXPECT_EQ(status, ZKW_OK) << what;
    EXPECT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), ZKW_OK) << what;
  }
}

TEST(CodecFormat2, LaterWritersAndCompactionsPackWithTheFilesCodec) {
  const TempDir dir;
  const std::string path = dir.file("f.zkw");
  const REVARO_OPTIONS o = creating(REVARO_CODEC_ZSTD, 7, 4096);
  int16_t h = -1;
  ASSERT_EQ(revaro_open(&h, path.c_str(), &o), ZKW_OK);
  std::string data = text(50000);
  ASSERT_EQ(write_at(h, 0, data), ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  // A writer whose record names another codec opens the file as it is.
  REVARO_OPTIONS later = creating(REVARO_CODEC_LZ4, 3, 16384);
  // Replaces the creating flags, so the existing file is opened and not started over.
  later.flags = ZKW_FLAG_WRITE;
  ASSERT_EQ(revaro_open(&h, path.c_str(), &later), ZKW_OK);
  // These 69000 bytes written at 20000 run past the old end at 50000 and make the file 89000 long.
  // The replace below may therefore drop the whole old tail of the model.
  const std::string more = text(70000).substr(1000);
  ASSERT_EQ(write_at(h, 20000, more), ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  data.replace(20000, std::string::npos, more);
  // A compaction keeps what the file is.
  for (const bool compacted : {false, true}) {
    // The first pass looks at the file as the second writer left it, the second pass after
    // compaction.
    if (compacted) {
      ASSERT_EQ(revaro_compact(path.c_str(), 0, nullptr), ZKW_OK);
    }
    const CF2_HEADER header = header_of(path);
    EXPECT_EQ(header.codec, REVARO_CODEC_ZSTD) << compacted;
    EXPECT_EQ(header.level, 7) << compacted;
    EXPECT_EQ(header.block_size, 4096u) << compacted;
    ZKW_STATUS status = ZKW_E_OTHER;
    EXPECT_EQ(content(path, &status), data) << compacted;
    EXPECT_EQ(status, ZKW_OK) << compacted;
  }
}

// Levels here lie one step outside the accepted ranges, such as 20 and -8 for zstd; native accepts
// no level but 0.
TEST(CodecFormat2, RecordsNamingNoCodecOrLevelOfItAreRefused) {
  const struct {
    int32_t codec;
    int32_t level;
    uint32_t flags;
    int32_t block_size;
  } cases[] = {
      {3, 0, 0, 16384},
      {-1, 0, 0, 16384},
      {REVARO_CODEC_NATIVE, 1, REVARO_FLAG_FORMAT2, 16384},
      {REVARO_CODEC_NATIVE, 1, 0, 16384},
      {REVARO_CODEC_ZSTD, 20, 0, 16384},
      {REVARO_CODEC_ZSTD, -8, 0, 16384},
      {REVARO_CODEC_LZ4, 13, 0, 16384},
      {REVARO_CODEC_LZ4, -16, 0, 16384},
      // Format 2's block sizes, implied by the codec.
      {REVARO_CODEC_ZSTD, 0, 0, 1000},
  };
  const TempDir dir;
  const std::string path = dir.file("f.zkw");
  for (const auto& c : cases) {
    REVARO_OPTIONS o = creating(c.codec, c.level, c.block_size);
    o.flags |= c.flags;
    int16_t h = -7;
    EXPECT_EQ(revaro_open(&h, path.c_str(), &o), ZKW_E_PARAM)
        << c.codec << "/" << c.level;
  }
}

TEST(CodecFormat2, ARecordOfTheEarlierSizeCreatesNativeFiles) {
  const TempDir dir;
  const std::string path = dir.file("f.zkw");
  REVARO_OPTIONS o = creating(REVARO_CODEC_ZSTD, 5, 16384);
  // A caller that knows the record up to its threads field: what lies
  // beyond is none of its settings.
  o.size = offsetof(REVARO_OPTIONS, codec);
  int16_t h = -1;
  ASSERT_EQ(revaro_open(&h, path.c_str(), &o), ZKW_OK);
  ASSERT_EQ(write_at(h, 0, text(20000)), ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  const std::string bytes = read_file(path);
  // The magic check takes no length, so the file must be known to hold that many bytes first.
  ASSERT_GE(bytes.size(), sizeof CF2_MAGIC);
  EXPECT_FALSE(cf2_is_magic(reinterpret_cast<const uint8_t*>(bytes.data())));
}

// A zstd file of a few blocks, made in dir; its path.
std::string zstd_file(const TempDir& dir, const std::string& data) {
  const std::string path = dir.file("z.zkw");
  const REVARO_OPTIONS o = creating(REVARO_CODEC_ZSTD, 0, 4096);
  int16_t h = -1;
  EXPECT_EQ(revaro_open(&h, path.c_str(), &o), ZKW_OK);
  EXPECT_EQ(write_at(h, 0, data), ZKW_OK);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  return path;
}

TEST(CodecFormat2, HeadersNamingWhatThisLibraryDoesNotReadAreAnotherVersion) {
  const struct {
    const char* what;
    uint32_t offset;
    uint32_t width;
    uint64_t value;
  } cases[] = {
      {"codec 3", 16, 2, 3},
      {"codec 15", 16, 2, 15},
      {"codec 0xffff", 16, 2, 0xffff},
      {"zstd level 20", 18, 2, 20},
      {"zstd level -8", 18, 2, 0xfff8},
      {"a dictionary length", 20, 4, 4096},
      {"a dictionary record", 24, 8, 136},
  };
  const TempDir dir;
  const std::string data = text(20000);
  const std::string path = zstd_file(dir, data);
  const std::string good = read_file(path);
  for (const auto& c : cases) {
    // Each case starts from the good file again, so just one field differs from a readable header.
    std::string bytes = good;
    auto* b = reinterpret_cast<uint8_t*>(bytes.data());
    if (c.width == 2) store_le16(b + c.offset, static_cast<uint16_t>(c.value));
    if (c.width == 4) store_le32(b + c.offset, static_cast<uint32_t>(c.value));
    if (c.width == 8) store_le64(b + c.offset, c.value);
    // The header's last four bytes are a checksum of the 124 before them. Renewing it leaves the
    // header sound, so the refusal must come from the altered field and not from a checksum
    // mismatch, which would be damage instead of another version.
    store_le32(b + 124, crc32c(0, b, 124));
    ASSERT_TRUE(write_file(path, bytes));
    // Reading and writing opens are both tried, each through the newer and the older entry point,
    // and all four must refuse alike.
    for (const uint32_t flags : {0u, uint32_t{ZKW_FLAG_WRITE}}) {
      REVARO_OPTIONS o;
      revaro_options_init(&o);
      o.flags = flags;
      int16_t h = -7;
      EXPECT_EQ(revaro_open(&h, path.c_str(), &o), ZKW_E_VERSION) << c.what;
      EXPECT_EQ(ZKW_OPEN(&h, path.c_str(), static_cast<int16_t>(flags),
                         ZKW_COMPRESSED, 8, 512),
                ZKW_E_VERSION)
          << c.what;
    }
    EXPECT_EQ(read_file(path), bytes) << c.what;
  }
}

// The offset of the first zstd frame in bytes past the header.
size_t first_frame(const std::string& bytes) {
  // These four bytes begin every standard zstd frame. The search starts after the header so that
  // header bytes cannot match; npos means no block was packed as a frame.
  return bytes.find(std::string("\x28\xb5\x2f\xfd", 4), CF2_HEADER_SIZE);
}

TEST(CodecFormat2, ChecksumsCatchADamagedZstdBlock) {
  const TempDir dir;
  const std::string path = zstd_file(dir, text(20000));
  std::string bytes = read_file(path);
  const size_t frame = first_frame(bytes);
  ASSERT_NE(frame, std::string::npos);
  // Flips one bit beyond the frame's four magic bytes; an exclusive or with a nonzero value is
  // sure to change the byte.
  bytes[frame + 9] = static_cast<char>(bytes[frame + 9] ^ 0x10);
  ASSERT_TRUE(write_file(path, bytes));
  // Starts as success, so the failure expected below can only come from content().
  ZKW_STATUS status = ZKW_OK;
  content(path, &status);
  EXPECT_EQ(status, ZKW_E_FORMAT);
  std::vector<int16_t> found;
  // The lambda captures nothing, so it can serve as a plain callback; the list reaches it through
  // the context pointer.
  const auto record = [](const REVARO_PROBLEM* p, void* context) {
    static_cast<std::vector<int16_t>*>(context)->push_back(p->what);
    return 0;
  };
  EXPECT_EQ(revaro_check(path.c_str(), 0, record, &found), ZKW_E_FORMAT);
  // One damaged block must give exactly one report, with no further problems following from it.
  EXPECT_EQ(found, std::vector<int16_t>{REVARO_PROBLEM_BLOCK_CHECKSUM});
  // Neither reading nor checking may repair or otherwise touch the damaged file.
  EXPECT_EQ(read_file(path), bytes);
}

}  // namespace
}  // namespace revaro
