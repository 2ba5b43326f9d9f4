// A process killed with SIGKILL in the middle of its transactions, round
// after round: the database stays sound and holds every transaction whose
// COMMIT returned, each whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "revaro/revaro.h"
#include "sql.h"
#include "support/temp_dir.h"

namespace revaro::sqlite::test {
namespace {

constexpr int kRounds = 50;
constexpr int kRowsPerTransaction = 50;

// How a kill test stores its database and runs its writer.
struct KillCase {
  const char* name;
  const char* parameters;  // URI parameters
  const char* creation;    // run once as the database is made
  const char* writer;      // run by each writer before its transactions
};

// Runs transactions until killed, telling the parent through fd the number
// of each one whose COMMIT returned.
[[noreturn]] void commit_forever(const std::string& db_uri, const char* setup,
                                 int first, int fd) {
  Db db(db_uri);
  if (db.exec(setup) != SQLITE_OK) _exit(1);
  for (int n = first;; ++n) {
    // Big enough to spill pages into the file before the commit.
    const std::string sql =
        "BEGIN; INSERT INTO t(n, v) SELECT " + std::to_string(n) +
        ", hex(randomblob(300)) FROM c; UPDATE t SET w = w + 1 WHERE n = " +
        std::to_string(n / 2) + "; DELETE FROM t WHERE n = " +
        std::to_string(n - 7) + " AND n % 5 = 0; COMMIT";
    if (db.exec(sql) != SQLITE_OK ||
        write(fd, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) {
      _exit(1);
    }
  }
}

// What revaro_check finds in the file a kill left: writes half done, which
// the next open rolls back (the bytes in place may then be anything), or a
// problem of the file itself.
struct Left {
  bool journal = false;
  std::string problems;
};

Left left_by_kill(const std::string& path) {
  Left left;
  revaro_check(
      path.c_str(), 0,
      [](const REVARO_PROBLEM* problem, void* context) {
        auto* found = static_cast<Left*>(context);
        if (problem->what == REVARO_PROBLEM_HOT_JOURNAL) {
          found->journal = true;
        } else {
          found->problems += std::string(revaro_problem_text(problem->what)) +
                             " at " + std::to_string(problem->offset) + "; ";
        }
        return 0;
      },
      &left);
  return left;
}

bool exists_with_bytes(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

// What the table holds of one transaction number: its rows, and the least
// and greatest w among them.
struct Group {
  int rows = 0;
  int w_min = 0;
  int w_max = 0;
  bool operator==(const Group&) const = default;
};

std::map<int, Group> groups(Db& db) {
  std::map<int, Group> found;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db.get(),
                         "SELECT n, count(*), min(w), max(w) FROM t GROUP BY n",
                         -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db.get());
    return found;
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    found[sqlite3_column_int(statement, 0)] = {sqlite3_column_int(statement, 1),
                                               sqlite3_column_int(statement, 2),
                                               sqlite3_column_int(statement, 3)};
  }
  sqlite3_finalize(statement);
  return found;
}

// What the table must hold once exactly the transactions committed have
// committed, each whole: the rows of every one that no later one deleted
// (n + 7 deletes n when n % 5 == 0), each row's w counting the ones that
// updated it (2n and 2n + 1 update n).
std::map<int, Group> expected_groups(const std::set<int>& committed) {
  std::map<int, Group> expected;
  for (int n : committed) {
    if (n % 5 == 0 && committed.count(n + 7) != 0) continue;
    const int w = static_cast<int>(committed.count(2 * n) + committed.count(2 * n + 1));
    expected[n] = {kRowsPerTransaction, w, w};
  }
  return expected;
}

// The first transaction number whose rows differ from what they must be,
// described; empty when the table holds exactly what it must.
std::string first_difference(const std::map<int, Group>& found,
                             const std::map<int, Group>& expected) {
  const auto describe = [](const std::map<int, Group>& table, int n) {
    const auto at = table.find(n);
    if (at == table.end()) return std::string("no rows");
    return std::to_string(at->second.rows) + " rows with w from " +
           std::to_string(at->second.w_min) + " to " + std::to_string(at->second.w_max);
  };
  std::set<int> numbers;
  for (const auto& [n, group] : found) numbers.insert(n);
  for (const auto& [n, group] : expected) numbers.insert(n);
  for (int n : numbers) {
    const auto f = found.find(n);
    const auto e = expected.find(n);
    if (f == found.end() || e == expected.end() || !(f->second == e->second)) {
      return "transaction " + std::to_string(n) + " left " + describe(found, n) +
             " where it must leave " + describe(expected, n);
    }
  }
  return "";
}

class Kill : public ::testing::TestWithParam<KillCase> {};

// A writer killed while idle after its commits, in each mode that changes
// when SQLite syncs or unlocks: every commit is there.
TEST(KillAfterCommits, EveryModeKeepsThem) {
  register_vfs();
  const char* const kModes[] = {
      "PRAGMA synchronous=FULL",
      "PRAGMA synchronous=OFF",
      "PRAGMA locking_mode=EXCLUSIVE",
      "PRAGMA locking_mode=EXCLUSIVE; PRAGMA synchronous=OFF",
      ("PRAGMA journal_mode=PERSIST; PRAGMA locking_mode=EXCLUSIVE; "
       "PRAGMA synchronous=OFF"),
      "PRAGMA journal_mode=WAL",
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF",
      // Every commit checkpointed into the file.
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; "
      "PRAGMA wal_autocheckpoint=1",
      "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; "
      "PRAGMA synchronous=OFF; PRAGMA wal_autocheckpoint=1",
  };
  constexpr int kCommits = 3;
  for (const char* mode : kModes) {
    SCOPED_TRACE(mode);
    revaro::test::TempDir dir;
    const std::string db_uri = uri(dir.file("idle.db"), "revaro");
    {
      Db db(db_uri);
      ASSERT_EQ(db.exec("CREATE TABLE t(x)"), SQLITE_OK);
    }
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipe_fds[0]);
      Db db(db_uri);
      if (db.exec(mode) != SQLITE_OK) _exit(1);
      for (int i = 0; i < kCommits; ++i) {
        if (db.exec("INSERT INTO t SELECT hex(randomblob(2000)) FROM "
                    "(SELECT 1 UNION ALL SELECT 2)") != SQLITE_OK) {
          _exit(1);
        }
      }
      const char done = 1;
      if (write(pipe_fds[1], &done, 1) != 1) _exit(1);
      pause();
      _exit(1);
    }
    close(pipe_fds[1]);
    char done = 0;
    const bool committed = read(pipe_fds[0], &done, 1) == 1;
    close(pipe_fds[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(committed) << "the writer failed";
    Db db(db_uri);
    EXPECT_EQ(db.rows("PRAGMA integrity_check; SELECT count(*) FROM t"),
              "ok\n" + std::to_string(2 * kCommits) + "\n");
  }
}

TEST_P(Kill, EveryCommittedTransactionSurvives) {
  register_vfs();
  revaro::test::TempDir dir;
  const std::string path = dir.file("kill.db");
  const KillCase& test = GetParam();
  const std::string db_uri = uri(path, "revaro", test.parameters);
  {
    Db db(db_uri);
    ASSERT_EQ(db.exec(test.creation), SQLITE_OK);
    ASSERT_EQ(db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, n, v, w DEFAULT 0);"
                      "CREATE INDEX t_n ON t(n); CREATE TABLE c(x);"
                      "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                      "FROM r WHERE i < " +
                      std::to_string(kRowsPerTransaction) +
                      ") INSERT INTO c SELECT i FROM r"),
              SQLITE_OK);
  }
  std::mt19937 random(15);
  // Every transaction known to have committed: those the writer reported,
  // and those it committed but was killed before reporting, which the
  // database shows.
  std::set<int> committed;
  int next = 0;
  // Rounds whose kill left SQLite's journal, or revaro's, to roll back, and
  // rounds whose kill fell between a COMMIT returning and its report.
  int sqlite_journals = 0;
  int revaro_journals = 0;
  int unreported = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipe_fds[0]);
      commit_forever(db_uri, test.writer, next, pipe_fds[1]);
    }
    close(pipe_fds[1]);
    // The kill comes at a random moment after the round's first commit, so
    // that every round has committed work to lose, however slow the disk.
    // Only the moment is left to chance: the verdict is what the database
    // holds.
    int n = -1;
    int last = -1;
    if (read(pipe_fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n)) {
      committed.insert(n);
      last = n;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed before the kill";
    while (read(pipe_fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n)) {
      committed.insert(n);
      last = n;
    }
    close(pipe_fds[0]);
    ASSERT_GE(last, next) << "the writer reported no commit";
    // The one transaction the kill may have cut short: its COMMIT may have
    // returned before the kill, or not. Nothing ran after it, so it has
    // committed exactly when its rows are there; its number is never reused.
    const int cut = last + 1;
    next = cut + 1000;

    sqlite_journals += exists_with_bytes(path + "-journal");
    const Left left = left_by_kill(path);
    ASSERT_TRUE(left.journal || left.problems.empty()) << left.problems;
    revaro_journals += left.journal;
    Db db(db_uri);
    ASSERT_EQ(db.rows("PRAGMA integrity_check"), "ok\n");
    const std::map<int, Group> found = groups(db);
    if (found.count(cut) != 0) {
      committed.insert(cut);
      ++unreported;
    }
    // Every committed transaction whole, its deletes and updates done; no
    // part of any other.
    const std::string difference = first_difference(found, expected_groups(committed));
    ASSERT_EQ(difference, "");
  }
  // Once SQLite has rolled back, the file itself is whole.
  EXPECT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), ZKW_OK);
  std::printf("%d rounds, %zu transactions committed (%d of them not yet "
              "reported when the kill came); the kill left SQLite's journal "
              "hot in %d rounds and revaro's in %d\n",
              kRounds, committed.size(), unreported, sqlite_journals, revaro_journals);
}

// In WAL mode, checkpoints every few pages, so that kills fall in them too.
const KillCase kKillCases[] = {
    {"compressed", "", "", ""},
    {"plain", "compressed=0", "", ""},
    {"large_blocks", "block=64512", "", ""},
    {"compressed_wal", "", "PRAGMA journal_mode=WAL",
     "PRAGMA wal_autocheckpoint=20"},
    {"plain_wal", "compressed=0", "PRAGMA journal_mode=WAL",
     "PRAGMA wal_autocheckpoint=20"},
    {"compressed_wal_unsynced", "", "PRAGMA journal_mode=WAL",
     "PRAGMA wal_autocheckpoint=20; PRAGMA synchronous=OFF"},
    {"format2", "format=2", "", ""},
    {"format2_wal", "format=2", "PRAGMA journal_mode=WAL",
     "PRAGMA wal_autocheckpoint=20"},
};

INSTANTIATE_TEST_SUITE_P(Storages, Kill, ::testing::ValuesIn(kKillCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace revaro::sqlite::test
