// The VFS's own behaviour: the file methods at the edges, the URI
// parameters, files of either kind, WAL mode, read-only opens.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "revaro/revaro.h"
#include "sql.h"
#include "support/temp_dir.h"
#include "workload.h"

namespace revaro::sqlite::test {
namespace {

// The call's own result is dropped. kind starts at -1, so a call that stores nothing hands back -1
// rather than an uninitialised value, and the comparison with an expected kind fails.
int16_t kind_of(const std::string& path) {
  int16_t kind = -1;
  ZKW_EXISTS(path.c_str(), &kind, nullptr, nullptr);
  return kind;
}

// GoogleTest builds a new fixture object for each test, so every test gets its own dir_ and can
// reuse names such as test.db without meeting another test's file.
class Vfs : public ::testing::Test {
 protected:
  // Must run before a test opens its first Db, since the URIs select the VFS by its registered
  // name.
  void SetUp() override { register_vfs(); }
  std::string path() const { return dir_.file("test.db"); }
  revaro::test::TempDir dir_;
};

// Takes the sqlite3_file out of an open connection and calls its io methods directly, beneath
// SQLite's pager. SQLite does not learn of these calls, so the test must leave the file as it
// found it before COMMIT; the closing integrity_check and SELECT confirm that it did.
TEST_F(Vfs, FileMethodsAtTheEdges) {
  Db db(uri(path(), "revaro"));
  ASSERT_TRUE(db.ok()) << db.error();
  ASSERT_EQ(db.exec("CREATE TABLE t(x); INSERT INTO t VALUES (1)"), SQLITE_OK);
  // Holding the write lock, as SQLite does before it writes.
  ASSERT_EQ(db.exec("BEGIN IMMEDIATE"), SQLITE_OK);
  // The connection keeps ownership of this handle: it is valid only while db is open and must not
  // be closed here.
  sqlite3_file* file = nullptr;
  ASSERT_EQ(sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_FILE_POINTER,
                                 &file),
            SQLITE_OK);
  const sqlite3_io_methods* io = file->pMethods;
  sqlite3_int64 size = 0;
  ASSERT_EQ(io->xFileSize(file, &size), SQLITE_OK);
  // One page for the schema and one for the root of t, at SQLite's default page size of 4096.
  EXPECT_EQ(size, 2 * 4096);

  // The 0xAA filler tells bytes the read cleared from bytes it left alone. The read starts 10
  // bytes before the end, at 8192 - 10 = 8182, so 10 bytes come from the file and the other 90
  // must be zeroed. SQLite relies on that zeroing whenever a read comes up short.
  std::vector<unsigned char> buffer(100, 0xAA);
  EXPECT_EQ(io->xRead(file, buffer.data(), 100, size - 10),
            SQLITE_IOERR_SHORT_READ);
  EXPECT_EQ(std::vector<unsigned char>(buffer.begin() + 10, buffer.end()),
            std::vector<unsigned char>(90, 0));
  buffer.assign(100, 0xAA);
  // 3 GiB does not fit in a signed 32-bit offset, so this also covers a read past the largest size
  // the file may have. The operand is widened first because the shift would overflow an int.
  EXPECT_EQ(io->xRead(file, buffer.data(), 100, sqlite3_int64{3} << 30),
            SQLITE_IOERR_SHORT_READ);
  EXPECT_EQ(buffer, std::vector<unsigned char>(100, 0));

  // 2 GiB - 1 bytes at most.
  EXPECT_EQ(io->xWrite(file, buffer.data(), 100, INT32_MAX - 50), SQLITE_FULL);
  // The write above would end 50 bytes past INT32_MAX, and this truncate asks for one byte past
  // it. Both must be refused with SQLITE_FULL.
  EXPECT_EQ(io->xTruncate(file, sqlite3_int64{INT32_MAX} + 1), SQLITE_FULL);

  // Truncating upwards grows the file, here from 8192 to 13192 bytes, which is no whole number of
  // pages. The read at 8292 lies wholly inside the new part, so it returns SQLITE_OK instead of a
  // short read, and the gap reads as zeros.
  EXPECT_EQ(io->xTruncate(file, size + 5000), SQLITE_OK);
  sqlite3_int64 grown = 0;
  io->xFileSize(file, &grown);
  EXPECT_EQ(grown, size + 5000);
  buffer.assign(100, 0xAA);
  EXPECT_EQ(io->xRead(file, buffer.data(), 100, size + 100), SQLITE_OK);
  EXPECT_EQ(buffer, std::vector<unsigned char>(100, 0));
  // Back to two pages before SQLite looks at the file again.
  EXPECT_EQ(io->xTruncate(file, size), SQLITE_OK);
  io->xFileSize(file, &grown);
  EXPECT_EQ(grown, size);

  char* name = nullptr;
  ASSERT_EQ(io->xFileControl(file, SQLITE_FCNTL_VFSNAME, &name), SQLITE_OK);
  EXPECT_STREQ(name, "revaro");
  // The name comes from SQLite's allocator and belongs to the caller, so it needs sqlite3_free.
  sqlite3_free(name);
  ASSERT_EQ(db.exec("COMMIT"), SQLITE_OK);
  EXPECT_EQ(db.rows("SELECT x FROM t; PRAGMA integrity_check"), "1\nok\n");
}

TEST_F(Vfs, LargePagesAndAFullCompressedFile) {
  // 64 KiB pages take two library transfers each.
  {
    Db db(uri(path(), "revaro"));
    // page_size takes effect only while the database is still empty, so it precedes CREATE TABLE.
    // The zero blob packs well and the random one hardly at all, which sends both sorts of page
    // through the file.
    ASSERT_EQ(db.exec("PRAGMA page_size=65536; CREATE TABLE t(b);"
                      "INSERT INTO t VALUES (zeroblob(300000));"
                      "INSERT INTO t VALUES (randomblob(200000))"),
              SQLITE_OK);
  }
  // A new connection starts with an empty page cache, so the answers come from the file.
  Db db(uri(path(), "revaro"));
  EXPECT_EQ(db.rows("PRAGMA page_size; SELECT sum(length(b)) FROM t;"
                    "PRAGMA integrity_check"),
            "65536\n500000\nok\n");
}

TEST_F(Vfs, ACompressedFileOfSmallBlocksIsFullSooner) {
  // 128-byte blocks: 65535 of them hold 8388480 bytes.
  constexpr sqlite3_int64 kLimit = 65535 * 128;
  {
    Db made(uri(path(), "revaro", "block=128"));
    ASSERT_EQ(made.exec("CREATE TABLE t(b); INSERT INTO t VALUES (1)"),
              SQLITE_OK);
  }
  // Reopened without the parameter: the file's own block size counts.
  Db db(uri(path(), "revaro"));
  ASSERT_EQ(db.exec("BEGIN IMMEDIATE"), SQLITE_OK);
  sqlite3_file* file = nullptr;
  ASSERT_EQ(sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_FILE_POINTER,
                                 &file),
            SQLITE_OK);
  unsigned char page[512] = {};
  // 512 bytes from kLimit - 511 end at 8388481, a single byte over the limit; the truncate below
  // asks for that same size.
  EXPECT_EQ(file->pMethods->xWrite(file, page, 512, kLimit - 511), SQLITE_FULL);
  EXPECT_EQ(file->pMethods->xTruncate(file, kLimit + 1), SQLITE_FULL);
  ASSERT_EQ(db.exec("ROLLBACK"), SQLITE_OK);
  EXPECT_EQ(db.rows("SELECT count(*) FROM t; PRAGMA integrity_check"),
            "1\nok\n");
}

TEST_F(Vfs, UriParameters) {
  // One open and what it must give. kind and checksums are compared only for rows whose open
  // succeeds.
  struct Case {
    const char* parameters;
    int open_result;
    int16_t kind;
    int32_t checksums = REVARO_CHECKSUMS_VALID;  // of a compressed one
  };
  // The accepted and refused rows mark the ends of each range: block from 64 to 64512, cache_kb
  // from 1 to 2048. A block of 40000 shows that the size need not be a power of two.
  const Case cases[] = {
      {"", SQLITE_OK, ZKW_LIBRARY_VERSION},
      {"checksums=0", SQLITE_OK, ZKW_LIBRARY_VERSION, REVARO_CHECKSUMS_NONE},
      {"checksums=1&block=1024", SQLITE_OK, ZKW_LIBRARY_VERSION},
      {"compressed=0", SQLITE_OK, ZKW_KIND_PLAIN, REVARO_CHECKSUMS_NONE},
      {"compressed=1&block=16384&cache_kb=2048", SQLITE_OK,
       ZKW_LIBRARY_VERSION},
      {"block=128&cache_kb=1", SQLITE_OK, ZKW_LIBRARY_VERSION},
      {"block=64", SQLITE_OK, ZKW_LIBRARY_VERSION},
      {"block=64512", SQLITE_OK, ZKW_LIBRARY_VERSION},
      {"block=64512&cache_kb=1", SQLITE_OK, ZKW_LIBRARY_VERSION},
      {"block=40000&cache_kb=2048", SQLITE_OK, ZKW_LIBRARY_VERSION},
      {"block=63", SQLITE_CANTOPEN, ZKW_KIND_MISSING},
      {"block=64513", SQLITE_CANTOPEN, ZKW_KIND_MISSING},
      {"cache_kb=0", SQLITE_CANTOPEN, ZKW_KIND_MISSING},
      {"cache_kb=2049", SQLITE_CANTOPEN, ZKW_KIND_MISSING},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    // Each row needs a file of its own, because an existing file keeps its kind whatever the URI
    // asks.
    const std::string file = dir_.file("db" + std::to_string(round++));
    {
      Db db(uri(file, "revaro", c.parameters));
      ASSERT_EQ(db.open_result(), c.open_result) << db.error();
      if (c.open_result != SQLITE_OK) continue;
      ASSERT_EQ(db.exec("CREATE TABLE t(x); INSERT INTO t VALUES (42)"),
                SQLITE_OK);
    }
    EXPECT_EQ(kind_of(file), c.kind);
    int32_t sums = -1;
    EXPECT_EQ(revaro_file_checksums(file.c_str(), &sums), ZKW_OK);
    EXPECT_EQ(sums, c.checksums);
    // Opened without the row's parameters: what is needed to read the file must come from the file
    // itself.
    Db again(uri(file, "revaro"));
    EXPECT_EQ(again.rows("SELECT x FROM t"), "42\n");
  }
}

TEST_F(Vfs, ExistingFilesKeepTheirKind) {
  const std::string plain = dir_.file("plain.db");
  const std::string packed = dir_.file("packed.db");
  {
    Db made(uri(plain, ""));
    ASSERT_EQ(made.exec("CREATE TABLE t(x); INSERT INTO t VALUES ('p')"),
              SQLITE_OK);
    Db ours(uri(packed, "revaro"));
    ASSERT_EQ(ours.exec("CREATE TABLE t(x); INSERT INTO t VALUES ('c')"),
              SQLITE_OK);
  }
  {
    // Asking for the other kind does not convert an existing file.
    Db a(uri(plain, "revaro", "compressed=1"));
    EXPECT_EQ(a.exec("INSERT INTO t VALUES ('p2')"), SQLITE_OK) << a.error();
    Db b(uri(packed, "revaro", "compressed=0"));
    EXPECT_EQ(b.exec("INSERT INTO t VALUES ('c2')"), SQLITE_OK) << b.error();
  }
  // Both connections have closed by now, so this looks at the files after each took an insert
  // under the other kind's parameter.
  EXPECT_EQ(kind_of(plain), ZKW_KIND_PLAIN);
  EXPECT_EQ(kind_of(packed), ZKW_LIBRARY_VERSION);
  Db reader(uri(plain, ""));
  EXPECT_EQ(reader.rows("SELECT x FROM t ORDER BY x"), "p\np2\n");
  Db ours(uri(packed, "revaro"));
  EXPECT_EQ(ours.rows("SELECT x FROM t ORDER BY x; PRAGMA integrity_check"),
            "c\nc2\nok\n");
}

// An empty file counts as present, so a WAL merely truncated to zero bytes still exists; any
// failure of stat counts as absent.
bool exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

TEST_F(Vfs, WalModeKeepsItsFilesBesideTheDatabase) {
  // Each way into WAL mode: the WAL and its index where the default VFS
  // keeps them (none in exclusive locking mode, which keeps the index in
  // memory); a checkpoint writes the pages into the file, which stays
  // compressed, and a new connection reads them.
  struct Case {
    const char* setup;
    // The rows setup returns. Setting synchronous returns none, while locking_mode and
    // journal_mode each return the mode now in force.
    const char* answer;
    bool index_file;
  };
  const Case cases[] = {
      {"PRAGMA journal_mode=WAL", "wal\n", true},
      {"PRAGMA synchronous=OFF; PRAGMA main.journal_mode = wal", "wal\n", true},
      {"PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL",
       "exclusive\nwal\n", false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    const std::string file = dir_.file("wal" + std::to_string(round++) + ".db");
    {
      Db db(uri(file, "revaro"));
      // rows() rather than exec(), because SQLite reports a refused journal mode by returning the
      // old mode, not by an error.
      ASSERT_EQ(db.rows(c.setup), c.answer);
      ASSERT_EQ(db.exec("CREATE TABLE t(x); WITH RECURSIVE n(i) AS (SELECT 1 "
                        "UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                        "INSERT INTO t SELECT printf('%0500d', i) FROM n"),
                SQLITE_OK)
          << db.error();
      EXPECT_TRUE(exists(file + "-wal"));
      EXPECT_EQ(exists(file + "-shm"), c.index_file);
      // Not busy, no frames left in the WAL and none counted as checkpointed: a TRUNCATE
      // checkpoint that succeeds reports zeros because it has emptied the log.
      EXPECT_EQ(db.rows("PRAGMA wal_checkpoint(TRUNCATE)"), "0|0|0\n");
      // Changes 57 of the 400 rows, since 7 * 57 = 399. It follows the checkpoint, so the new
      // pages start out in the WAL, and the second connection must find them through the index
      // file.
      EXPECT_EQ(db.exec("UPDATE t SET x = 'changed' WHERE rowid % 7 = 0"),
                SQLITE_OK);
      Db other(uri(file, "revaro"));
      // In exclusive locking mode the first connection keeps its lock, so a second one could not
      // read.
      if (c.index_file) {
        EXPECT_EQ(other.rows("SELECT count(*) FROM t WHERE x = 'changed'"),
                  "57\n");
      }
    }
    // The last connection to close checkpoints the WAL and deletes it. other is destroyed before
    // db, being declared later.
    EXPECT_FALSE(exists(file + "-wal"));
    EXPECT_EQ(kind_of(file), ZKW_LIBRARY_VERSION);
    EXPECT_EQ(revaro_check(file.c_str(), 0, nullptr, nullptr), ZKW_OK);
    Db db(uri(file, "revaro"));
    // WAL mode is recorded in the database file, so a new connection reports it without asking for
    // it.
    EXPECT_EQ(db.rows("PRAGMA journal_mode; SELECT count(*), "
                      "sum(x = 'changed') FROM t; PRAGMA integrity_check"),
              "wal\n400|57\nok\n");
  }
}

TEST_F(Vfs, ReadOnlyAndMissingFiles) {
  {
    Db db(uri(path(), "revaro"));
    ASSERT_EQ(db.exec("CREATE TABLE t(x); INSERT INTO t VALUES (7)"),
              SQLITE_OK);
  }
  Db reader(uri(path(), "revaro"), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(reader.ok()) << reader.error();
  EXPECT_EQ(reader.rows("SELECT x FROM t"), "7\n");
  // The read-only open itself succeeds; it is the write that is refused.
  EXPECT_EQ(reader.exec("INSERT INTO t VALUES (8)"), SQLITE_READONLY);
  // Without SQLITE_OPEN_CREATE, a missing file is an error instead of a new database.
  Db missing(uri(dir_.file("none.db"), "revaro"), SQLITE_OPEN_READWRITE);
  EXPECT_EQ(missing.open_result(), SQLITE_CANTOPEN);
}

// A new database of format 2: zstd at level 1 in blocks of 16 KiB when the
// URI says no more; what codec, level and block say else; refused for a
// codec of no such name or one other than native in format 1. Read from
// the header's block size, codec and level fields.
TEST_F(Vfs, Format2DefaultsAndCodecParameters) {
  struct Case {
    const char* parameters;
    int open_result;
    // 0 marks a row with no format 2 header to read: either the open is refused or the file is of
    // format 1.
    uint32_t block;
    uint16_t codec;
    int16_t level;
  };
  // The default level depends on how the codec was chosen: 1 when the URI names neither, 3 when it
  // names zstd alone. Format 2 also takes a block of 65536, above format 1's largest.
  const Case cases[] = {
      {"format=2", SQLITE_OK, 16384, REVARO_CODEC_ZSTD, 1},
      {"format=2&codec=zstd", SQLITE_OK, 16384, REVARO_CODEC_ZSTD, 3},
      {"format=2&codec=native", SQLITE_OK, 16384, REVARO_CODEC_NATIVE, 0},
      {"format=2&codec=lz4&level=9&block=4096", SQLITE_OK, 4096, REVARO_CODEC_LZ4, 9},
      {"format=2&level=-1&block=65536", SQLITE_OK, 65536, REVARO_CODEC_ZSTD, -1},
      {"format=2&codec=brotli", SQLITE_CANTOPEN, 0, 0, 0},
      {"format=2&level=100000", SQLITE_CANTOPEN, 0, 0, 0},
      {"codec=zstd", SQLITE_CANTOPEN, 0, 0, 0},
      {"codec=native", SQLITE_OK, 0, 0, 0},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    const std::string file = dir_.file("f2_" + std::to_string(round++));
    {
      Db db(uri(file, "revaro", c.parameters));
      ASSERT_EQ(db.open_result(), c.open_result) << db.error();
      if (c.open_result != SQLITE_OK) continue;
      ASSERT_EQ(db.exec("CREATE TABLE t(x); INSERT INTO t VALUES (1)"), SQLITE_OK);
    }
    if (c.block == 0) {
      EXPECT_EQ(kind_of(file), ZKW_LIBRARY_VERSION);
      continue;
    }
    EXPECT_EQ(kind_of(file), REVARO_KIND_FORMAT2);
    unsigned char header[20] = {};
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(header), sizeof header));
    // Little-endian: 16384 is stored as 00 40 00 00, and 0x40 << 8 gives it back. The top byte is
    // cast before its shift, which could otherwise reach the sign bit of an int.
    const uint32_t block = header[12] | header[13] << 8 | header[14] << 16 |
                           static_cast<uint32_t>(header[15]) << 24;
    EXPECT_EQ(block, c.block);
    EXPECT_EQ(header[16] | header[17] << 8, c.codec);
    // The cast restores the sign: level -1 is stored as FF FF, read as 65535, and becomes -1
    // again.
    EXPECT_EQ(static_cast<int16_t>(header[18] | header[19] << 8), c.level);
    Db db(uri(file, "revaro"));
    EXPECT_EQ(db.rows("SELECT x FROM t; PRAGMA integrity_check"), "1\nok\n");
  }
}

// Returns -1 when stat fails, so a missing file is not mistaken for an empty one.
off_t size_on_disk(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// Rows deleted and the database vacuumed: SQLite truncates the file, and
// the compressed file of format 2 gives the freed store back at that
// commit, ending near a fresh pack of what is left.
TEST_F(Vfs, VacuumShrinksTheFileOnDisk) {
  const std::pair<const char*, const char*> kFormats[] = {
      {"format2", "format=2&codec=native&block=4096"},
      {"format2_16k", "format=2&codec=native&block=16384"}};
  for (const auto& [name, parameters] : kFormats) {
    SCOPED_TRACE(name);
    const std::string db_path = dir_.file(std::string(name) + ".db");
    off_t full = 0;
    {
      Db db(uri(db_path, "revaro", parameters));
      ASSERT_TRUE(db.ok()) << db.error();
      ASSERT_EQ(db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, "
                        "v TEXT)"),
                SQLITE_OK);
      ASSERT_EQ(fill_table(db.get(), kRows, 11), SQLITE_OK);
      full = size_on_disk(db_path);
      ASSERT_EQ(db.exec("DELETE FROM t WHERE id % 4 != 0"), SQLITE_OK);
      // DELETE only puts pages on SQLite's free list; it takes VACUUM to rebuild the database
      // smaller and truncate the file.
      ASSERT_EQ(db.exec("VACUUM"), SQLITE_OK);
      EXPECT_EQ(db.rows("SELECT count(*) FROM t"), std::to_string(kRows / 4) + "\n");
    }
    const off_t vacuumed = size_on_disk(db_path);
    // A quarter of the rows remain, and the file must fall below 60% of its full size. Multiplying
    // first matters, as 6 / 10 alone is 0 in integers.
    EXPECT_LT(vacuumed, full * 6 / 10) << full << " " << vacuumed;
    EXPECT_EQ(revaro_check(db_path.c_str(), 0, nullptr, nullptr), ZKW_OK);
    // The compaction works on a copy, leaving the vacuumed file as it was for comparison. The
    // inner scope closes the stream, and so flushes it, before revaro_compact opens the copy.
    const std::string packed = db_path + ".packed";
    {
      std::ifstream in(db_path, std::ios::binary);
      std::ofstream out(packed, std::ios::binary);
      out << in.rdbuf();
    }
    // The compacted copy sets the measure: at 1000000 bytes, it allows the vacuumed file up to
    // 1150000.
    ASSERT_EQ(revaro_compact(packed.c_str(), 0, nullptr), ZKW_OK);
    // Blocks left in their records keep a little room to grow.
    EXPECT_LE(vacuumed, size_on_disk(packed) * 115 / 100)
        << "fresh pack " << size_on_disk(packed);
  }
}

}  // namespace
}  // namespace revaro::sqlite::test
