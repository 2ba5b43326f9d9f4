// Crash safety of format-2 files: a workload's recorded file changes
// replayed cut at every point (and the last write torn), and every call
// beneath the pager failed in turn; the next open must read a commit,
// whole, with every sum right.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "api/entry_support.h"
#include "pager/pager.h"
#include "revaro/revaro.h"
#include "support/recording_fs.h"
#include "support/temp_dir.h"

namespace revaro::test {
namespace {

constexpr int kSteps = 15;

int16_t open_format2(const std::string& path, uint32_t flags) {
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = flags | REVARO_FLAG_FORMAT2;
  o.file_block_size = 4096;
  o.cache_kb = 8;
  o.cache_block_size = 4096;
  int16_t h = -1;
  if (revaro_open(&h, path.c_str(), &o) != ZKW_OK) return -1;
  return h;
}

struct Recorded {
  std::vector<std::string> commits;  // commits[0]: the starting content
  std::vector<size_t> commit_ends;   // changes made when each returned
  std::string failed_commit;         // what a failed commit tried to make
  bool unknown = false;              // a step failed: content unknown
  long calls = 0;                    // calls beneath the pager
};

// Writes (past the end too, leaving holes of whole pages of blocks) and
// truncations, a commit every third step; with fs, failing its fail_nth
// call (0: none).
Recorded run(const std::string& path, const std::string& content,
             RecordingFs* fs, long fail_nth = 0, bool durable = false) {
  Recorded r;
  r.commits.push_back(content);
  r.commit_ends.push_back(0);
  std::mt19937 rng(17);
  std::string model = content;
  const int16_t h =
      open_format2(path, ZKW_FLAG_WRITE | (durable ? ZKW_FLAG_DURABLE : 0));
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
    ZKW_STATUS s;
    if (rng() % 5 == 0) {
      const size_t length = rng() % (model.size() + 3000);
      s = revaro_truncate(h, static_cast<int32_t>(length));
      if (s == ZKW_OK) model.resize(length, '\0');
    } else {
      // Now and then far past the end: a new page of the map.
      const size_t at = rng() % 4 == 0 ? model.size() + 1100000
                                       : rng() % (model.size() + 500);
      const std::string bytes = sample_bytes(1 + rng() % 7000, rng());
      s = ZKW_SEEK(h, static_cast<int32_t>(at), ZKW_SEEK_SET, nullptr);
      if (s == ZKW_OK) s = write_bytes(h, bytes);
      if (s == ZKW_OK) {
        if (model.size() < at + bytes.size()) model.resize(at + bytes.size());
        model.replace(at, bytes.size(), bytes);
      }
    }
    if (s != ZKW_OK) r.unknown = true;
    if (!r.unknown && step % 3 == 2) committed(ZKW_FLUSH(h));
  }
  committed(ZKW_CLOSE(h));
  r.calls = fs != nullptr ? fs->calls() - opened : 0;
  return r;
}

// The content the next open reads, or "" with *status not ZKW_OK.
std::string open_and_read(const std::string& path, ZKW_STATUS* status) {
  const int16_t h = open_format2(path, 0);
  if (h == -1) {
    *status = ZKW_E_OPEN;
    return "";
  }
  std::string content = read_all(h, status);
  const ZKW_STATUS closed = ZKW_CLOSE(h);
  if (*status == ZKW_OK) *status = closed;
  return content;
}

std::string set_up(const std::string& path) {
  const std::string content = sample_bytes(30000, 3);
  const int16_t h = open_format2(path, ZKW_FLAG_CREATE);
  EXPECT_EQ(write_bytes(h, content), ZKW_OK);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  return content;
}

// Without and with durable commits; with them a power loss may also lose
// any of the changes not yet synced.
class Format2Crash : public ::testing::TestWithParam<bool> {};

TEST_P(Format2Crash, EveryCutOfTheChangesOpensAtACommit) {
  const bool durable = GetParam();
  const TempDir dir;
  const std::string path = dir.file("f.zkw");
  const std::string journal = path + PAGER_JOURNAL_SUFFIX;
  const std::string content = set_up(path);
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
      });
  ASSERT_GE(states, 0);
  std::printf("[ crash ] format 2%s: %zu changes, %ld states\n",
              durable ? ", durable" : "", changes.size(), states);
}

INSTANTIATE_TEST_SUITE_P(Commits, Format2Crash, ::testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "durable" : "plain");
                         });

TEST(Format2Faults, EveryFailedCallLeavesTheLastCommit) {
  const TempDir dir;
  const std::string path = dir.file("f.zkw");
  const std::string content = set_up(path);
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
    if (r.unknown) continue;
    EXPECT_TRUE(seen == r.commits.back() || seen == r.failed_commit)
        << "call " << n << " of " << calls;
  }
}

}  // namespace
}  // namespace revaro::test
