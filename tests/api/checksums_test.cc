// Block checksums through the exported functions: on by default for the
// calls with an options record, off for ZKW_OPEN and ZKW_COPY unless asked for,
// with files then byte for byte as without the extension; kept by every
// writer that knows them; and never a wrong byte under ZKW_OK when one
// byte of a checksummed file changes anywhere in a stored block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "api/entry_support.h"
#include "compressed/cf.h"
#include "records/hf.h"
#include "records/hf_layout.h"
#include "revaro/revaro.h"
#include "support/temp_dir.h"

namespace revaro {
namespace {

using test::header_block_size;
using test::must_open;
using test::read_all;
using test::read_file;
using test::sample_bytes;
using test::TempDir;
using test::write_bytes;
using test::write_file;

constexpr int16_t kBlock = 1024;

// Real text, with a stretch that does not pack so that raw blocks occur.
std::string content_of_mixed_blocks() {
  std::string text = read_file("/usr/include/stdio.h");
  if (text.size() < 20000) text = std::string(20000, 'a');
  return text.substr(0, 20000) + sample_bytes(5000, 3) + text.substr(0, 6000);
}

int32_t state_of(const std::string& path) {
  int32_t state = -1;
  EXPECT_EQ(revaro_file_checksums(path.c_str(), &state), ZKW_OK);
  return state;
}

// The content read through a new handle; *status the first failing one.
std::string read_back(const std::string& path, ZKW_STATUS* status) {
  int16_t h = -1;
  *status = ZKW_OPEN(&h, path.c_str(), 0, 0, 8, kBlock);
  if (*status != ZKW_OK) return {};
  std::string got = read_all(h, status);
  const ZKW_STATUS closed = ZKW_CLOSE(h);
  if (*status == ZKW_OK) *status = closed;
  return got;
}

void make(const std::string& path, const std::string& content, int16_t flags) {
  const int16_t h = must_open(
      path, static_cast<int16_t>(ZKW_FLAG_CREATE | flags), ZKW_COMPRESSED, 8, kBlock);
  EXPECT_EQ(write_bytes(h, content), ZKW_OK);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
}

TEST(Checksums, OffUnlessAskedForAndThenFilesAreAsWithoutTheExtension) {
  TempDir dir;
  const std::string content = content_of_mixed_blocks();
  const std::string plain = dir.file("plain");
  const std::string unknown = dir.file("unknown");
  const std::string summed = dir.file("summed");
  make(plain, content, 0);
  // The layer as a writer that never heard of checksums.
  cf_set_checksums_known(false);
  make(unknown, content, ZKW_FLAG_CHECKSUMS);
  cf_set_checksums_known(true);
  EXPECT_EQ(read_file(plain), read_file(unknown));
  make(summed, content, ZKW_FLAG_CHECKSUMS);
  EXPECT_NE(read_file(plain), read_file(summed));
  EXPECT_EQ(state_of(plain), REVARO_CHECKSUMS_NONE);
  EXPECT_EQ(state_of(summed), REVARO_CHECKSUMS_VALID);
  // A plain file has none, whatever the flag.
  const std::string flat = dir.file("flat");
  const int16_t h = must_open(flat, ZKW_FLAG_CREATE | ZKW_FLAG_CHECKSUMS,
                              ZKW_PLAIN, 8, kBlock);
  int32_t state = -1;
  EXPECT_EQ(revaro_checksums(h, &state), ZKW_OK);
  EXPECT_EQ(state, REVARO_CHECKSUMS_NONE);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  EXPECT_NE(revaro_checksums(h, &state), ZKW_OK);
  EXPECT_EQ(revaro_file_checksums(plain.c_str(), nullptr), ZKW_E_PARAM);
  EXPECT_EQ(revaro_file_checksums(dir.file("none").c_str(), &state), ZKW_E_OPEN);
}

// Who creates a compressed file with checksums when not told: the calls
// with an options record do, unless REVARO_FLAG_NO_CHECKSUMS; ZKW_OPEN and
// ZKW_COPY do not.
TEST(Checksums, OnByDefaultForTheCallsWithARecord) {
  TempDir dir;
  const std::string content = content_of_mixed_blocks();
  const std::string source = dir.file("source");
  make(source, content, 0);
  auto record = [](uint32_t flags) {
    REVARO_OPTIONS o;
    revaro_options_init(&o);
    o.flags = flags;
    o.file_block_size = kBlock;
    return o;
  };
  auto open_with = [&](const std::string& path, const REVARO_OPTIONS* o) {
    int16_t h = -1;
    ASSERT_EQ(revaro_open(&h, path.c_str(), o), ZKW_OK);
    EXPECT_EQ(write_bytes(h, content), ZKW_OK);
    EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  };
  struct Maker {
    const char* name;
    std::function<void(const std::string& path)> make;
    int32_t state;
  };
  const Maker makers[] = {
      {"revaro_open, flags 0",
       [&](const std::string& p) {
         const REVARO_OPTIONS o = record(ZKW_FLAG_CREATE);
         open_with(p, &o);
       },
       REVARO_CHECKSUMS_VALID},
      {"revaro_open, REVARO_FLAG_NO_CHECKSUMS",
       [&](const std::string& p) {
         const REVARO_OPTIONS o =
             record(ZKW_FLAG_CREATE | REVARO_FLAG_NO_CHECKSUMS);
         open_with(p, &o);
       },
       REVARO_CHECKSUMS_NONE},
      {"revaro_copy, no options",
       [&](const std::string& p) {
         EXPECT_EQ(revaro_copy(source.c_str(), p.c_str(), nullptr, nullptr),
                   ZKW_OK);
       },
       REVARO_CHECKSUMS_VALID},
      {"revaro_copy, REVARO_FLAG_NO_CHECKSUMS",
       [&](const std::string& p) {
         const REVARO_OPTIONS o = record(REVARO_FLAG_NO_CHECKSUMS);
         EXPECT_EQ(revaro_copy(source.c_str(), p.c_str(), &o, nullptr), ZKW_OK);
       },
       REVARO_CHECKSUMS_NONE},
      {"ZKW_OPEN", [&](const std::string& p) { make(p, content, 0); },
       REVARO_CHECKSUMS_NONE},
      {"ZKW_COPY",
       [&](const std::string& p) {
         EXPECT_EQ(ZKW_COPY(source.c_str(), p.c_str(), kBlock, ZKW_COMPRESSED,
                            nullptr),
                   ZKW_OK);
       },
       REVARO_CHECKSUMS_NONE},
  };
  int n = 0;
  for (const Maker& maker : makers) {
    SCOPED_TRACE(maker.name);
    const std::string path = dir.file("made" + std::to_string(n++));
    maker.make(path);
    EXPECT_EQ(state_of(path), maker.state);
    ZKW_STATUS status = ZKW_OK;
    EXPECT_EQ(read_back(path, &status), content);
    EXPECT_EQ(status, ZKW_OK);
  }
}

// Each writer that knows checksums leaves them valid and the content right.
TEST(Checksums, KeptByEveryWriter) {
  struct Writer {
    const char* name;
    std::function<std::string(const std::string& path, std::string content)> run;
  };
  const Writer writers[] = {
      {"writes and flushes",
       [](const std::string& path, std::string content) {
         const int16_t h = must_open(path, ZKW_FLAG_WRITE, 0, 8, kBlock);
         const std::string more = sample_bytes(9000, 8);
         EXPECT_EQ(ZKW_SEEK(h, 3000, ZKW_SEEK_SET, nullptr), ZKW_OK);
         EXPECT_EQ(write_bytes(h, more), ZKW_OK);
         EXPECT_EQ(ZKW_FLUSH(h), ZKW_OK);
         EXPECT_EQ(ZKW_SEEK(h, 0, ZKW_SEEK_END, nullptr), ZKW_OK);
         EXPECT_EQ(write_bytes(h, more), ZKW_OK);
         EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
         content.replace(3000, more.size(), more);
         return content + more;
       }},
      {"truncates and grows",
       [](const std::string& path, std::string content) {
         const int16_t h = must_open(path, ZKW_FLAG_WRITE, 0, 8, kBlock);
         EXPECT_EQ(revaro_truncate(h, 7000), ZKW_OK);
         EXPECT_EQ(ZKW_FLUSH(h), ZKW_OK);
         EXPECT_EQ(revaro_truncate(h, 12000), ZKW_OK);
         EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
         return content.substr(0, 7000) + std::string(5000, '\0');
       }},
      {"compacts without the flag",
       [](const std::string& path, std::string content) {
         EXPECT_EQ(revaro_compact(path.c_str(), 0, nullptr), ZKW_OK);
         return content;
       }},
  };
  TempDir dir;
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    const std::string path = dir.file("f");
    const std::string content = content_of_mixed_blocks();
    make(path, content, ZKW_FLAG_CHECKSUMS);
    const std::string expected = w.run(path, content);
    EXPECT_EQ(state_of(path), REVARO_CHECKSUMS_VALID);
    ZKW_STATUS status;
    EXPECT_EQ(read_back(path, &status), expected);
    EXPECT_EQ(status, ZKW_OK);
    EXPECT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), ZKW_OK);
  }
}

// A trailer that names a place inside another record, where no chunk word
// stands, leaves the checksums stale: the file is compressed, reads back and
// checks sound, as with any other trailer that does not hold.
TEST(Checksums, ATrailerNamingNoRecordIsStaleNotDamage) {
  TempDir dir;
  const std::string path = dir.file("f");
  const std::string content = content_of_mixed_blocks();
  make(path, content, ZKW_FLAG_CHECKSUMS);
  std::string bytes = read_file(path);
  auto word = [&](size_t at) {
    uint32_t w;
    std::memcpy(&w, bytes.data() + at, sizeof w);
    return w;
  };
  // The first block's record, from the map past the store's end.
  const uint32_t end = word(4) >> 2;
  const uint32_t first_block = word(end + 4);
  const uint32_t inside = first_block + 8;
  std::memcpy(bytes.data() + word(0) + 4 + 20, &inside, sizeof inside);
  ASSERT_TRUE(write_file(path, bytes));

  int16_t kind = -7;
  int32_t logical = -1, physical = -1;
  ASSERT_EQ(ZKW_EXISTS(path.c_str(), &kind, &logical, &physical), ZKW_OK);
  EXPECT_EQ(kind, ZKW_VERSION());  // compressed, of this version
  EXPECT_EQ(state_of(path), REVARO_CHECKSUMS_STALE);
  ZKW_STATUS status;
  EXPECT_EQ(read_back(path, &status), content);
  EXPECT_EQ(status, ZKW_OK);
  EXPECT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), ZKW_OK);
}

// One byte changed at every seventh place of a checksummed file: read
// whole, the file either fails or gives its content, never other bytes
// under ZKW_OK. The client word and the magic are left alone: whether they
// hold decides whether the file is compressed at all, and without them it
// is a plain file by the format's own rule.
TEST(Checksums, NoChangedByteReadsBackWrongUnderOk) {
  TempDir dir;
  const std::string content = content_of_mixed_blocks();
  const std::string made = dir.file("made");
  make(made, content, ZKW_FLAG_CHECKSUMS);
  const std::string bytes = read_file(made);
  const std::string path = dir.file("changed");
  const uint32_t header = static_cast<uint32_t>(bytes[0] & 0xFF) |
                          static_cast<uint32_t>(bytes[1] & 0xFF) << 8 |
                          static_cast<uint32_t>(bytes[2] & 0xFF) << 16 |
                          static_cast<uint32_t>(bytes[3] & 0xFF) << 24;
  const auto decides_kind = [&](size_t at) {
    return at < 4 || (at >= header + 4 && at < header + 4 + 7);
  };
  long refused = 0;
  for (size_t at = 0; at < bytes.size(); at += 7) {
    if (decides_kind(at)) continue;
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 0x41);
    ASSERT_TRUE(write_file(path, changed));
    ZKW_STATUS status;
    const std::string got = read_back(path, &status);
    if (status == ZKW_OK) {
      EXPECT_TRUE(got == content) << "byte " << at << " of " << bytes.size()
                                  << " read back wrong";
    } else {
      ++refused;
    }
  }
  EXPECT_GT(refused, static_cast<long>(bytes.size() / 7 * 9 / 10));
}

// Block n of the file of many blocks: its own byte, repeated.
std::string many_blocks(int32_t blocks, int32_t block_size) {
  std::string s(static_cast<size_t>(blocks) * block_size, '\0');
  for (int32_t n = 0; n < blocks; ++n) {
    std::memset(s.data() + static_cast<size_t>(n) * block_size,
                n * 7 % 251 + 1, static_cast<size_t>(block_size));
  }
  return s;
}

// A file of 65535 blocks with checksums, written from the start through
// one handle: its checksum record (with room to grow) is larger than the
// record of a block of any size. Through the exported functions it writes,
// commits, reads, checks sound, compacts and is cut and grown again.
TEST(Checksums, TheMostBlocksAFileCanHave) {
  for (const int32_t block_size : {64, 512}) {
    SCOPED_TRACE(block_size);
    TempDir dir;
    const std::string path = dir.file("f");
    std::string content = many_blocks(0xFFFF, block_size);
    REVARO_OPTIONS o;
    revaro_options_init(&o);
    o.flags = ZKW_FLAG_CREATE | ZKW_FLAG_CHECKSUMS;
    o.file_block_size = block_size;
    int16_t h = -1;
    ASSERT_EQ(revaro_open(&h, path.c_str(), &o), ZKW_OK);
    EXPECT_EQ(write_bytes(h, content), ZKW_OK);
    ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
    EXPECT_EQ(state_of(path), REVARO_CHECKSUMS_VALID);
    ZKW_STATUS status;
    EXPECT_TRUE(read_back(path, &status) == content);
    EXPECT_EQ(status, ZKW_OK);
    EXPECT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), ZKW_OK);

    EXPECT_EQ(revaro_compact(path.c_str(), 0, nullptr), ZKW_OK);
    EXPECT_EQ(header_block_size(path), block_size);
    EXPECT_EQ(state_of(path), REVARO_CHECKSUMS_VALID);
    EXPECT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), ZKW_OK);

    // Cut to a third, then grown back to the most blocks by writing.
    const int32_t kept = 0xFFFF / 3 * block_size;
    h = must_open(path, ZKW_FLAG_WRITE, 0, 8, kBlock);
    EXPECT_EQ(revaro_truncate(h, kept), ZKW_OK);
    EXPECT_EQ(ZKW_FLUSH(h), ZKW_OK);
    const std::string tail = content.substr(0, content.size() - kept);
    content.replace(kept, tail.size(), tail);
    EXPECT_EQ(ZKW_SEEK(h, kept, ZKW_SEEK_SET, nullptr), ZKW_OK);
    EXPECT_EQ(write_bytes(h, tail), ZKW_OK);
    ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
    EXPECT_EQ(state_of(path), REVARO_CHECKSUMS_VALID);
    EXPECT_TRUE(read_back(path, &status) == content);
    EXPECT_EQ(status, ZKW_OK);
    EXPECT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), ZKW_OK);
  }
}

// A checksummed file whose store lacks only 64 KiB of its largest size
// (a record nothing names fills it; the file stays sparse): the blocks
// written into it soon need a checksum record the store cannot take, and a
// write fails with the status of a failed write, before any commit; the
// file is left as it was.
TEST(Checksums, AFullStoreFailsTheWriteAsAWrite) {
  TempDir dir;
  const std::string path = dir.file("full");
  make(path, "", ZKW_FLAG_CHECKSUMS);
  const int16_t s = hf_open(path.c_str(), MODE_OPEN_WRITE, 0, nullptr, 0);
  ASSERT_GE(s, 0);
  const uint32_t left = 64 * 1024;
  ASSERT_NE(hf_alloc(s, 0, HF_MAX_END - left - hf_end(s) - HF_WORD), HF_FAILED);
  ASSERT_EQ(hf_close(s), 0);

  const int16_t h = must_open(path, ZKW_FLAG_WRITE, 0, 8, kBlock);
  const std::string block(kBlock, 'x');
  ZKW_STATUS first = ZKW_OK;
  int failed_at = -1;
  for (int n = 0; n < 1000 && first == ZKW_OK; ++n) {
    int32_t done = 0;
    first = ZKW_WRITE(h, block.data(), kBlock, &done);
    failed_at = n;
  }
  EXPECT_EQ(first, ZKW_E_WRITE) << "at block " << failed_at;
  ZKW_CLOSE(h);
  int16_t kind = 0;
  int32_t logical = -1;
  EXPECT_EQ(ZKW_EXISTS(path.c_str(), &kind, &logical, nullptr), ZKW_OK);
  EXPECT_EQ(logical, 0);
  EXPECT_EQ(state_of(path), REVARO_CHECKSUMS_VALID);
}

}  // namespace
}  // namespace revaro
