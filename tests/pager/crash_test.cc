// Crash safety through the exported functions: a workload's recorded file
// changes replayed cut at every point (torn, and with unsynced changes
// lost when durable), every call beneath the pager failed in turn, and a
// writer killed with SIGKILL; the next open must see a commit, whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "api/entry_support.h"
#include "pager/journal.h"
#include "pager/pager.h"
#include "revaro/revaro.h"
#include "support/print_fields.h"
#include "support/recording_fs.h"
#include "support/temp_dir.h"

namespace revaro::test {
namespace {

struct Workload {
  const char* name;
  int16_t compression;
  int16_t block_size;
  bool durable;
  int steps;
  int16_t cache_kb = 8;
  bool checksums = false;  // created with block checksums
};

void PrintTo(const Workload& w, std::ostream* os) {
  print_fields(os, "name", w.name, "compression", w.compression, "block_size",
               w.block_size, "durable", w.durable, "steps", w.steps,
               "cache_kb", w.cache_kb);
}

const Workload kWorkloads[] = {
    {"plain512", ZKW_PLAIN, 512, false, 24},
    {"plain4096", ZKW_PLAIN, 4096, false, 24},
    {"plain4096durable", ZKW_PLAIN, 4096, true, 18},
    {"compressed512", ZKW_COMPRESSED, 512, false, 24},
    {"compressed4096", ZKW_COMPRESSED, 4096, false, 24},
    {"compressed16384", ZKW_COMPRESSED, 16384, false, 18, 32},
    {"compressed4096durable", ZKW_COMPRESSED, 4096, true, 18},
    {"compressed4096checksums", ZKW_COMPRESSED, 4096, false, 24, 8, true},
};

std::string journal_of(const std::string& path) {
  return path + PAGER_JOURNAL_SUFFIX;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The workload's run: what each commit left, and how many recorded changes
// had been made when it returned.
struct Recorded {
  std::string start;                 // the file's bytes before the run
  std::vector<std::string> commits;  // commits[0] is the starting content
  std::vector<size_t> commit_ends;   // changes made when each returned
  std::string failed_commit;         // content a failed flush tried to commit
  bool unknown = false;              // a write failed twice: content unknown
  long calls = 0;                    // calls beneath the pager after the open
};

int16_t open_flags(const Workload& w) {
  return static_cast<int16_t>(ZKW_FLAG_WRITE | (w.durable ? ZKW_FLAG_DURABLE : 0));
}

// Creates path with the workload's starting content.
std::string set_up(const Workload& w, const std::string& path) {
  const std::string content = sample_bytes(30000, 3);
  const int16_t flags = static_cast<int16_t>(
      ZKW_FLAG_CREATE | (w.checksums ? ZKW_FLAG_CHECKSUMS : 0));
  const int16_t h =
      must_open(path, flags, w.compression, w.cache_kb, w.block_size);
  EXPECT_EQ(write_bytes(h, content), ZKW_OK);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  return content;
}

// One write of the workload at a random place (past the end too), or a
// change of the length, through
// handle h (none when -1), tried twice (a failing call is transient),
// applied to the model once it succeeded.
ZKW_STATUS write_step(int16_t h, std::mt19937& rng, std::string* model) {
  if (rng() % 6 == 0) {
    // Now and then a cut, or a growth, of the length instead.
    const size_t length = rng() % (model->size() + 3000);
    ZKW_STATUS s = ZKW_E_OTHER;
    for (int attempt = 0; attempt < 2 && s != ZKW_OK && h != -1; ++attempt) {
      s = revaro_truncate(h, static_cast<int32_t>(length));
    }
    if (h != -1 && s != ZKW_OK) return s;
    model->resize(length, '\0');
    return ZKW_OK;
  }
  const size_t at = rng() % (model->size() + 500);
  const size_t length = 1 + rng() % 7000;
  const std::string bytes = sample_bytes(length, rng());
  if (h != -1) {
    ZKW_STATUS s = ZKW_E_OTHER;
    for (int attempt = 0; attempt < 2 && s != ZKW_OK; ++attempt) {
      s = ZKW_SEEK(h, static_cast<int32_t>(at), ZKW_SEEK_SET, nullptr);
      if (s == ZKW_OK) s = write_bytes(h, bytes);
    }
    if (s != ZKW_OK) return s;
  }
  if (model->size() < at + length) model->resize(at + length, '\0');
  model->replace(at, length, bytes);
  return ZKW_OK;
}

// Runs writes and flushes on path, recording through fs (may be null) and
// failing its fail_nth call after the open (0: none); statuses are not
// checked. Every flush or close that returns ZKW_OK is noted as a commit.
// (How an open treats failures while it classifies the file is another
// matter, walked with classification itself.)
Recorded run(const Workload& w, const std::string& path,
             const std::string& content, RecordingFs* fs, uint32_t seed,
             long fail_nth = 0) {
  Recorded r;
  r.commits.push_back(content);
  r.commit_ends.push_back(0);
  std::mt19937 rng(seed);
  std::string model = content;
  auto committed = [&](ZKW_STATUS s) {
    if (s == ZKW_OK) {
      r.commits.push_back(model);
      r.commit_ends.push_back(fs != nullptr ? fs->changes().size() : 0);
    } else if (r.failed_commit.empty()) {
      r.failed_commit = model;
    }
  };
  int16_t h = -1;
  if (ZKW_OPEN(&h, path.c_str(), open_flags(w), 0, w.cache_kb, w.block_size) !=
      ZKW_OK)
    return r;
  if (fs != nullptr) fs->fail_nth(fail_nth);
  const long opened = fs != nullptr ? fs->calls() : 0;
  for (int step = 0; step < w.steps; ++step) {
    if (write_step(h, rng, &model) != ZKW_OK) {
      r.unknown = true;
      break;
    }
    if (step % 3 == 2) committed(ZKW_FLUSH(h));
  }
  committed(ZKW_CLOSE(h));
  r.calls = fs != nullptr ? fs->calls() - opened : 0;
  return r;
}

// What the next open sees: the content, or why there is none.
struct Seen {
  ZKW_STATUS status;
  std::string content;
  int32_t checksums;  // REVARO_CHECKSUMS_* of the file as opened
};

Seen open_and_read(const std::string& path, int16_t flags = 0) {
  Seen seen{ZKW_OK, {}, REVARO_CHECKSUMS_NONE};
  int16_t h = -1;
  seen.status = ZKW_OPEN(&h, path.c_str(), flags, 0, 8, 512);
  if (seen.status != ZKW_OK) return seen;
  seen.content = read_all(h, &seen.status);
  if (seen.status == ZKW_OK) seen.status = revaro_checksums(h, &seen.checksums);
  const ZKW_STATUS closed = ZKW_CLOSE(h);
  if (seen.status == ZKW_OK) seen.status = closed;
  return seen;
}

// Every cut of the changes the workload's run on path (in dir) makes (and
// the last one torn; with durability, random sets of the unsynced ones
// lost) opens without a refusal and reads the last commit, or the one in
// progress; the journal is named journal.
void expect_every_cut_at_a_commit(const Workload& w, const TempDir& dir,
                                  const std::string& path,
                                  const std::string& journal) {
  const std::string content = set_up(w, path);
  const std::string start = read_file(path);
  RecordingFs fs;
  const Recorded r = run(w, path, content, &fs, 11);
  ASSERT_EQ(r.commits.size(), static_cast<size_t>(w.steps / 3 + 2));
  const std::vector<FsChange> changes = fs.changes();
  size_t journal_writes = 0;
  for (const FsChange& c : changes) {
    if (c.path == journal && c.kind == FsChange::kWrite) ++journal_writes;
  }
  ASSERT_GT(journal_writes, 0u) << "the run keeps a journal";
  long refusals = 0, wrong = 0;
  const long states = replay_every_cut(
      changes, w.durable, dir.path(), path, journal, start,
      [&](size_t cut, const CrashState& crash) {
        const size_t commit = commit_kept_at(r.commit_ends, cut);
        const Seen seen = open_and_read(path);
        if (seen.status != ZKW_OK) {
          ++refusals;
          ADD_FAILURE() << "cut " << cut << " torn " << crash.torn
                        << " refused " << seen.status;
          return;
        }
        const bool last = seen.content == r.commits[commit];
        const bool next = commit + 1 < r.commits.size() &&
                          seen.content == r.commits[commit + 1];
        if (!last && !next) {
          ++wrong;
          ADD_FAILURE() << "cut " << cut << " torn " << crash.torn
                        << " read bytes of no commit";
        }
        EXPECT_FALSE(exists(journal)) << "cut " << cut;
        // A commit keeps its checksums whole: never left stale or failing.
        EXPECT_EQ(seen.checksums, w.checksums ? REVARO_CHECKSUMS_VALID
                                              : REVARO_CHECKSUMS_NONE)
            << "cut " << cut;
      });
  ASSERT_GE(states, 0);
  std::printf("[ crash ] %s: %zu changes, %ld states, %ld refused, %ld wrong\n",
              w.name, changes.size(), states, refusals, wrong);
}

class Crash : public testing::TestWithParam<Workload> {};

TEST_P(Crash, EveryCutOfTheChangesOpensAtACommit) {
  const Workload& w = GetParam();
  TempDir dir;
  const std::string path = dir.file("f.data");
  expect_every_cut_at_a_commit(w, dir, path, journal_of(path));
}

// Each call beneath the pager failing in turn: whatever the workload's
// statuses, the next open sees the last commit that returned ZKW_OK, or
// the one the failing call was making.
TEST_P(Crash, EveryFailedCallLeavesTheLastCommit) {
  const Workload& w = GetParam();
  TempDir dir;
  const std::string path = dir.file("f.data");
  const std::string content = set_up(w, path);
  const std::string start = read_file(path);
  long calls = 0;
  {
    RecordingFs fs;
    calls = run(w, path, content, &fs, 23).calls;
  }
  long wrong = 0;
  for (long n = 1; n <= calls; ++n) {
    ASSERT_TRUE(overwrite_in_place(path, start));
    std::remove(journal_of(path).c_str());
    Recorded r;
    {
      RecordingFs fs;
      r = run(w, path, content, &fs, 23, n);
    }
    const Seen seen = open_and_read(path);
    ASSERT_EQ(seen.status, ZKW_OK) << "call " << n;
    EXPECT_EQ(seen.checksums, w.checksums ? REVARO_CHECKSUMS_VALID
                                          : REVARO_CHECKSUMS_NONE)
        << "call " << n;
    // The store itself is whole too: no failed step left half done in it.
    EXPECT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), ZKW_OK)
        << "call " << n;
    if (r.unknown) continue;
    if (seen.content != r.commits.back() && seen.content != r.failed_commit) {
      ++wrong;
      ADD_FAILURE() << "call " << n << " of " << calls << ": no commit read";
    }
    EXPECT_FALSE(exists(journal_of(path))) << "call " << n;
  }
  std::printf("[ faults ] %s: %ld calls failed in turn, %ld wrong\n", w.name,
              calls, wrong);
}

INSTANTIATE_TEST_SUITE_P(Workloads, Crash, testing::ValuesIn(kWorkloads),
                         [](const auto& info) { return std::string(info.param.name); });

// Leaves beside path the journal of a writer that dies before its commit:
// bytes over the start of the file, their old ones in the journal.
void crash_a_writer(const std::string& path, int16_t block_size) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int16_t h = -1;
    if (ZKW_OPEN(&h, path.c_str(), ZKW_FLAG_WRITE, 0, 8, block_size) != ZKW_OK)
      _exit(2);
    if (write_bytes(h, sample_bytes(1 << 20, 12)) != ZKW_OK) _exit(3);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(exists(journal_of(path)));
}

// ZKW_FLAG_CREATE over a committed file: the handle sees it empty at once,
// but the file keeps its last commit until the first new bytes reach it
// (at the commit, when the caches hold them all); from then to the commit
// a crash leaves it empty (an empty plain file, whatever it was), never a
// mix, also when a crashed writer's journal lay beside it.
TEST(CrashRecreate, TheLastCommitStaysUntilTheNewContentReachesTheFile) {
  for (const Workload& w : {kWorkloads[1], kWorkloads[4]}) {
    for (const int16_t again : {ZKW_PLAIN, ZKW_COMPRESSED}) {
      for (const size_t size : {3000, 40000}) {
        for (const bool hot : {false, true}) {
          SCOPED_TRACE(std::string(w.name) +
                       (again == ZKW_PLAIN ? ", plain " : ", compressed ") +
                       std::to_string(size) + (hot ? ", hot journal" : ""));
          TempDir dir;
          const std::string path = dir.file("f.data");
          const std::string content = set_up(w, path);
          if (hot) crash_a_writer(path, w.block_size);
          const std::string start = read_file(path);
          const std::string start_journal = read_file(journal_of(path));
          RecordingFs fs;
          const int16_t h =
              must_open(path, ZKW_FLAG_CREATE, again, 8, w.block_size);
          int32_t length = -1;
          EXPECT_EQ(ZKW_LENGTH(h, &length), ZKW_OK);
          EXPECT_EQ(length, 0);
          const std::string first = sample_bytes(size, 8);
          const std::string second = first + sample_bytes(9000, 9);
          ASSERT_EQ(write_bytes(h, first), ZKW_OK);
          ZKW_STATUS s = ZKW_OK;
          EXPECT_EQ(read_all(h, &s), first);
          const size_t flush_start = fs.changes().size();
          ASSERT_EQ(ZKW_FLUSH(h), ZKW_OK);
          const size_t first_end = fs.changes().size();
          ASSERT_EQ(ZKW_SEEK(h, 0, ZKW_SEEK_END, nullptr), ZKW_OK);
          ASSERT_EQ(write_bytes(h, second.substr(first.size())), ZKW_OK);
          ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
          const std::vector<FsChange> changes = fs.changes();
          size_t emptied = changes.size();
          for (size_t i = 0; i < changes.size() && emptied == changes.size(); ++i) {
            if (changes[i].path == path && changes[i].kind == FsChange::kTruncate &&
                changes[i].offset == 0)
              emptied = i;
          }
          ASSERT_LT(emptied, first_end);
          if (size < 8192) {
            EXPECT_GE(emptied, flush_start) << "the caches held it all";
          }
          for (size_t cut = 0; cut <= changes.size(); ++cut) {
            ASSERT_TRUE(overwrite_in_place(path, start));
            std::remove(journal_of(path).c_str());
            if (hot) {
              ASSERT_TRUE(write_file(journal_of(path), start_journal));
            }
            replay(changes, {cut, 0, {}}, dir.path(), dir.path());
            const Seen seen = open_and_read(path);
            ASSERT_EQ(seen.status, ZKW_OK) << "cut " << cut;
            std::vector<std::string> allowed;
            if (cut <= emptied) allowed = {content};
            else if (cut < first_end) allowed = {"", first};
            else if (cut < changes.size()) allowed = {first, second};
            else allowed = {second};
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), seen.content),
                      allowed.end())
                << "cut " << cut << " of " << changes.size() << ": "
                << seen.content.size() << " bytes";
            EXPECT_FALSE(exists(journal_of(path))) << "cut " << cut;
          }
        }
      }
    }
  }
}

// A re-created file closed unwritten commits as empty; one whose writer
// dies first keeps its last commit.
TEST(CrashRecreate, UnwrittenItCommitsEmptyAndKilledItStaysAsItWas) {
  for (const Workload& w : {kWorkloads[1], kWorkloads[4]}) {
    TempDir dir;
    const std::string path = dir.file("f.data");
    const std::string content = set_up(w, path);
    EXPECT_EQ(ZKW_CLOSE(must_open(path, ZKW_FLAG_CREATE, w.compression, 8,
                                  w.block_size)),
              ZKW_OK);
    const Seen empty = open_and_read(path);
    EXPECT_EQ(empty.status, ZKW_OK);
    EXPECT_EQ(empty.content, "");
    if (w.compression == ZKW_PLAIN) {
      EXPECT_EQ(read_file(path), "");
    }
    set_up(w, path);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int16_t h = -1;
      if (ZKW_OPEN(&h, path.c_str(), ZKW_FLAG_CREATE, w.compression, 8,
                   w.block_size) != ZKW_OK ||
          write_bytes(h, sample_bytes(3000, 2)) != ZKW_OK) {
        _exit(2);
      }
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(open_and_read(path).content, content) << w.name;
  }
}

// The journal's name for path, as the library tells it.
std::string journal_name_of(const std::string& path) {
  const int32_t length = revaro_journal_name(path.c_str(), nullptr, 0);
  if (length < 0) return {};
  std::string name(static_cast<size_t>(length) + 1, '\0');
  EXPECT_EQ(revaro_journal_name(path.c_str(), name.data(), length + 1), length);
  name.resize(static_cast<size_t>(length));
  return name;
}

TEST(JournalName, IsToldWhereItFits) {
  char name[16] = "untouched";
  EXPECT_EQ(revaro_journal_name("dir/f", name, 9), 9);
  EXPECT_STREQ(name, "untouched");
  EXPECT_EQ(revaro_journal_name("dir/f", name, 10), 9);
  EXPECT_STREQ(name, "dir/f.rvj");
  EXPECT_EQ(revaro_journal_name("", name, sizeof name), -1);
  EXPECT_EQ(revaro_journal_name(nullptr, name, sizeof name), -1);
  EXPECT_EQ(revaro_journal_name("f", nullptr, 5), -1);
  EXPECT_EQ(revaro_journal_name("f", name, -1), -1);
}

// A name too long for the suffix: its first 234 bytes (or up to the
// character that byte 234 falls in), "~", two checksums of the whole name
// in hex, the suffix.
TEST(JournalName, OfALongNameKeepsItsStartAndAHashOfIt) {
  const std::string plain(300, 'a');
  std::string accented = "x";
  while (accented.size() < 260) accented += "\xc3\xa9";
  for (const auto& [name, kept] :
       {std::pair{plain, size_t{234}}, std::pair{accented, size_t{233}}}) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
    const auto n = static_cast<uint32_t>(name.size());
    char hash[17];
    std::snprintf(hash, sizeof hash, "%08x%08x", journal_checksum(1, bytes, n),
                  journal_checksum(2, bytes, n));
    EXPECT_EQ(journal_name_of("d/" + name),
              "d/" + name.substr(0, kept) + "~" + hash + ".rvj");
  }
}

// Names up to the longest a directory entry takes: a name too long for
// the journal's suffix gets a journal of a shortened name, which every open
// finds and rolls back.
TEST(CrashLongName, EveryCutOpensAtACommitUpTo255Bytes) {
  std::vector<std::string> names;
  for (size_t n = 250; n <= 255; ++n) names.push_back(std::string(n, 'n'));
  // Two-byte characters across the place where the name is cut.
  std::string accented = "x";
  while (accented.size() < 255) accented += "\xc3\xa9";
  names.push_back(accented);
  for (const Workload& w : {kWorkloads[1], kWorkloads[4]}) {
    Workload quick = w;
    quick.steps = 6;
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(w.name) + ", " + std::to_string(name.size()) +
                   " bytes");
      TempDir dir;
      const std::string path = dir.file(name);
      const std::string journal = journal_name_of(path);
      const std::string entry = journal.substr(dir.path().size() + 1);
      EXPECT_LE(entry.size(), 255u);
      EXPECT_EQ(entry.substr(entry.size() - 4), PAGER_JOURNAL_SUFFIX);
      if (name.size() + 4 <= 255) {
        EXPECT_EQ(journal, journal_of(path));
      } else {
        EXPECT_EQ(entry.compare(0, 200, name, 0, 200), 0);
        // A name differing only past the part kept has another journal.
        EXPECT_NE(journal, journal_name_of(path.substr(0, path.size() - 1) + "m"));
      }
      expect_every_cut_at_a_commit(quick, dir, path, journal);
      const std::string content = read_file(path);
      EXPECT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), ZKW_OK);
      // Reopened for writing, changed and closed: the file is as written.
      int16_t h = must_open(path, ZKW_FLAG_WRITE, 0, 8, 512);
      EXPECT_EQ(write_bytes(h, "changed"), ZKW_OK);
      EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
      EXPECT_FALSE(exists(journal));
      h = must_open(path, 0, 0, 8, 512);
      ZKW_STATUS s = ZKW_OK;
      EXPECT_EQ(read_all(h, &s).substr(0, 7), "changed");
      EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
    }
  }
}

// A writer killed at random moments: the file opens at the commit the
// writer last reported, or the next one.
TEST(CrashKill, KilledWriterLeavesACommit) {
  for (const Workload& w : {kWorkloads[1], kWorkloads[4]}) {
    TempDir dir;
    const std::string path = dir.file("f.data");
    const std::string content = set_up(w, path);
    constexpr int kSteps = 600;
    // The content after each commit the writer reports.
    std::vector<std::string> commits = {content};
    {
      std::mt19937 steps(31);
      std::string model = content;
      for (int step = 0; step < kSteps; ++step) {
        write_step(-1, steps, &model);
        if (step % 3 == 2) commits.push_back(model);
      }
    }
    const std::string start = read_file(path);
    std::mt19937 rng(7);
    for (int round = 0; round < 12; ++round) {
      ASSERT_TRUE(overwrite_in_place(path, start));
      int pipe_fd[2];
      ASSERT_EQ(pipe(pipe_fd), 0);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(pipe_fd[0]);
        std::mt19937 steps(31);
        std::string model = content;
        int16_t h = -1;
        if (ZKW_OPEN(&h, path.c_str(), ZKW_FLAG_WRITE, 0, 8, w.block_size) != ZKW_OK)
          _exit(2);
        for (int step = 0; step < kSteps; ++step) {
          if (write_step(h, steps, &model) != ZKW_OK) _exit(3);
          if (step % 3 == 2) {
            if (ZKW_FLUSH(h) != ZKW_OK) _exit(4);
            const char one = 1;
            if (write(pipe_fd[1], &one, 1) != 1) _exit(5);
          }
        }
        _exit(0);
      }
      close(pipe_fd[1]);
      usleep(2000 + rng() % 40000);
      kill(child, SIGKILL);
      int status = 0;
      waitpid(child, &status, 0);
      size_t reported = 0;
      char c;
      while (read(pipe_fd[0], &c, 1) == 1) ++reported;
      close(pipe_fd[0]);
      const Seen seen = open_and_read(path);
      ASSERT_EQ(seen.status, ZKW_OK) << w.name << " round " << round;
      ASSERT_LT(reported, commits.size());
      EXPECT_TRUE(seen.content == commits[reported] ||
                  (reported + 1 < commits.size() &&
                   seen.content == commits[reported + 1]))
          << w.name << " round " << round << " after " << reported << " commits";
    }
  }
}

}  // namespace
}  // namespace revaro::test
