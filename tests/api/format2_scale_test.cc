// Format-2 files at scale through revaro_open and the 64-bit functions:
// content far past 2 GiB and 4 GiB (sparse, a few MiB written), reopened,
// cut and grown, and sound by revaro_check.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/entry_support.h"
#include "pager/pager.h"
#include "revaro/revaro.h"
#include "support/recording_fs.h"
#include "support/test_memory.h"
#include "support/temp_dir.h"

namespace revaro::test {
namespace {

constexpr int64_t kGiB = int64_t{1} << 30;

int16_t open_format2(const std::string& path, uint32_t flags,
                     int32_t block_size = 16384,
                     int32_t codec = REVARO_CODEC_NATIVE) {
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = flags | REVARO_FLAG_FORMAT2;
  o.file_block_size = block_size;
  o.codec = codec;
  int16_t h = -1;
  return revaro_open(&h, path.c_str(), &o) == ZKW_OK ? h : -1;
}

ZKW_STATUS write_at(int16_t h, int64_t at, const std::string& bytes) {
  const ZKW_STATUS s = revaro_seek64(h, at, ZKW_SEEK_SET, nullptr);
  if (s != ZKW_OK) return s;
  return revaro_write64(h, bytes.data(), bytes.size());
}

// count bytes at at, or "" on a failed call.
std::string read_at(int16_t h, int64_t at, size_t count) {
  std::string out(count, '\0');
  size_t done = 0;
  if (revaro_seek64(h, at, ZKW_SEEK_SET, nullptr) != ZKW_OK ||
      revaro_read64(h, out.data(), count, &done) != ZKW_OK) {
    return "";
  }
  out.resize(done);
  return out;
}

int64_t file_size(const std::string& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

int64_t length_of(int16_t h) {
  int64_t length = -1;
  EXPECT_EQ(revaro_length64(h, &length), ZKW_OK);
  return length;
}

// A run of 3 MiB ending just past each far position, a few bytes at the
// start, and the hole between read as zeros; then cut inside the run and
// grown again.
TEST(Format2Scale, ContentPastTwoAndFourGiB) {
  const int64_t ends[] = {INT32_MAX, int64_t{1} << 32, 5 * kGiB, 64 * kGiB};
  for (const int64_t end : ends) {
    SCOPED_TRACE(end);
    const TempDir dir;
    const std::string path = dir.file("far.zkw");
    const std::string run = sample_bytes(3 << 20, static_cast<uint32_t>(end));
    const int64_t at = end - static_cast<int64_t>(run.size()) + 7;
    {
      const int16_t h = open_format2(path, ZKW_FLAG_CREATE);
      ASSERT_GE(h, 0);
      ASSERT_EQ(write_at(h, 0, "head"), ZKW_OK);
      ASSERT_EQ(write_at(h, at, run), ZKW_OK);
      EXPECT_EQ(length_of(h), at + static_cast<int64_t>(run.size()));
      ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
    }
    EXPECT_LT(file_size(path), 4 << 20);
    const int16_t h = open_format2(path, ZKW_FLAG_WRITE);
    ASSERT_GE(h, 0);
    EXPECT_EQ(length_of(h), at + static_cast<int64_t>(run.size()));
    // The 32-bit calls fail where the answer passes 2^31 - 1, moving
    // nothing.
    const bool wide = at + static_cast<int64_t>(run.size()) > INT32_MAX;
    int32_t narrow = 0;
    EXPECT_EQ(ZKW_LENGTH(h, &narrow) == ZKW_OK, !wide);
    EXPECT_EQ(ZKW_SEEK(h, 0, ZKW_SEEK_END, &narrow) == ZKW_OK, !wide);
    int64_t position = -1;
    EXPECT_EQ(revaro_tell64(h, &position), ZKW_OK);
    EXPECT_EQ(position, wide ? 0 : at + static_cast<int64_t>(run.size()));
    EXPECT_EQ(read_at(h, 0, 4), "head");
    EXPECT_TRUE(read_at(h, at - 5000, 5000) == std::string(5000, '\0'));
    EXPECT_TRUE(read_at(h, at, run.size()) == run);
    EXPECT_TRUE(read_at(h, at + 1000000, 10) == run.substr(1000000, 10));
    // Cut inside the run, then grown: zeros past the cut.
    ASSERT_EQ(revaro_truncate64(h, at + 100), ZKW_OK);
    ASSERT_EQ(revaro_truncate64(h, at + 300), ZKW_OK);
    EXPECT_TRUE(read_at(h, at, 300) ==
                run.substr(0, 100) + std::string(200, '\0'));
    ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
    EXPECT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), ZKW_OK);
    const int16_t reader = open_format2(path, 0);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(length_of(reader), at + 300);
    EXPECT_TRUE(read_at(reader, at + 90, 20) ==
                run.substr(90, 10) + std::string(10, '\0'));
    EXPECT_EQ(ZKW_CLOSE(reader), ZKW_OK);
  }
}

// 2^32 blocks: the last byte is written, one past it is refused and
// changes nothing.
TEST(Format2Scale, TheCapacityIsTwoToTheThirtyTwoBlocks) {
  const TempDir dir;
  const std::string path = dir.file("full.zkw");
  const int16_t h = open_format2(path, ZKW_FLAG_CREATE, 4096);
  ASSERT_GE(h, 0);
  int64_t capacity = -1;
  ASSERT_EQ(revaro_capacity64(h, &capacity), ZKW_OK);
  EXPECT_EQ(capacity, int64_t{4096} << 32);
  EXPECT_EQ(write_at(h, capacity - 1, "z"), ZKW_OK);
  EXPECT_EQ(write_at(h, capacity - 1, "zz"), ZKW_E_PARAM);
  EXPECT_EQ(revaro_truncate64(h, capacity + 1), ZKW_E_PARAM);
  EXPECT_EQ(length_of(h), capacity);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  EXPECT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), ZKW_OK);
}

// Blocks of 64 KiB to 1 MiB: text, incompressible bytes and a run of
// zeros across block boundaries, rewritten in part, read back after a
// reopen, copied and compacted, and sound by revaro_check.
TEST(Format2Scale, BlocksUpToOneMiB) {
  for (const int32_t block : {65536, 262144, 1 << 20}) {
    SCOPED_TRACE(block);
    const TempDir dir;
    const std::string path = dir.file("large.zkw");
    std::string content;
    for (int i = 0; i < 40000; ++i) content += "line " + std::to_string(i) + "\n";
    content += sample_bytes(static_cast<size_t>(block) + 5000, 3);
    content += std::string(static_cast<size_t>(block) * 2, '\0');
    content += "tail";
    {
      const int16_t h = open_format2(path, ZKW_FLAG_CREATE, block);
      ASSERT_GE(h, 0);
      ASSERT_EQ(write_at(h, 0, content), ZKW_OK);
      ASSERT_EQ(ZKW_FLUSH(h), ZKW_OK);
      const std::string patch = sample_bytes(3000, 4);
      const int64_t at = block - 1000;
      ASSERT_EQ(write_at(h, at, patch), ZKW_OK);
      content.replace(static_cast<size_t>(at), patch.size(), patch);
      ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
    }
    EXPECT_LT(file_size(path), static_cast<int64_t>(content.size()));
    EXPECT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), ZKW_OK);
    const std::string copy = dir.file("copy.zkw");
    REVARO_OPTIONS o;
    revaro_options_init(&o);
    o.flags = REVARO_FLAG_FORMAT2;
    o.file_block_size = block;
    ASSERT_EQ(revaro_copy(path.c_str(), copy.c_str(), &o, nullptr), ZKW_OK);
    ASSERT_EQ(revaro_compact(copy.c_str(), 0, nullptr), ZKW_OK);
    for (const std::string& p : {path, copy}) {
      const int16_t h = open_format2(p, 0);
      ASSERT_GE(h, 0) << p;
      EXPECT_EQ(length_of(h), static_cast<int64_t>(content.size())) << p;
      EXPECT_TRUE(read_at(h, 0, content.size()) == content) << p;
      EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
      EXPECT_EQ(revaro_check(p.c_str(), 0, nullptr, nullptr), ZKW_OK) << p;
    }
  }
}

// Each allocation of an open, a rewrite and a read of a file of 1 MiB
// blocks fails in turn: a status each time, nothing left allocated, and
// the file reads its content or the rewrite after.
TEST(Format2Scale, EveryFailedAllocationOfLargeBlocksGivesAStatus) {
  const TempDir dir;
  const std::string path = dir.file("large.zkw");
  const std::string content = sample_bytes(3 << 20, 8);
  const std::string patch(5000, 'p');
  std::string patched = content;
  patched.replace(1 << 20, patch.size(), patch);
  {
    const int16_t h = open_format2(path, ZKW_FLAG_CREATE, 1 << 20);
    ASSERT_EQ(write_at(h, 0, content), ZKW_OK);
    ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  }
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 500);
    bool finished = false;
    {
      CountingMemory memory;
      memory.fail_nth(n);
      const int16_t h = open_format2(path, ZKW_FLAG_WRITE, 1 << 20);
      if (h >= 0) {
        const ZKW_STATUS wrote = write_at(h, 1 << 20, patch);
        const std::string seen = read_at(h, 0, content.size());
        const ZKW_STATUS closed = ZKW_CLOSE(h);
        if (wrote == ZKW_OK && closed == ZKW_OK && !seen.empty()) {
          EXPECT_TRUE(seen == patched) << "allocation " << n;
        }
      }
      finished = memory.calls() < n;
      EXPECT_EQ(memory.live(), 0) << "allocation " << n;
    }
    const int16_t reader = open_format2(path, 0);
    ASSERT_GE(reader, 0) << "allocation " << n;
    const std::string now = read_at(reader, 0, content.size());
    EXPECT_TRUE(now == content || now == patched) << "allocation " << n;
    EXPECT_EQ(ZKW_CLOSE(reader), ZKW_OK);
    if (finished) break;
  }
}

std::string bytes_at(const std::string& path, int64_t at, size_t count) {
  std::string out(count, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY);
  const ssize_t got = fd < 0 ? -1 : ::pread(fd, out.data(), count, at);
  if (fd >= 0) ::close(fd);
  out.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return out;
}

void put_bytes(const std::string& path, int64_t at, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// A store of 4.5 GiB on disk (incompressible content, in blocks of 1 MiB
// that the fast codec gives up on quickly), whose last blocks lie past
// 4 GiB: a commit rewriting them is cut at every recorded change
// (and its last write torn), and the next open reads the old commit or
// the new one. The file is put back between cuts from the bytes the
// changes overwrote.
TEST(Format2Scale, AStorePastFourGiBOnDiskCommitsWhole) {
  const TempDir dir;
  const int64_t content = 4 * kGiB + kGiB / 2;
  struct statvfs fs = {};
  if (::statvfs(dir.path().c_str(), &fs) != 0 ||
      static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize) <
          content + 2 * kGiB) {
    GTEST_SKIP() << "no room for a store of 4.5 GiB under " << dir.path();
  }
  const std::string path = dir.file("big.zkw");
  const std::string journal = path + PAGER_JOURNAL_SUFFIX;
  std::mt19937_64 random(11);
  std::string chunk(4 << 20, '\0');
  {
    const int16_t h =
        open_format2(path, ZKW_FLAG_CREATE, 1 << 20, REVARO_CODEC_LZ4);
    ASSERT_GE(h, 0);
    for (int64_t at = 0; at < content; at += chunk.size()) {
      for (size_t i = 0; i < chunk.size(); i += 8) {
        const uint64_t v = random();
        std::memcpy(chunk.data() + i, &v, 8);
      }
      ASSERT_EQ(revaro_write64(h, chunk.data(), chunk.size()), ZKW_OK) << at;
    }
    ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  }
  ASSERT_GT(file_size(path), content);
  const std::string old_tail = [&] {
    const int16_t h = open_format2(path, 0);
    const std::string tail = read_at(h, content - 100000, 100000);
    ZKW_CLOSE(h);
    return tail;
  }();
  ASSERT_EQ(old_tail.size(), 100000u);
  ASSERT_TRUE(old_tail == chunk.substr(chunk.size() - 100000));
  const std::string new_tail = sample_bytes(100000, 12);
  const int64_t size = file_size(path);
  const std::string header = bytes_at(path, 0, 128);
  // The commit, recorded; then the old bytes written back, which leaves
  // every block and page in its record: the file as it was.
  auto rewrite = [&](const std::string& tail) {
    RecordingFs recording;
    const int16_t h = open_format2(path, ZKW_FLAG_WRITE);
    EXPECT_EQ(write_at(h, content - 100000, tail), ZKW_OK);
    EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
    return recording.changes();
  };
  const std::vector<FsChange> changes = rewrite(new_tail);
  rewrite(old_tail);
  ASSERT_EQ(file_size(path), size);
  ASSERT_TRUE(bytes_at(path, 0, 128) == header);
  struct SAVED {
    int64_t at;
    std::string bytes;
  };
  std::vector<SAVED> saved;
  bool past_four = false;
  size_t last_write = 0;
  for (size_t i = 0; i < changes.size(); ++i) {
    const FsChange& c = changes[i];
    if (c.kind != FsChange::kWrite || c.path != path) continue;
    saved.push_back({c.offset, bytes_at(path, c.offset, c.bytes.size())});
    past_four = past_four || c.offset > (int64_t{1} << 32);
    last_write = i + 1;
  }
  ASSERT_TRUE(past_four);
  std::printf("[ crash ] store of %lld bytes: %zu changes\n",
              static_cast<long long>(size), changes.size());
  for (size_t cut = 0; cut <= changes.size(); ++cut) {
    for (const size_t torn : {size_t{0}, size_t{1}}) {
      if (torn == 1 && (cut == 0 || changes[cut - 1].kind != FsChange::kWrite ||
                        changes[cut - 1].bytes.size() < 2)) {
        continue;
      }
      for (const SAVED& b : saved) put_bytes(path, b.at, b.bytes);
      ASSERT_EQ(::truncate(path.c_str(), size), 0);
      std::remove(journal.c_str());
      const size_t torn_bytes =
          torn == 0 ? 0 : changes[cut - 1].bytes.size() / 2;
      replay(changes, {cut, torn_bytes, {}}, dir.path(), dir.path());
      const int16_t h = open_format2(path, 0);
      ASSERT_GE(h, 0) << "cut " << cut;
      const std::string seen = read_at(h, content - 100000, 100000);
      EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
      // Every write to the file done and the journal voided: the new one.
      const bool done = cut == changes.size() && torn == 0;
      EXPECT_TRUE(seen == old_tail || seen == new_tail) << "cut " << cut;
      if (done) {
        EXPECT_TRUE(seen == new_tail);
      }
      if (cut < last_write) {
        EXPECT_TRUE(seen == old_tail) << "cut " << cut;
      }
    }
  }
  EXPECT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), ZKW_OK);
}

}  // namespace
}  // namespace revaro::test
