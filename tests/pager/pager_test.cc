// The pager's own rules: who may write a file, when a journal is applied,
// what a savepoint puts back, how far past the end a store may write, and
// what durability costs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <string>

#include "api/entry_support.h"
#include "base/device.h"
#include "base/memory.h"
#include "cache/lru.h"
#include "cache/lru_file.h"
#include "cache/lru_lookup.h"
#include "pager/journal.h"
#include "pager/pager.h"
#include "pager/store_fs.h"
#include "platform/direct_file.h"
#include "revaro/revaro.h"
#include "support/print_fields.h"
#include "support/recording_fs.h"
#include "support/temp_dir.h"

namespace revaro::test {
namespace {

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

ZKW_STATUS try_open(const std::string& path, int16_t flags, int16_t* h) {
  return ZKW_OPEN(h, path.c_str(), flags, 0, 8, 512);
}

// A second writer of a compressed file is refused, in this process and in
// another; readers and plain files' several writers go on as before.
TEST(PagerLocks, OneWriterOfACompressedFile) {
  TempDir dir;
  const std::string packed = dir.file("p.cf"), plain = dir.file("p.txt");
  make_file(packed, sample_bytes(5000), ZKW_COMPRESSED);
  make_file(plain, sample_bytes(5000), ZKW_PLAIN);
  const int16_t writer = must_open(packed, ZKW_FLAG_WRITE);
  int16_t h = -1;
  EXPECT_EQ(try_open(packed, ZKW_FLAG_WRITE, &h), ZKW_E_OPEN);
  EXPECT_EQ(h, -1);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int16_t other = -1;
    _exit(try_open(packed, ZKW_FLAG_WRITE, &other) == ZKW_E_OPEN ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A reader sees what the writer committed.
  ASSERT_EQ(ZKW_SEEK(writer, 0, ZKW_SEEK_SET, nullptr), ZKW_OK);
  ASSERT_EQ(write_bytes(writer, "flushed"), ZKW_OK);
  ASSERT_EQ(ZKW_FLUSH(writer), ZKW_OK);
  const int16_t reader = must_open(packed, 0);
  ZKW_STATUS read_status;
  EXPECT_EQ(read_all(reader, &read_status).substr(0, 7), "flushed");
  EXPECT_EQ(ZKW_CLOSE(reader), ZKW_OK);
  EXPECT_EQ(ZKW_CLOSE(writer), ZKW_OK);
  // Once closed, the file takes a writer again.
  EXPECT_EQ(ZKW_CLOSE(must_open(packed, ZKW_FLAG_WRITE)), ZKW_OK);

  const int16_t a = must_open(plain, ZKW_FLAG_WRITE, 0, 8, 512);
  const int16_t b = must_open(plain, ZKW_FLAG_WRITE, 0, 8, 512);
  ASSERT_EQ(write_bytes(a, "AAAA"), ZKW_OK);
  ASSERT_EQ(ZKW_SEEK(b, 4096, ZKW_SEEK_SET, nullptr), ZKW_OK);
  ASSERT_EQ(write_bytes(b, "BBBB"), ZKW_OK);
  EXPECT_EQ(ZKW_CLOSE(a), ZKW_OK);
  EXPECT_EQ(ZKW_CLOSE(b), ZKW_OK);
  const std::string bytes = read_file(plain);
  EXPECT_EQ(bytes.substr(0, 4), "AAAA");
  EXPECT_EQ(bytes.substr(4096, 4), "BBBB");
  EXPECT_FALSE(exists(plain + PAGER_JOURNAL_SUFFIX));
}

// A plain file's second writer does not own the journal: when the owner
// dies without a commit, what the second writer committed meanwhile stays.
TEST(PagerLocks, AnotherPlainWritersCommitOutlivesTheOwnersCrash) {
  TempDir dir;
  const std::string path = dir.file("shared.txt");
  ASSERT_TRUE(write_file(path, sample_bytes(1 << 20, 4)));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int16_t owner = -1, other = -1;
    if (try_open(path, ZKW_FLAG_WRITE, &owner) != ZKW_OK ||
        try_open(path, ZKW_FLAG_WRITE, &other) != ZKW_OK) {
      _exit(2);
    }
    // The owner's overwrites reach the file, their old bytes the journal.
    if (write_bytes(owner, std::string(512 << 10, 'A')) != ZKW_OK) _exit(3);
    if (write_bytes(other, "committed") != ZKW_OK || ZKW_FLUSH(other) != ZKW_OK ||
        ZKW_CLOSE(other) != ZKW_OK) {
      _exit(4);
    }
    _exit(0);  // the owner dies without a commit
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const int16_t h = must_open(path, 0);
  ZKW_STATUS read_status;
  EXPECT_EQ(read_all(h, &read_status).substr(0, 9), "committed");
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  EXPECT_FALSE(exists(path + PAGER_JOURNAL_SUFFIX));
}

// The blocks a cache handle holds, newest first, a changed one marked.
std::string ring(int16_t handle) {
  const LRU_FILE* file = lru_record(handle);
  std::string out;
  const BLOCK_ENTRY* e = file->newest;
  for (uint16_t i = 0; e != nullptr && i < file->buffers_in_use; ++i) {
    out += std::to_string(e->block) + (entry_dirty(e) ? "* " : " ");
    e = e->older;
  }
  return out;
}

// Two read-only cache handles of one plain file take the same random calls,
// one passing the cache where it may, the other through its buffers
// alone: every call gives the same result, position and bytes, so the
// writes a read-only handle takes fail their write-backs exactly where the
// buffers need them; both hold the same blocks in the same order.
TEST(PagerReadOnly, PassingTheCacheFailsWhereTheBuffersFail) {
  DEVICE_OPS buffered = JOURNAL_DEVICE;
  buffered.reads_bypass = false;
  buffered.writes_bypass = false;
  buffered.read_two = nullptr;
  buffered.write_two = nullptr;
  TempDir dir;
  const std::string path = dir.file("plain");
  const std::string bytes = sample_bytes(200000, 6);
  ASSERT_TRUE(write_file(path, bytes));
  const std::pair<uint16_t, uint16_t> shapes[] = {
      {512, 1}, {512, 2}, {512, 8}, {4096, 16}};
  for (const auto& [block_size, cache_kb] : shapes) {
    std::mt19937 rng(cache_kb);
    lru_configure(block_size, cache_kb, &JOURNAL_DEVICE);
    const int16_t passing = lru_open(path.c_str(), MODE_OPEN_READ, 0);
    lru_configure(block_size, cache_kb, &buffered);
    const int16_t through = lru_open(path.c_str(), MODE_OPEN_READ, 0);
    ASSERT_GE(passing, 0);
    ASSERT_GE(through, 0);
    long failures = 0;
    for (int step = 0; step < 20000; ++step) {
      SCOPED_TRACE("blocks of " + std::to_string(block_size) + ", cache " +
                   std::to_string(cache_kb) + " KB, step " +
                   std::to_string(step));
      const auto at = static_cast<int32_t>(rng() % 210000);
      const uint32_t size = rng() % 8;
      const auto count = static_cast<uint16_t>(
          size == 0   ? rng() % 65000
          : size < 3  ? rng() % (8 * block_size)
                      : rng() % block_size);
      // Reads alone at first, then writes and flushes among them.
      const uint32_t kind = step < 5000 ? rng() % 6 : rng() % 10;
      const std::string fresh(count, static_cast<char>('a' + rng() % 26));
      const int16_t handles[2] = {passing, through};
      uint32_t result[2];
      std::string read[2];
      for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(lru_seek(handles[i], at, DEVICE_SEEK_SET), at);
        if (kind < 6) {
          read[i].assign(count, '\0');
          result[i] = lru_read(handles[i], read[i].data(), count);
        } else if (kind < 9) {
          // Now fresh bytes, now the file's own.
          const std::string same =
              bytes.substr(std::min<size_t>(static_cast<size_t>(at), bytes.size()),
                           count);
          const std::string& put = kind == 8 && same.size() == count ? same : fresh;
          result[i] = lru_write(handles[i], put.data(), count);
        } else {
          result[i] = static_cast<uint32_t>(lru_flush(handles[i]));
        }
      }
      ASSERT_EQ(ring(passing), ring(through))
          << "kind " << kind << " at " << at << " count " << count;
      ASSERT_EQ(result[0], result[1]) << "kind " << kind << " at " << at
                                      << " count " << count;
      ASSERT_EQ(lru_tell(passing), lru_tell(through));
      ASSERT_EQ(lru_length(passing), lru_length(through));
      if (kind < 6 && result[0] != DEVICE_IO_FAILED) {
        ASSERT_EQ(read[0].substr(0, result[0]), read[1].substr(0, result[0]));
      }
      if (result[0] == DEVICE_IO_FAILED || (kind == 9 && result[0] != 0)) {
        ++failures;
      }
    }
    EXPECT_GT(failures, 0);
    lru_close(passing);
    lru_close(through);
  }
  lru_configure(LRU_DEFAULT_BLOCK_SIZE, LRU_DEFAULT_CACHE_KB, &PLAIN_DEVICE);
  EXPECT_EQ(read_file(path), bytes);
}

// Of two writers of a plain file that die without a commit, only the
// first, which owns the journal, has its writes rolled back: the second
// one's reach the file unjournalled and stay.
TEST(PagerLocks, OnlyTheFirstPlainWritersChangesRollBack) {
  TempDir dir;
  const std::string path = dir.file("shared.txt");
  const std::string bytes = sample_bytes(1 << 20, 4);
  ASSERT_TRUE(write_file(path, bytes));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int16_t owner = -1, other = -1;
    if (try_open(path, ZKW_FLAG_WRITE, &owner) != ZKW_OK ||
        try_open(path, ZKW_FLAG_WRITE, &other) != ZKW_OK) {
      _exit(2);
    }
    // Both write more than their caches and pages hold, so that the bytes
    // reach the file.
    if (write_bytes(owner, std::string(512 << 10, 'A')) != ZKW_OK) _exit(3);
    if (ZKW_SEEK(other, 512 << 10, ZKW_SEEK_SET, nullptr) != ZKW_OK ||
        write_bytes(other, std::string(512 << 10, 'B')) != ZKW_OK) {
      _exit(4);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const int16_t h = must_open(path, 0);
  ZKW_STATUS read_status;
  const std::string seen = read_all(h, &read_status);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  ASSERT_EQ(seen.size(), bytes.size());
  EXPECT_EQ(seen.substr(0, 512 << 10), bytes.substr(0, 512 << 10));
  // What the second writer's cache still held is lost with it.
  const size_t written = seen.find_last_of('B') + 1;
  EXPECT_GT(written, (512u << 10) + (256u << 10));
  EXPECT_EQ(seen.substr(512 << 10, written - (512 << 10)),
            std::string(written - (512 << 10), 'B'));
  EXPECT_FALSE(exists(path + PAGER_JOURNAL_SUFFIX));
}

// A journal found beside a file, as a crash leaves it: applied only when
// its header names this file and only as far as its records are whole.
struct JournalCase {
  const char* name;
  bool foreign;       // written for another file
  int flip;           // byte of the journal flipped (-1: none)
  bool applied;       // the old bytes come back
  bool pending;       // the check reports a journal awaiting roll-back
};

void PrintTo(const JournalCase& c, std::ostream* os) {
  print_fields(os, "name", c.name, "foreign", c.foreign, "flip", c.flip,
               "applied", c.applied, "pending", c.pending);
}

int note_hot(const REVARO_PROBLEM* problem, void* context) {
  if (problem->what == REVARO_PROBLEM_HOT_JOURNAL) *static_cast<bool*>(context) = true;
  return 0;
}

class HotJournal : public testing::TestWithParam<JournalCase> {};

TEST_P(HotJournal, IsAppliedOnlyWhenItIsThisFilesAndWhole) {
  const JournalCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("f.txt");
  const std::string committed = sample_bytes(6000, 2);
  ASSERT_TRUE(write_file(path, committed));
  // The state a crash leaves: the journal holds the first page's old bytes,
  // the file has new bytes there and has grown.
  FILE_ID id{};
  {
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_EQ(direct_identity(fd, &id), 0);
    ::close(fd);
  }
  if (c.foreign) id.inode ^= 1;
  JOURNAL journal{};
  journal.fs = &SYSTEM_STORE_FS;
  journal.fd = -1;
  journal.path = journal_name(path.c_str());
  ASSERT_EQ(journal_start(&journal, id, 6000), 0);
  ASSERT_EQ(journal_append(&journal, 0,
                           reinterpret_cast<const uint8_t*>(committed.data()),
                           4096), 0);
  ASSERT_EQ(journal_push(&journal, false), 0);
  const std::string journal_path = journal.path;
  journal_drop(&journal);
  mem_free(journal.buffer);
  mem_free(journal.path);
  if (c.flip >= 0) {
    std::string bytes = read_file(journal_path);
    bytes[static_cast<size_t>(c.flip)] ^= 0x40;
    ASSERT_TRUE(write_file(journal_path, bytes));
  }
  const std::string crashed = std::string(4096, 'N') + committed.substr(4096) + "grown";
  {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, crashed.data(), crashed.size(), 0),
              static_cast<ssize_t>(crashed.size()));
    ::close(fd);
  }
  bool hot = false;
  revaro_check(path.c_str(), 0, note_hot, &hot);
  EXPECT_EQ(hot, c.pending);
  EXPECT_TRUE(exists(journal_path));  // the check changes nothing
  // A reader that may not write the file cannot put it back: refused.
  STORE_FS read_only = SYSTEM_STORE_FS;
  read_only.open = [](const char* p, uint16_t mode, uint16_t perm) -> int32_t {
    return (mode & MODE_READ_WRITE) != 0 ? -1 : SYSTEM_STORE_FS.open(p, mode, perm);
  };
  int16_t h = -1;
  if (c.applied) {
    set_store_fs(&read_only);
    EXPECT_NE(try_open(path, 0, &h), ZKW_OK);
    set_store_fs(nullptr);
    EXPECT_EQ(read_file(path), crashed);
  }
  h = must_open(path, 0);
  ZKW_STATUS status;
  const std::string seen = read_all(h, &status);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  if (c.applied) {
    EXPECT_EQ(seen, committed);
  } else {
    // Only whole records of this file's journal count; here the record is
    // torn or the journal is foreign, so nothing is put back but the cut.
    EXPECT_EQ(seen.substr(0, 4096), std::string(4096, 'N'));
  }
  EXPECT_FALSE(exists(journal_path));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HotJournal,
    testing::Values(JournalCase{"Whole", false, -1, true, true},
                    JournalCase{"Foreign", true, -1, false, false},
                    JournalCase{"TornHeader", false, 20, false, false},
                    JournalCase{"TornRecord", false, 40 + 8 + 100, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes through a PAGER_DEVICE handle of a file holding base.
class PagerFile : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(write_file(path_, base_));
    h_ = pager_open(path_.c_str(), MODE_OPEN_WRITE, 0);
    ASSERT_GE(h_, 0);
  }
  void TearDown() override {
    if (h_ >= 0) pager_close(h_);
  }
  uint16_t put(int32_t at, const std::string& bytes) {
    if (pager_seek(h_, at, DEVICE_SEEK_SET) != at) return DEVICE_IO_FAILED;
    return pager_write(h_, bytes.data(), static_cast<uint16_t>(bytes.size()));
  }
  std::string all() {
    const int32_t end = pager_seek(h_, 0, DEVICE_SEEK_END);
    std::string out(static_cast<size_t>(end), '\0');
    pager_seek(h_, 0, DEVICE_SEEK_SET);
    for (size_t at = 0; at < out.size();) {
      const uint16_t n = pager_read(h_, out.data() + at,
                                    static_cast<uint16_t>(std::min<size_t>(out.size() - at, 60000)));
      if (n == 0 || n == DEVICE_IO_FAILED) break;
      at += n;
    }
    return out;
  }
  TempDir dir_;
  std::string path_ = dir_.file("store");
  std::string base_ = sample_bytes(3 * PAGER_PAGE_SIZE + 100, 4);
  int16_t h_ = -1;
};

// A write may start only a little past the end: farther is damage.
TEST_F(PagerFile, WritesFarPastTheEndAreRefused) {
  const auto end = static_cast<int32_t>(base_.size());
  EXPECT_EQ(put(end + PAGER_GAP_LIMIT, "x"), 1);
  EXPECT_EQ(put(end + 10 * PAGER_GAP_LIMIT, "y"), DEVICE_IO_FAILED);
  EXPECT_EQ(put(256 << 20, "z"), DEVICE_IO_FAILED);
  pager_set_gap_limit(h_, 1 << 20);
  EXPECT_EQ(put(end + 10 * PAGER_GAP_LIMIT, "y"), 1);
  ASSERT_EQ(pager_flush(h_), 0);
  EXPECT_EQ(read_file(path_).size(), base_.size() + 10 * PAGER_GAP_LIMIT + 1);
}

// A savepoint put back restores bytes and length, in the pages and, after
// the commit, on disk; kept, the changes stay.
TEST_F(PagerFile, SavepointPutsEveryByteBack) {
  for (const bool rollback : {true, false}) {
    SCOPED_TRACE(rollback);
    const std::string before = all();
    ASSERT_EQ(pager_savepoint_begin(h_), 0);
    const std::string wide = sample_bytes(2 * PAGER_PAGE_SIZE, 9);
    ASSERT_EQ(put(100, wide), wide.size());
    ASSERT_EQ(put(static_cast<int32_t>(before.size()), wide), wide.size());
    ASSERT_EQ(pager_savepoint_end(h_, rollback), 0);
    std::string expected = before;
    if (!rollback) {
      expected.replace(100, wide.size(), wide);
      expected += wide;
    }
    EXPECT_EQ(all(), expected);
    ASSERT_EQ(pager_flush(h_), 0);
    EXPECT_EQ(read_file(path_), expected);
  }
}

// Durability costs syncs at every commit and only then; without it no
// call syncs.
TEST(PagerDurable, SyncsOnlyWhenAsked) {
  for (const int16_t compression : {ZKW_PLAIN, ZKW_COMPRESSED}) {
    for (const bool durable : {false, true}) {
      SCOPED_TRACE(testing::Message() << compression << " " << durable);
      TempDir dir;
      const std::string path = dir.file("d");
      make_file(path, sample_bytes(20000), compression);
      RecordingFs fs;
      const int16_t flags =
          static_cast<int16_t>(ZKW_FLAG_WRITE | (durable ? ZKW_FLAG_DURABLE : 0));
      const int16_t h = must_open(path, flags, 0, 8, 512);
      long commits = 0;
      for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(ZKW_SEEK(h, i * 3000, ZKW_SEEK_SET, nullptr), ZKW_OK);
        ASSERT_EQ(write_bytes(h, sample_bytes(700, i)), ZKW_OK);
        ASSERT_EQ(ZKW_FLUSH(h), ZKW_OK);
        ++commits;
      }
      const long syncs = fs.syncs();
      ASSERT_EQ(ZKW_FLUSH(h), ZKW_OK);  // nothing to commit: no sync
      EXPECT_EQ(fs.syncs(), syncs);
      EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
      if (durable) {
        EXPECT_GE(syncs, 3 * commits);  // journal, file, directory
        std::printf("[ durable ] %s: %.1f syncs per commit\n",
                    compression == ZKW_PLAIN ? "plain" : "compressed",
                    static_cast<double>(syncs) / static_cast<double>(commits));
      } else {
        EXPECT_EQ(syncs, 0);
      }
    }
  }
}

}  // namespace
}  // namespace revaro::test
