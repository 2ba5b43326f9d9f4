// WAL mode across processes and threads: writers commit into the WAL
// while readers in other processes (or threads) read and checkpoints write
// into the database file meanwhile; every read sees exactly one committed
// state.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "revaro/revaro.h"
#include "sql.h"
#include "support/temp_dir.h"

namespace revaro::sqlite::test {
namespace {

constexpr int kWriters = 2;
constexpr int kReaders = 2;
constexpr int kTransactions = 60;
constexpr int kReads = 150;
// However loaded the machine, a connection waits for the others' locks;
// CTest's timeout ends a deadlock.
constexpr int kWaitAsLongAsItTakesMs = INT_MAX;

// Transaction i of writer w: three rows of its own, each telling by its
// text who wrote it, and the writer's count of transactions, on a page
// that every transaction of that writer rewrites.
std::string transaction(int w, int i) {
  const std::string row = "(" + std::to_string(w) + ", " + std::to_string(i) +
                          ", printf('%d.%d.%0300d', " + std::to_string(w) +
                          ", " + std::to_string(i) + ", " +
                          std::to_string(i * 7 + w) + "))";
  return "BEGIN IMMEDIATE; INSERT INTO t(w, i, v) VALUES " + row + ", " + row +
         ", " + row + "; UPDATE s SET n = n + 1 WHERE w = " +
         std::to_string(w) + "; COMMIT";
}

// One read transaction judging what it sees: how many rows break the rules
// of a committed state (every writer's transactions 0 to k - 1 whole, its
// rows' text right, its count k), and the transactions seen in all.
constexpr const char* kJudge =
    "WITH g AS (SELECT w, count(*) AS c, min(i) AS lo, max(i) AS hi, "
    "count(DISTINCT i) AS d, "
    "sum(v = printf('%d.%d.%0300d', w, i, i * 7 + w)) AS good "
    "FROM t GROUP BY w) "
    "SELECT (SELECT count(*) FROM g WHERE c != 3 * (hi + 1) OR lo != 0 OR "
    "d != hi + 1 OR good != c OR c != 3 * (SELECT n FROM s WHERE s.w = g.w)) "
    "+ (SELECT count(*) FROM s WHERE n > 0 AND w NOT IN (SELECT w FROM g)), "
    "(SELECT sum(n) FROM s)";

// Reads count times, each read judged; an empty string, or what went wrong.
std::string judge_reads(const std::string& db_uri, int count, bool* all_seen) {
  Db db(db_uri);
  sqlite3_busy_timeout(db.get(), kWaitAsLongAsItTakesMs);
  long last = 0;
  const long all = long{kWriters} * kTransactions;
  for (int read = 0; read < count || (all_seen != nullptr && !*all_seen);
       ++read) {
    const std::string seen = db.rows(kJudge);
    const size_t bar = seen.find('|');
    if (bar == std::string::npos || seen.substr(0, bar) != "0") {
      return "read " + std::to_string(read) + ": " + seen;
    }
    const long now = std::stol(seen.substr(bar + 1));
    if (now < last) {
      return "read " + std::to_string(read) + " saw " + std::to_string(now) +
             " transactions after " + std::to_string(last);
    }
    last = now;
    if (all_seen != nullptr) *all_seen = now == all;
  }
  return "";
}

class WalProcesses : public ::testing::TestWithParam<const char*> {};

TEST_P(WalProcesses, EveryReadSeesACommittedState) {
  register_vfs();
  revaro::test::TempDir dir;
  const std::string path = dir.file("wal.db");
  const std::string db_uri = uri(path, "revaro", GetParam());
  {
    Db db(db_uri);
    ASSERT_EQ(db.rows("PRAGMA journal_mode=WAL"), "wal\n");
    ASSERT_EQ(db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, w, i, v);"
                      "CREATE INDEX t_w ON t(w, i);"
                      "CREATE TABLE s(w PRIMARY KEY, n, pad);"
                      "INSERT INTO s VALUES (0, 0, zeroblob(2000)), "
                      "(1, 0, zeroblob(2000))"),
              SQLITE_OK);
  }
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int failed = 0;
      {
        Db db(db_uri);
        sqlite3_busy_timeout(db.get(), kWaitAsLongAsItTakesMs);
        // Checkpoints every few pages, so that many run beside the reads.
        failed = db.exec("PRAGMA wal_autocheckpoint=8");
        for (int i = 0; i < kTransactions && failed == SQLITE_OK; ++i) {
          failed = db.exec(transaction(w, i));
          // Now and then a checkpoint that waits for the readers to leave
          // the WAL, while they may be waiting for the file.
          if (failed == SQLITE_OK && w == 0 && i % 10 == 9) {
            failed = db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
          }
        }
        if (failed != SQLITE_OK) {
          std::fprintf(stderr, "writer %d: %s\n", w, db.error().c_str());
        }
      }
      _exit(failed == SQLITE_OK ? 0 : 1);
    }
    children.push_back(child);
  }
  for (int r = 0; r < kReaders; ++r) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string wrong = judge_reads(db_uri, kReads, nullptr);
      if (!wrong.empty())
        std::fprintf(stderr, "reader %d: %s\n", r, wrong.c_str());
      _exit(wrong.empty() ? 0 : 1);
    }
    children.push_back(child);
  }
  // This process reads too, until it has seen every transaction.
  bool all_seen = false;
  EXPECT_EQ(judge_reads(db_uri, kReads, &all_seen), "");
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  {
    Db db(db_uri);
    EXPECT_EQ(
        db.rows(std::string(kJudge) + "; PRAGMA integrity_check; "
                                      "PRAGMA wal_checkpoint(TRUNCATE)"),
        "0|" + std::to_string(kWriters * kTransactions) + "\nok\n0|0|0\n");
  }
  EXPECT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), ZKW_OK);
}

TEST_P(WalProcesses, ThreadsOfOneProcessToo) {
  // The same in one process: a writer thread whose checkpoints hold the
  // file while a reader thread waits for it, and the reader's wait lets
  // the writer's library calls through.
  register_vfs();
  revaro::test::TempDir dir;
  const std::string db_uri = uri(dir.file("threads.db"), "revaro", GetParam());
  {
    Db db(db_uri);
    ASSERT_EQ(db.rows("PRAGMA journal_mode=WAL"), "wal\n");
    ASSERT_EQ(db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, w, i, v);"
                      "CREATE TABLE s(w PRIMARY KEY, n, pad);"
                      "INSERT INTO s VALUES (0, 0, zeroblob(2000)), "
                      "(1, 0, zeroblob(2000))"),
              SQLITE_OK);
  }
  std::string writer_failure;
  std::thread writer([&] {
    Db db(db_uri);
    sqlite3_busy_timeout(db.get(), kWaitAsLongAsItTakesMs);
    int failed = db.exec("PRAGMA wal_autocheckpoint=8");
    for (int w = 0; w < kWriters; ++w) {
      for (int i = 0; i < kTransactions && failed == SQLITE_OK; ++i) {
        failed = db.exec(transaction(w, i));
      }
    }
    if (failed != SQLITE_OK) writer_failure = db.error();
  });
  bool all_seen = false;
  EXPECT_EQ(judge_reads(db_uri, kReads, &all_seen), "");
  writer.join();
  EXPECT_EQ(writer_failure, "");
}

INSTANTIATE_TEST_SUITE_P(Storage, WalProcesses,
                         ::testing::Values("compressed=1", "compressed=0",
                                           "block=1024&cache_kb=16",
                                           "format=2"),
                         [](const auto& info) {
                           const std::string p = info.param;
                           return p == "compressed=1"   ? "compressed"
                                  : p == "compressed=0" ? "plain"
                                  : p == "format=2"     ? "format2"
                                                        : "small_blocks";
                         });

}  // namespace
}  // namespace revaro::sqlite::test
