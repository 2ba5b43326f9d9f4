// revaro_compact: after rewriting, a compressed file becomes byte for byte
// what a fresh pack of its content writes, in one step, keeping its stamp;
// on every failure the file stays as it was and nothing is left beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "api/copy_support.h"
#include "api/entry_support.h"
#include "revaro/revaro.h"
#include "support/temp_dir.h"
#include "support/test_memory.h"

namespace revaro {
namespace {

using test::list;
using test::make_file;
using test::read_file;
using test::TempDir;
using test::Watcher;
using test::write_bytes;
using test::write_file;

// Text from the system, so that blocks compress as real ones do.
std::string text(size_t n) {
  std::string s = read_file("/var/lib/dpkg/status");
  if (s.empty()) s = test::sample_bytes(n, 4);
  while (s.size() < n) s += s;
  return s.substr(0, n);
}

// Packs bytes into a new compressed file at path as the tool's pack does:
// a plain file converted in place (by ZKW_COPY where its block size allows).
void fresh_pack(const std::string& path, const std::string& bytes,
                int32_t block_size) {
  ASSERT_TRUE(write_file(path, bytes));
  if (block_size <= ZKW_MAX_BLOCK_SIZE) {
    ASSERT_EQ(ZKW_COPY(path.c_str(), nullptr,
                       static_cast<int16_t>(block_size), ZKW_COMPRESSED,
                       nullptr),
              ZKW_OK);
  } else {
    REVARO_OPTIONS o;
    revaro_options_init(&o);
    o.file_block_size = block_size;
    ASSERT_EQ(revaro_copy(path.c_str(), nullptr, &o, nullptr), ZKW_OK);
  }
}

// Overwrites pieces of the compressed file with noise and with text, as a
// database or an editor would, so that blocks move and leave holes.
std::string rewrite(const std::string& path, std::string model,
                    uint32_t seed, int overwrites = 200) {
  std::mt19937 rng(seed);
  const int16_t h = test::must_open(path, ZKW_FLAG_WRITE, 0, 256, 16384);
  for (int i = 0; i < overwrites; ++i) {
    const uint32_t at = rng() % static_cast<uint32_t>(model.size());
    std::string piece(1 + rng() % 4096, '\0');
    const bool noisy = rng() % 2 == 0;
    for (char& c : piece) {
      c = noisy ? static_cast<char>(rng()) : static_cast<char>('a' + rng() % 3);
    }
    EXPECT_EQ(ZKW_SEEK(h, static_cast<int32_t>(at), ZKW_SEEK_SET, nullptr),
              ZKW_OK);
    EXPECT_EQ(write_bytes(h, piece), ZKW_OK);
    if (model.size() < at + piece.size()) model.resize(at + piece.size());
    model.replace(at, piece.size(), piece);
    if (i % 40 == 0) {
      EXPECT_EQ(ZKW_FLUSH(h), ZKW_OK);
    }
  }
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  return model;
}

off_t disk_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class Compact : public testing::TestWithParam<int32_t> {
 protected:
  TempDir dir;
};

TEST_P(Compact, GivesTheBytesOfAFreshPackAfterRandomOverwrites) {
  const int32_t block_size = GetParam();
  const std::string file = dir.file("data.db");
  fresh_pack(file, text(300000), block_size);
  const std::string content = rewrite(file, text(300000), 11);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  const timespec times[2] = {{1700000000, 1}, {1700000500, 424242}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const off_t grown = disk_size(file);

  Watcher w;
  ASSERT_EQ(revaro_compact(file.c_str(), 0, &w.progress), ZKW_OK);
  const std::string expected_path = dir.file("fresh");
  fresh_pack(expected_path, content, block_size);
  EXPECT_TRUE(read_file(file) == read_file(expected_path));
  EXPECT_LT(disk_size(file), grown);
  EXPECT_EQ(test::header_block_size(file), block_size);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000500);
  EXPECT_EQ(st.st_mtim.tv_nsec, 424242);
  EXPECT_EQ(w.progress.total, static_cast<int32_t>(content.size()));
  EXPECT_EQ(w.done.back(), static_cast<int32_t>(content.size()));
  EXPECT_EQ(list(dir.path()), (std::vector<std::string>{"data.db", "fresh"}));

  // A compact file stays the same.
  const std::string once = read_file(file);
  ASSERT_EQ(revaro_compact(file.c_str(), ZKW_FLAG_DURABLE, nullptr), ZKW_OK);
  EXPECT_TRUE(read_file(file) == once);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, Compact,
                         testing::Values(4096, 1000, 16384, 64512));

// The free space of the file at path, through a read-only handle; -1 when
// the call fails.
int64_t free_space_of(const std::string& path, ZKW_STATUS* status) {
  int16_t h = -1;
  *status = revaro_open(&h, path.c_str(), nullptr);
  if (*status != ZKW_OK) return -1;
  int32_t bytes = -1;
  *status = revaro_free_space(h, &bytes);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  return *status == ZKW_OK ? bytes : -1;
}

TEST(FreeSpace, ComesWithRewritingAndGoesWithCompaction) {
  TempDir dir;
  const std::string file = dir.file("data");
  fresh_pack(file, text(300000), 4096);
  ZKW_STATUS status;
  EXPECT_EQ(free_space_of(file, &status), 0);
  EXPECT_EQ(status, ZKW_OK);

  // What it tells is what the compaction gives back.
  rewrite(file, text(300000), 7);
  const int64_t freed = free_space_of(file, &status);
  EXPECT_EQ(status, ZKW_OK);
  const off_t grown = disk_size(file);
  ASSERT_EQ(revaro_compact(file.c_str(), 0, nullptr), ZKW_OK);
  EXPECT_GT(freed, 4096);
  EXPECT_EQ(freed, grown - disk_size(file));
  EXPECT_EQ(free_space_of(file, &status), 0);
  EXPECT_EQ(status, ZKW_OK);

  // A record freed by a handle still open counts once its block is written
  // back, before the handle closes.
  const int16_t h = test::must_open(file, ZKW_FLAG_WRITE, 0, 64, 4096);
  std::string noise(4096, '\0');
  std::mt19937 rng(1);
  for (char& c : noise) c = static_cast<char>(rng());
  ASSERT_EQ(write_bytes(h, noise), ZKW_OK);
  ASSERT_EQ(ZKW_FLUSH(h), ZKW_OK);
  int32_t open_free = -1;
  EXPECT_EQ(revaro_free_space(h, &open_free), ZKW_OK);
  EXPECT_GT(open_free, 0);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  EXPECT_EQ(free_space_of(file, &status), open_free);
}

TEST(FreeSpace, PlainFilesBadHandlesAndDamage) {
  TempDir dir;
  const std::string plain = dir.file("plain");
  make_file(plain, "plain bytes", ZKW_PLAIN);
  ZKW_STATUS status;
  EXPECT_EQ(free_space_of(plain, &status), 0);
  EXPECT_EQ(status, ZKW_OK);

  const std::string packed = dir.file("packed");
  fresh_pack(packed, text(50000), 4096);
  const int16_t h = test::must_open(packed, 0);
  EXPECT_EQ(revaro_free_space(h, nullptr), ZKW_E_PARAM);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  int32_t bytes = -7;
  EXPECT_EQ(revaro_free_space(h, &bytes), ZKW_E_PARAM);
  EXPECT_EQ(revaro_free_space(-1, &bytes), ZKW_E_PARAM);
  EXPECT_EQ(bytes, -7);

  // Damage that would count more than the file holds is refused, and the
  // file is not changed: a free total (the store's second word, file offset
  // 8) larger than the whole store, and a block map entry (the map ends the
  // file, 6 bytes per block) claiming more bytes than its record has.
  const std::string good = read_file(packed);
  const size_t blocks = (50000 + 4095) / 4096;
  const size_t stored_at = good.size() - 6 * blocks + 4;
  struct Damage {
    size_t at;
    std::string bytes;
  };
  const Damage damages[] = {{8, std::string("\xff\xff\xff\x0f", 4)},
                            {stored_at, std::string("\x00\x10", 2)}};
  for (const Damage& d : damages) {
    std::string damaged = good;
    damaged.replace(d.at, d.bytes.size(), d.bytes);
    ASSERT_TRUE(write_file(packed, damaged));
    EXPECT_EQ(free_space_of(packed, &status), -1) << d.at;
    EXPECT_EQ(status, ZKW_E_FORMAT) << d.at;
    EXPECT_TRUE(read_file(packed) == damaged) << d.at;
  }
}

TEST(CompactRefusal, LeavesTheFileAsItWas) {
  TempDir dir;
  const std::string plain = dir.file("plain");
  const std::string damaged = dir.file("damaged");
  const std::string packed = dir.file("packed");
  const std::string missing = dir.file("none");
  make_file(plain, "plain bytes", ZKW_PLAIN);
  fresh_pack(packed, text(50000), 4096);
  std::string broken = read_file(packed);
  broken.resize(broken.size() - 7);  // the block map cut short
  ASSERT_TRUE(write_file(damaged, broken));
  const std::string before = read_file(packed);

  struct RefusalCase {
    const char* path;
    int32_t flags;
    ZKW_STATUS status;
  };
  const RefusalCase cases[] = {
      {plain.c_str(), 0, ZKW_E_PARAM},
      {damaged.c_str(), 0, ZKW_E_FORMAT},
      {packed.c_str(), ZKW_FLAG_CREATE, ZKW_E_PARAM},
      {packed.c_str(), ZKW_FLAG_WRITE, ZKW_E_PARAM},
      {packed.c_str(), 1 << 20, ZKW_E_PARAM},
      {packed.c_str(), -1, ZKW_E_PARAM},
      {missing.c_str(), 0, ZKW_E_OPEN},
      {"", 0, ZKW_E_PARAM},
      {nullptr, 0, ZKW_E_PARAM},
  };
  for (const RefusalCase& c : cases) {
    ZKW_PROGRESS progress{};
    progress.cancel = 1;
    EXPECT_EQ(revaro_compact(c.path, c.flags, &progress), c.status)
        << (c.path ? c.path : "null") << " " << c.flags;
    EXPECT_EQ(progress.cancel, 0);
  }
  EXPECT_EQ(read_file(plain), "plain bytes");
  EXPECT_TRUE(read_file(damaged) == broken);
  EXPECT_TRUE(read_file(packed) == before);
  EXPECT_EQ(list(dir.path()),
            (std::vector<std::string>{"damaged", "packed", "plain"}));
}

TEST(CompactRefusal, CancelledLeavesTheFileAsItWas) {
  TempDir dir;
  const std::string file = dir.file("f.bin");
  fresh_pack(file, text(100000), 4096);
  rewrite(file, text(100000), 3);
  const std::string before = read_file(file);
  Watcher w;
  w.cancel_at = 1;
  EXPECT_EQ(revaro_compact(file.c_str(), 0, &w.progress), ZKW_E_CANCELLED);
  EXPECT_EQ(w.done.size(), 2u);
  EXPECT_TRUE(read_file(file) == before);
  EXPECT_EQ(list(dir.path()), std::vector<std::string>{"f.bin"});
}

// Every allocation of a compaction failing in turn: each run either
// succeeds with the fresh bytes or fails with the file unchanged, nothing
// beside it and nothing leaked.
class CompactWalk : public testing::TestWithParam<int32_t> {};

TEST_P(CompactWalk, EveryFailedAllocationLeavesTheFileAsItWas) {
  const int32_t block_size = GetParam();
  TempDir dir;
  const std::string file = dir.file("f");
  const std::string fresh = dir.file("fresh");
  fresh_pack(file, text(70000), block_size);
  const std::string content = rewrite(file, text(70000), 5, 40);
  fresh_pack(fresh, content, block_size);
  const std::string before = read_file(file);
  const std::string after = read_file(fresh);
  ASSERT_TRUE(before != after);
  // Library-wide tables that live on (two compressed files open at once)
  // are made before counting starts.
  ASSERT_EQ(revaro_compact(fresh.c_str(), 0, nullptr), ZKW_OK);
  const std::vector<std::string> names = list(dir.path());
  for (long n = 1;; ++n) {
    ZKW_STATUS status;
    long live;
    {
      test::CountingMemory memory;
      memory.fail_nth(n);
      status = revaro_compact(file.c_str(), 0, nullptr);
      live = memory.live();
    }
    EXPECT_EQ(live, 0) << n;
    EXPECT_EQ(list(dir.path()), names) << n;
    if (status == ZKW_OK) {
      EXPECT_TRUE(read_file(file) == after) << n;
      break;
    }
    ASSERT_TRUE(read_file(file) == before) << n << " status " << status;
    ASSERT_LT(n, 2000);
  }
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, CompactWalk,
                         testing::Values(1000, 64512));

}  // namespace
}  // namespace revaro
