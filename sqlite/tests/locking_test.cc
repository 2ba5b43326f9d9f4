// Locks between connections of one process and between processes: writers
// exclude each other, readers see every commit, the one writing handle of
// a compressed file passes from writer to writer.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "sql.h"
#include "support/temp_dir.h"

namespace revaro::sqlite::test {
namespace {

// How long a connection waits for another's lock where they contend: as
// long as it takes, however loaded the machine; CTest's timeout ends a
// deadlock.
constexpr int kWaitAsLongAsItTakesMs = INT_MAX;

class Locking : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { register_vfs(); }
  std::string db_uri() const {
    return uri(dir_.file("shared.db"), "revaro", GetParam());
  }
  revaro::test::TempDir dir_;
};

TEST_P(Locking, ConnectionsTakeTurnsAndSeeEachOthersCommits) {
  Db a(db_uri());
  Db b(db_uri());
  ASSERT_EQ(a.exec("CREATE TABLE t(x)"), SQLITE_OK);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    Db& writer = round % 2 == 0 ? a : b;
    Db& other = round % 2 == 0 ? b : a;
    ASSERT_EQ(writer.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (" +
                          std::to_string(round) + ")"),
              SQLITE_OK)
        << writer.error();
    sqlite3_busy_timeout(other.get(), 0);
    EXPECT_EQ(other.exec("INSERT INTO t VALUES (-1)"), SQLITE_BUSY);
    // The reader still sees the last commit while the writer holds RESERVED.
    EXPECT_EQ(other.rows("SELECT count(*) FROM t"), std::to_string(round) + "\n");
    sqlite3_busy_timeout(other.get(), 10000);
    ASSERT_EQ(writer.exec("COMMIT"), SQLITE_OK) << writer.error();
    EXPECT_EQ(other.rows("SELECT count(*), max(x) FROM t"),
              std::to_string(round + 1) + "|" + std::to_string(round) + "\n");
  }
  EXPECT_EQ(b.rows("PRAGMA integrity_check"), "ok\n");
}

TEST_P(Locking, AHandleKeptWhileTheFileRestsSeesTheNextCommit) {
  Db writer(db_uri());
  Db reader(db_uri());
  ASSERT_EQ(writer.exec("CREATE TABLE t(x); INSERT INTO t VALUES (1)"),
            SQLITE_OK);
  // Long enough for the file's change time to prove a later write.
  sleep(2);
  EXPECT_EQ(reader.rows("SELECT sum(x) FROM t"), "1\n");
  EXPECT_EQ(reader.rows("SELECT sum(x) FROM t"), "1\n");
  for (int i = 2; i <= 4; ++i) {
    ASSERT_EQ(writer.exec("UPDATE t SET x = " + std::to_string(i)), SQLITE_OK);
    EXPECT_EQ(reader.rows("SELECT sum(x) FROM t"), std::to_string(i) + "\n");
  }
}

TEST_P(Locking, AReaderSeesEveryCommitRightAfterIt) {
  // Commits within one tick of the file's clock, each changing one row far
  // from the first page to a value of the same size, with touches of the
  // file between: the reader, keeping its handle where it can, reads each
  // commit and nothing stale.
  Db writer(db_uri());
  Db reader(db_uri());
  ASSERT_EQ(writer.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v);"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT "
                        "i + 1 FROM n WHERE i < 2000) INSERT INTO t "
                        "SELECT i, printf('%0200d', 0) FROM n"),
            SQLITE_OK);
  const std::string path = dir_.file("shared.db");
  for (int round = 1; round <= 40; ++round) {
    SCOPED_TRACE(round);
    const std::string value = "printf('%0200d', " + std::to_string(round) + ")";
    ASSERT_EQ(writer.exec("UPDATE t SET v = " + value + " WHERE id = 1777"),
              SQLITE_OK);
    if (round % 3 == 0) utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
    EXPECT_EQ(reader.rows("SELECT v = " + value + ", count(*) FROM t "
                          "WHERE id = 1777 OR v != printf('%0200d', 0)"),
              "1|1\n");
  }
}

TEST_P(Locking, ProcessesWritingAndReadingAtOnce) {
  {
    Db db(db_uri());
    ASSERT_EQ(db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)"),
              SQLITE_OK);
  }
  constexpr int kWriters = 3;
  constexpr int kTransactions = 40;
  pid_t children[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    children[w] = fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0) {
      int failed = 0;
      {
        Db db(db_uri());
        // Writers wait for each other through the busy handler; no waiting
        // for the disk.
        sqlite3_busy_timeout(db.get(), kWaitAsLongAsItTakesMs);
        failed = db.exec("PRAGMA synchronous=OFF");
        for (int i = 0; i < kTransactions && failed == 0; ++i) {
          failed = db.exec("BEGIN IMMEDIATE; INSERT INTO t(v) SELECT "
                           "printf('%d-%d-', " + std::to_string(w) + ", " +
                           std::to_string(i) + ") || hex(randomblob(200)) "
                           "FROM (SELECT 1 UNION ALL SELECT 2 UNION ALL "
                           "SELECT 3); COMMIT");
        }
      }
      if (failed != SQLITE_OK) std::fprintf(stderr, "writer %d: %d\n", w, failed);
      _exit(failed == SQLITE_OK ? 0 : 1);
    }
  }
  // Meanwhile every read sees a whole number of transactions, never fewer
  // rows than the read before.
  Db reader(db_uri());
  sqlite3_busy_timeout(reader.get(), kWaitAsLongAsItTakesMs);
  long last = 0;
  int done = 0;
  while (done < kWriters) {
    const std::string count = reader.rows("SELECT count(*) FROM t");
    ASSERT_EQ(count.rfind("error", 0), std::string::npos) << count;
    const long now = std::stol(count);
    EXPECT_EQ(now % 3, 0);
    EXPECT_GE(now, last);
    last = now;
    int status = 0;
    for (pid_t& child : children) {
      if (child > 0 && waitpid(child, &status, WNOHANG) == child) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        child = 0;
        ++done;
      }
    }
  }
  EXPECT_EQ(reader.rows("SELECT count(*) FROM t; PRAGMA integrity_check"),
            std::to_string(kWriters * kTransactions * 3) + "\nok\n");
}

INSTANTIATE_TEST_SUITE_P(Storage, Locking,
                         ::testing::Values("compressed=1", "compressed=0",
                                           "compressed=1&format=2"),
                         [](const auto& info) {
                           const std::string param = info.param;
                           if (param == "compressed=0") return "plain";
                           return param == "compressed=1" ? "compressed"
                                                          : "format2";
                         });

}  // namespace
}  // namespace revaro::sqlite::test
