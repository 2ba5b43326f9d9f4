// Commits that give space back, in both formats: a compressed file
// rewritten in place through revaro_open stays near the size of a fresh
// pack of its content and sound after every commit; a crash or a failing
// call anywhere in a commit that moves blocks leaves the last commit or the
// next; and REVARO_FLAG_NO_COMPACTING leaves the space where it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "api/entry_support.h"
#include "pager/pager.h"
#include "revaro/revaro.h"
#include "support/recording_fs.h"
#include "support/temp_dir.h"
#include "support/test_memory.h"

namespace revaro::test {
namespace {

// A file is created without checksums unless flags ask for them.
int16_t open_with(const std::string& path, uint32_t flags, int32_t block_size) {
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = (flags & ZKW_FLAG_CHECKSUMS) != 0
                ? flags
                : flags | REVARO_FLAG_NO_CHECKSUMS;
  o.file_block_size = block_size;
  o.cache_kb = 16;
  o.cache_block_size = 4096;
  int16_t h = -1;
  if (revaro_open(&h, path.c_str(), &o) != ZKW_OK) return -1;
  return h;
}

off_t size_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Bytes that do not compress, varied by seed.
std::string noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// A piece for overwrite i: text or noise, so that blocks shrink and grow.
std::string piece(std::mt19937& rng, size_t n) {
  return rng() % 2 == 0 ? sample_bytes(n, rng()) : noise(n, rng());
}

// Overwrites count pieces of piece_size at random places of h's content
// (model), committing every commit_every.
void rewrite(int16_t h, std::string& model, int count, size_t piece_size,
             int commit_every, uint32_t seed,
             const std::string& checked_path = "") {
  std::mt19937 rng(seed);
  for (int i = 0; i < count; ++i) {
    const size_t at = rng() % (model.size() - piece_size);
    const std::string bytes = piece(rng, piece_size);
    ASSERT_EQ(ZKW_SEEK(h, static_cast<int32_t>(at), ZKW_SEEK_SET, nullptr),
              ZKW_OK);
    ASSERT_EQ(write_bytes(h, bytes), ZKW_OK);
    model.replace(at, bytes.size(), bytes);
    if ((i + 1) % commit_every == 0) {
      ASSERT_EQ(ZKW_FLUSH(h), ZKW_OK);
      if (!checked_path.empty()) {
        ASSERT_EQ(revaro_check(checked_path.c_str(), 0, nullptr, nullptr),
                  ZKW_OK)
            << "after overwrite " << i;
      }
    }
  }
}

// A compressed file of content at path, as a fresh pack makes it (format
// 2 with REVARO_FLAG_FORMAT2 in format): its size.
off_t fresh_pack(const std::string& path, const std::string& content,
                 int16_t block_size, uint32_t format) {
  const int16_t h = open_with(path, ZKW_FLAG_CREATE | format, block_size);
  EXPECT_EQ(write_bytes(h, content), ZKW_OK);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  return size_of(path);
}

struct ShrinkCase {
  const char* name;
  int16_t block_size;
  uint32_t format;  // 0, or REVARO_FLAG_FORMAT2
};

class SpaceBack : public testing::TestWithParam<ShrinkCase> {};

// A file grown by rewrites through a handle that gives no space back, then
// rewritten on through one that does: it shrinks back towards a fresh pack
// of its content, sound at every commit.
TEST_P(SpaceBack, ARewrittenFileShrinksBackTowardsAFreshPack) {
  const ShrinkCase& c = GetParam();
  const TempDir dir;
  const std::string path = dir.file("f");
  std::string model = sample_bytes(2048 * 1024, 7);
  const int16_t created =
      open_with(path, ZKW_FLAG_CREATE | c.format, c.block_size);
  ASSERT_NE(created, -1);
  ASSERT_EQ(write_bytes(created, model), ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(created), ZKW_OK);
  double ratios[2] = {0, 0};
  for (const bool compacting : {false, true}) {
    const int16_t h = open_with(
        path, ZKW_FLAG_WRITE | (compacting ? 0 : REVARO_FLAG_NO_COMPACTING),
        c.block_size);
    ASSERT_NE(h, -1);
    rewrite(h, model, compacting ? 1800 : 1200, 4096, 20, compacting ? 4 : 3,
            compacting ? path : "");
    ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
    EXPECT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), ZKW_OK);
    const int16_t reader = open_with(path, 0, c.block_size);
    ZKW_STATUS status = ZKW_E_READ;
    EXPECT_TRUE(read_all(reader, &status) == model);
    EXPECT_EQ(status, ZKW_OK);
    EXPECT_EQ(ZKW_CLOSE(reader), ZKW_OK);
    const off_t fresh =
        fresh_pack(dir.file("fresh"), model, c.block_size, c.format);
    ratios[compacting ? 1 : 0] =
        static_cast<double>(size_of(path)) / static_cast<double>(fresh);
  }
  std::printf("[ space ] %s: %.3fx a fresh pack grown, %.3fx given back\n",
              c.name, ratios[0], ratios[1]);
  EXPECT_GT(ratios[0], 1.2);
  EXPECT_LT(ratios[1], ratios[0] - 0.05);
  EXPECT_LT(ratios[1], 1.25);
}

INSTANTIATE_TEST_SUITE_P(Blocks, SpaceBack,
                         testing::Values(
                             ShrinkCase{"b4096", 4096, 0},
                             ShrinkCase{"b16384", 16384, 0},
                             ShrinkCase{"format2b4096", 4096,
                                        REVARO_FLAG_FORMAT2},
                             ShrinkCase{"format2b16384", 16384,
                                        REVARO_FLAG_FORMAT2}),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// Crash safety of commits that move blocks.
constexpr int16_t kBlock = 4096;
constexpr int kSteps = 12;
// Bytes of the content the crash workload starts from and rewrites, and
// the length it truncates the file to at the end.
constexpr size_t kFirst = 160 * 1024;
constexpr int32_t kTruncated = 96 * 1024;

int32_t free_space(const std::string& path) {
  const int16_t h = open_with(path, 0, kBlock);
  int32_t bytes = -1;
  EXPECT_EQ(revaro_free_space(h, &bytes), ZKW_OK);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  return bytes;
}

// A file of format (0, REVARO_FLAG_FORMAT2, or ZKW_FLAG_CHECKSUMS for format
// 1 with checksums) left with much free space by
// rewrites that gave none back: its content.
std::string set_up(const std::string& path, uint32_t format) {
  std::string model = sample_bytes(kFirst, 2);
  const int16_t h = open_with(
      path, ZKW_FLAG_CREATE | REVARO_FLAG_NO_COMPACTING | format, kBlock);
  EXPECT_EQ(write_bytes(h, model), ZKW_OK);
  EXPECT_EQ(ZKW_FLUSH(h), ZKW_OK);
  rewrite(h, model, 100, 3000, 10, 9);
  if ((format & REVARO_FLAG_FORMAT2) != 0) {
    // A second leaf and a new top page of the map, stored last: the moves
    // take map pages down too.
    const std::string far = sample_bytes(3000, 5);
    const size_t at = 1536 * 1024;
    EXPECT_EQ(ZKW_SEEK(h, static_cast<int32_t>(at), ZKW_SEEK_SET, nullptr),
              ZKW_OK);
    EXPECT_EQ(write_bytes(h, far), ZKW_OK);
    model.resize(at);
    model += far;
  }
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  return model;
}

struct Recorded {
  std::vector<std::string> commits;  // commits[0]: the starting content
  std::vector<size_t> commit_ends;   // changes made when each returned
  std::string failed_commit;         // what a failed commit tried to make
  bool unknown = false;              // a step failed: content unknown
  long calls = 0;                    // calls beneath the pager
};

// Overwrites that shrink blocks, a commit every third step, then with
// truncating a commit of a truncation alone, through a handle giving space
// back; with fs, failing its fail_nth call (0: none).
Recorded run(const std::string& path, const std::string& content,
             RecordingFs* fs, long fail_nth = 0, bool durable = false,
             bool truncating = true) {
  Recorded r;
  r.commits.push_back(content);
  r.commit_ends.push_back(0);
  std::mt19937 rng(21);
  std::string model = content;
  const int16_t h =
      open_with(path, ZKW_FLAG_WRITE | (durable ? ZKW_FLAG_DURABLE : 0), kBlock);
  if (h == -1) return r;
  if (fs != nullptr) fs->fail_nth(fail_nth);
  const long opened = fs != nullptr ? fs->calls() : 0;
  auto committed = [&](ZKW_STATUS s) {
    if (s == ZKW_OK) {
      r.commits.push_back(model);
      r.commit_ends.push_back(fs != nullptr ? fs->changes().size() : 0);
    } else if (r.failed_commit.empty()) {
      r.failed_commit = model;
    }
  };
  for (int step = 0; step < kSteps && !r.unknown; ++step) {
    // Within the first content, past which a format-2 file holds one piece.
    const size_t at = rng() % (kFirst - 24576);
    const std::string bytes = sample_bytes(16384 + rng() % 8192, rng());
    ZKW_STATUS s = ZKW_SEEK(h, static_cast<int32_t>(at), ZKW_SEEK_SET, nullptr);
    if (s == ZKW_OK) s = write_bytes(h, bytes);
    if (s == ZKW_OK) model.replace(at, bytes.size(), bytes);
    if (s != ZKW_OK) r.unknown = true;
    if (!r.unknown && step % 3 == 2) committed(ZKW_FLUSH(h));
  }
  // A commit of nothing but a truncation: what it releases pays for moves.
  if (truncating && !r.unknown) {
    const ZKW_STATUS s = revaro_truncate(h, kTruncated);
    if (s == ZKW_OK) model.resize(kTruncated);
    if (s != ZKW_OK) r.unknown = true;
    if (!r.unknown) committed(ZKW_FLUSH(h));
  }
  committed(ZKW_CLOSE(h));
  r.calls = fs != nullptr ? fs->calls() - opened : 0;
  return r;
}

// The content the next open reads, or "" with *status not ZKW_OK.
std::string open_and_read(const std::string& path, ZKW_STATUS* status) {
  const int16_t h = open_with(path, 0, kBlock);
  if (h == -1) {
    *status = ZKW_E_OPEN;
    return "";
  }
  std::string content = read_all(h, status);
  const ZKW_STATUS closed = ZKW_CLOSE(h);
  if (*status == ZKW_OK) *status = closed;
  return content;
}

// Each test of crashes and failures runs on both formats, and on format 1
// with checksums, whose record moves too.
constexpr uint32_t kFormats[] = {0, REVARO_FLAG_FORMAT2, ZKW_FLAG_CHECKSUMS};

std::string format_name(uint32_t format) {
  return format == 0                      ? "format1"
         : format == REVARO_FLAG_FORMAT2 ? "format2"
                                          : "format1checksums";
}

class SpaceBackCrash : public testing::TestWithParam<uint32_t> {};

TEST_P(SpaceBackCrash, TheWorkloadMovesBlocks) {
  const TempDir dir;
  const std::string path = dir.file("f");
  const std::string content = set_up(path, GetParam());
  const int32_t before = free_space(path);
  const off_t length = size_of(path);
  const Recorded r = run(path, content, nullptr, 0, false, false);
  ASSERT_FALSE(r.unknown);
  EXPECT_LT(free_space(path), before);
  EXPECT_LT(size_of(path), length);
  EXPECT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), ZKW_OK);
}

// A file left with much free space by rewrites that gave none back, cut
// to a part of its length by a commit of nothing else: the bytes released
// pay for moves into the holes below that hold them, where the cut alone
// leaves the file as large as it was.
TEST_P(SpaceBackCrash, ATruncationAloneMovesBlocksDown) {
  const TempDir dir;
  double ratios[2] = {0, 0};
  for (const bool compacting : {false, true}) {
    const std::string path = dir.file(compacting ? "on" : "off");
    std::string content = set_up(path, GetParam());
    const int16_t h = open_with(
        path, ZKW_FLAG_WRITE | (compacting ? 0 : REVARO_FLAG_NO_COMPACTING),
        kBlock);
    ASSERT_NE(h, -1);
    ASSERT_EQ(revaro_truncate(h, kTruncated), ZKW_OK);
    ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
    EXPECT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), ZKW_OK);
    content.resize(kTruncated);
    ZKW_STATUS status = ZKW_E_READ;
    EXPECT_TRUE(open_and_read(path, &status) == content);
    EXPECT_EQ(status, ZKW_OK);
    const off_t fresh = fresh_pack(dir.file("fresh"), content, kBlock,
                                   GetParam());
    ratios[compacting ? 1 : 0] =
        static_cast<double>(size_of(path)) / static_cast<double>(fresh);
  }
  std::printf("[ space ] %s truncated: %.3fx a fresh pack kept, %.3fx moved\n",
              format_name(GetParam()).c_str(), ratios[0], ratios[1]);
  EXPECT_GT(ratios[0], 2.0);
  EXPECT_LT(ratios[1], ratios[0] * 0.85);
}

INSTANTIATE_TEST_SUITE_P(Formats, SpaceBackCrash, testing::ValuesIn(kFormats),
                         [](const auto& info) {
                           return format_name(info.param);
                         });

// Without and with durable commits; with them a power loss may also lose
// any of the changes not yet synced.
class SpaceBackCuts
    : public testing::TestWithParam<std::tuple<bool, uint32_t>> {};

TEST_P(SpaceBackCuts, EveryCutOfTheChangesOpensAtACommit) {
  const bool durable = std::get<0>(GetParam());
  const TempDir dir;
  const std::string path = dir.file("f");
  const std::string journal = path + PAGER_JOURNAL_SUFFIX;
  const std::string content = set_up(path, std::get<1>(GetParam()));
  const std::string start = read_file(path);
  RecordingFs fs;
  const Recorded r = run(path, content, &fs, 0, durable);
  ASSERT_FALSE(r.unknown);
  const std::vector<FsChange> changes = fs.changes();
  const long states = replay_every_cut(
      changes, durable, dir.path(), path, journal, start,
      [&](size_t cut, const CrashState& crash) {
        const size_t commit = commit_kept_at(r.commit_ends, cut);
        ZKW_STATUS status = ZKW_OK;
        const std::string seen = open_and_read(path, &status);
        ASSERT_EQ(status, ZKW_OK) << "cut " << cut << " torn " << crash.torn;
        const bool last = seen == r.commits[commit];
        const bool next =
            commit + 1 < r.commits.size() && seen == r.commits[commit + 1];
        EXPECT_TRUE(last || next) << "cut " << cut << " torn " << crash.torn;
        EXPECT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), ZKW_OK)
            << "cut " << cut << " torn " << crash.torn;
      });
  ASSERT_GE(states, 0);
  std::printf("[ crash ] moving blocks, %s%s: %zu changes, %ld states\n",
              format_name(std::get<1>(GetParam())).c_str(),
              durable ? ", durable" : "", changes.size(), states);
}

INSTANTIATE_TEST_SUITE_P(
    Commits, SpaceBackCuts,
    testing::Combine(testing::Bool(), testing::ValuesIn(kFormats)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) ? "durable" : "plain") +
             format_name(std::get<1>(info.param));
    });

class SpaceBackFaults : public testing::TestWithParam<uint32_t> {};

TEST_P(SpaceBackFaults, EveryFailedCallLeavesTheLastCommit) {
  const TempDir dir;
  const std::string path = dir.file("f");
  const std::string content = set_up(path, GetParam());
  const std::string start = read_file(path);
  long calls = 0;
  {
    RecordingFs fs;
    calls = run(path, content, &fs).calls;
  }
  ASSERT_GT(calls, 0);
  for (long n = 1; n <= calls; ++n) {
    ASSERT_TRUE(overwrite_in_place(path, start));
    std::remove((path + PAGER_JOURNAL_SUFFIX).c_str());
    Recorded r;
    {
      RecordingFs fs;
      r = run(path, content, &fs, n);
    }
    ZKW_STATUS status = ZKW_OK;
    const std::string seen = open_and_read(path, &status);
    ASSERT_EQ(status, ZKW_OK) << "call " << n;
    EXPECT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), ZKW_OK)
        << "call " << n;
    if (r.unknown) continue;
    EXPECT_TRUE(seen == r.commits.back() || seen == r.failed_commit)
        << "call " << n << " of " << calls;
  }
}

TEST_P(SpaceBackFaults, EveryFailedAllocationLeavesACommit) {
  const TempDir dir;
  const std::string path = dir.file("f");
  const std::string content = set_up(path, GetParam());
  const std::string start = read_file(path);
  run(path, content, nullptr);  // buffers that live on are made first
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 5000) << "the workload never ran to its end";
    ASSERT_TRUE(overwrite_in_place(path, start));
    std::remove((path + PAGER_JOURNAL_SUFFIX).c_str());
    Recorded r;
    bool finished = false;
    {
      CountingMemory memory;
      memory.fail_nth(n);
      r = run(path, content, nullptr);
      finished = memory.calls() < n;
      EXPECT_EQ(memory.live(), 0) << "allocation " << n;
    }
    ZKW_STATUS status = ZKW_OK;
    const std::string seen = open_and_read(path, &status);
    ASSERT_EQ(status, ZKW_OK) << "allocation " << n;
    EXPECT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), ZKW_OK)
        << "allocation " << n;
    bool at_a_commit = seen == r.failed_commit;
    for (const std::string& c : r.commits) at_a_commit |= seen == c;
    EXPECT_TRUE(at_a_commit || r.unknown) << "allocation " << n;
    if (finished) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, SpaceBackFaults, testing::ValuesIn(kFormats),
                         [](const auto& info) {
                           return format_name(info.param);
                         });

}  // namespace
}  // namespace revaro::test
