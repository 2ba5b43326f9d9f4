// The map pages a format-2 handle keeps: with a cache of a few pages, so
// that pages are given up and read again, runs of overwrites, cuts,
// commits (whose compaction moves pages to lower records) and reopens
// read back what a model holds, through the writer and a reader beside
// it; a damaged page is refused when first read; and a handle over a map
// far larger than the cache holds no more than the cache's bound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "codec/codec.h"
#include "compressed/cf.h"
#include "compressed/cf2.h"
#include "compressed/cf2_file.h"
#include "compressed/cf2_map.h"
#include "compressed/cf2_map_cache.h"
#include "support/temp_dir.h"
#include "support/test_memory.h"

namespace revaro {
namespace {

using test::TempDir;

constexpr int64_t kBlock = 4096;

class Cf2MapCache : public ::testing::Test {
 protected:
  void SetUp() override {
    cf_configure(0, block_compress, block_decompress);
    cf2_configure(kBlock);
    cf_set_compacting(true);
    cf2_cache_configure(8);
  }
  void TearDown() override { cf2_cache_configure(0); }

  int16_t open(uint16_t mode) {
    return cf2_open(path_.c_str(), mode,
                    mode == MODE_CREATE_FILE ? PERM_CREATE_FILE : 0);
  }

  bool put(int16_t h, int64_t at, const std::string& bytes) {
    return cf2_seek_wide(h, at, DEVICE_SEEK_SET) == at &&
           cf2_write_wide(h, bytes.data(),
                          static_cast<uint32_t>(bytes.size())) ==
               static_cast<int64_t>(bytes.size());
  }

  std::string get(int16_t h, int64_t at, size_t count) {
    std::string out(count, '?');
    if (cf2_seek_wide(h, at, DEVICE_SEEK_SET) != at) return "seek failed";
    const int64_t got =
        cf2_read_wide(h, out.data(), static_cast<uint32_t>(count));
    if (got < 0) return "read failed";
    out.resize(static_cast<size_t>(got));
    return out;
  }

  // The record of the leaf page over block n, as handle h holds it.
  uint64_t leaf_record(int16_t h, uint64_t n) {
    CF2_ENTRY entry;
    if (cf2_get_entry(cf2_file(h), n, &entry) != 0) return 0;
    return cf2_file(h)->pages[1].record;
  }

  // Writes byte over the byte at offset of the file, beneath the library.
  void damage(uint64_t offset, char byte) {
    const int fd = ::open(path_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(offset)), 1);
    ::close(fd);
  }

  TempDir dir_;
  std::string path_ = dir_.file("f.zkw");
};

// The content as written: the blocks holding a byte other than zero, by
// number, and the length.
struct Model {
  std::map<int64_t, std::string> blocks;
  int64_t length = 0;

  void write(int64_t at, const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const int64_t x = at + static_cast<int64_t>(i);
      std::string& b = blocks[x / kBlock];
      if (b.empty()) b.assign(kBlock, '\0');
      b[static_cast<size_t>(x % kBlock)] = bytes[i];
    }
    length = std::max(length, at + static_cast<int64_t>(bytes.size()));
  }
  void truncate(int64_t to) {
    blocks.erase(blocks.lower_bound((to + kBlock - 1) / kBlock), blocks.end());
    const auto last = blocks.find(to / kBlock);
    if (last != blocks.end()) {
      std::fill(last->second.begin() + to % kBlock, last->second.end(), '\0');
    }
    length = to;
  }
  std::string read(int64_t at, size_t count) const {
    std::string out;
    for (int64_t x = at; x < length && out.size() < count; ++x) {
      const auto it = blocks.find(x / kBlock);
      out += it == blocks.end() ? '\0'
                                : it->second[static_cast<size_t>(x % kBlock)];
    }
    return out;
  }
};

struct Script {
  const char* name;
  uint32_t seed;
  int64_t span_blocks;  // where writes land: three levels past 65,536
  int truncate_in;      // one step in this many cuts (0: none)
  int commit_every;     // steps between commits
  int reopen_every;     // commits between reopens (0: none)
};

const Script kScripts[] = {
    {"overwrites over two levels", 1, 4000, 0, 7, 0},
    {"overwrites and cuts over two levels", 2, 3000, 6, 5, 3},
    {"cuts and growth over three levels", 3, 1 << 17, 5, 9, 2},
    {"dense rewrites, every commit compacting", 4, 1200, 4, 2, 4},
};

// Each script writes, cuts and commits through one writer while a reader
// follows the commits; the writer and the reader read back the model
// after every commit, at every stored place and at random ones.
TEST_F(Cf2MapCache, ScriptsReadBackTheModelWithPagesGivenUp) {
  for (const Script& script : kScripts) {
    SCOPED_TRACE(script.name);
    std::mt19937_64 random(script.seed);
    Model model;
    ::unlink(path_.c_str());
    int16_t w = open(MODE_CREATE_FILE);
    ASSERT_GE(w, 0);
    ASSERT_EQ(cf2_flush(w), 0);
    int16_t r = open(MODE_OPEN_READ);
    ASSERT_GE(r, 0);
    // Each look ends the reader's hold on commits, as a library call's end.
    cf2_follow(r, FOLLOW_LOOK, nullptr);
    Model seen;
    const auto place = [&] {
      return static_cast<int64_t>(random() %
                                  static_cast<uint64_t>(script.span_blocks)) *
                 kBlock +
             static_cast<int64_t>(random() % kBlock);
    };
    const auto check = [&](int16_t h, const Model& m) {
      for (int i = 0; i < 40; ++i) {
        const int64_t at = std::min(place(), m.length);
        ASSERT_EQ(get(h, at, 3000), m.read(at, 3000)) << at;
      }
      for (const auto& [n, bytes] : m.blocks) {
        const int64_t at = std::min(n * kBlock + 50, m.length);
        ASSERT_EQ(get(h, at, 100), m.read(at, 100)) << n;
      }
    };
    int commits = 0;
    for (int step = 0; step < 200; ++step) {
      SCOPED_TRACE(step);
      if (script.truncate_in != 0 &&
          random() % static_cast<uint64_t>(script.truncate_in) == 0) {
        const int64_t to = model.length == 0
                               ? 0
                               : static_cast<int64_t>(
                                     random() %
                                     static_cast<uint64_t>(model.length));
        ASSERT_EQ(cf2_truncate_wide(w, to), 0);
        model.truncate(to);
      } else {
        const int64_t at = place();
        std::string s(1 + random() % 6000, '\0');
        const char base = static_cast<char>('a' + random() % 20);
        for (char& c : s) c = static_cast<char>(base + random() % 3);
        ASSERT_TRUE(put(w, at, s));
        model.write(at, s);
      }
      // The writer's own reads go through the pages it changed.
      const int64_t at = std::min(place(), model.length);
      ASSERT_EQ(get(w, at, 2000), model.read(at, 2000)) << at;
      if (step % script.commit_every != script.commit_every - 1) continue;
      ASSERT_EQ(cf2_flush(w), 0);
      ++commits;
      seen = model;
      ASSERT_GE(cf2_follow(r, 0, nullptr), 0);
      check(r, seen);
      cf2_follow(r, FOLLOW_LOOK, nullptr);
      check(w, model);
      if (script.reopen_every != 0 && commits % script.reopen_every == 0) {
        ASSERT_EQ(cf2_close(w), 0);
        w = open(MODE_OPEN_WRITE);
        ASSERT_GE(w, 0);
        check(w, model);
      }
    }
    ASSERT_EQ(cf2_close(w), 0);
    ASSERT_EQ(cf2_close(r), 0);
    const int16_t h = open(MODE_OPEN_READ);
    ASSERT_GE(h, 0);
    check(h, model);
    ASSERT_EQ(cf2_close(h), 0);
  }
}

// A leaf damaged on disk is refused when first read, and again after,
// while the blocks under other leaves read; a leaf damaged after a handle
// checked and kept it reads on through that handle.
TEST_F(Cf2MapCache, ADamagedPageIsRefusedWhenFirstRead) {
  int16_t h = open(MODE_CREATE_FILE);
  ASSERT_GE(h, 0);
  for (int64_t n = 0; n < 600; n += 3) {
    ASSERT_TRUE(put(h, n * kBlock, "block " + std::to_string(n)));
  }
  ASSERT_EQ(cf2_close(h), 0);
  h = open(MODE_OPEN_READ);
  const uint64_t leaf = leaf_record(h, 300);
  ASSERT_NE(leaf, 0u);
  ASSERT_EQ(cf2_close(h), 0);

  cf2_cache_configure(0);
  const int16_t warm = open(MODE_OPEN_READ);
  ASSERT_GE(warm, 0);
  for (int64_t n = 0; n < 600; n += 3) {
    const std::string mark = "block " + std::to_string(n);
    ASSERT_EQ(get(warm, n * kBlock, mark.size()), mark);
  }
  ASSERT_EQ(get(warm, 0, 7), "block 0");  // the path leaves leaf 1
  damage(leaf + 100, '\x5a');

  h = open(MODE_OPEN_READ);
  ASSERT_GE(h, 0);
  EXPECT_EQ(get(h, 0, 7), "block 0");
  EXPECT_EQ(get(h, 300 * kBlock, 9), "read failed");
  EXPECT_EQ(get(h, 0, 7), "block 0");
  EXPECT_EQ(get(h, 303 * kBlock, 9), "read failed");
  ASSERT_EQ(cf2_close(h), 0);

  EXPECT_EQ(get(warm, 300 * kBlock, 9), "block 300");
  ASSERT_EQ(cf2_close(warm), 0);
}

// One block under each of 2,000 leaves (three levels of pages, 8 MiB of
// them): a handle reading them all, twice, keeps at most the full cache of
// pages beside its buffers.
TEST_F(Cf2MapCache, HandleMemoryStaysWithinTheCacheAtALargeMap) {
  cf2_cache_configure(0);
  constexpr int64_t kLeaves = 2000;
  int16_t h = open(MODE_CREATE_FILE);
  ASSERT_GE(h, 0);
  for (int64_t i = 0; i < kLeaves; ++i) {
    ASSERT_TRUE(put(h, i * CF2_PAGE_ENTRIES * kBlock, "leaf" + std::to_string(i)));
  }
  ASSERT_EQ(cf2_close(h), 0);

  test::CountingMemory memory;
  const long before = memory.live_bytes();
  h = open(MODE_OPEN_READ);
  ASSERT_GE(h, 0);
  const long opened = memory.live_bytes();
  long most = opened;
  for (int pass = 0; pass < 2; ++pass) {
    for (int64_t i = 0; i < kLeaves; ++i) {
      const std::string want = "leaf" + std::to_string(i);
      ASSERT_EQ(get(h, i * CF2_PAGE_ENTRIES * kBlock, want.size()), want);
      most = std::max(most, memory.live_bytes());
    }
  }
  const long bound = long{4} << 20;
  EXPECT_LE(most - opened, bound);
  EXPECT_LE(cf2_cache_bytes(&cf2_file(h)->map_cache), bound);
  // The cache filled: the map is four times its size.
  EXPECT_GE(cf2_cache_bytes(&cf2_file(h)->map_cache),
            CF2_CACHE_PAGES * CF2_PAGE_BYTES);
  EXPECT_LE(cf2_handle_bytes(h), static_cast<uint32_t>(bound + (256 << 10)));
  ASSERT_EQ(cf2_close(h), 0);
  EXPECT_EQ(memory.live_bytes(), before);
}

}  // namespace
}  // namespace revaro
