/*
 * Fills SQLite databases with repeatable content: a workload creates its table in an empty
 * database, changes it through SQL and returns SQLITE_OK or a failure code. Varying values come
 * from a small generator started at a constant or at the caller's seed, so two databases given the
 * same workload get the same statements and values. The result is carried from step to step, and
 * no further change is executed once one has failed. A table pairs each workload function with the
 * query that reads its outcome back.
 */
#include "workload.h"

namespace revaro::sqlite::test {

namespace {

// A linear congruential step; the unsigned product wraps modulo 2^32. The low bits of such a
// generator repeat after short periods, so they are dropped before callers take a small modulus.
// The 24 bits left also fit an int.
uint32_t next(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

// One prepared statement, finalized on scope exit.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    // On failure statement_ stays null, which sqlite3_finalize accepts; callers check ok() before
    // they bind or run.
    result_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return result_ == SQLITE_OK; }
  sqlite3_stmt* get() const { return statement_; }
  // Steps to the end; SQLITE_OK or the failure. Resets for the next use.
  int run() {
    int result;
    while ((result = sqlite3_step(statement_)) == SQLITE_ROW) {
    }
    // Makes the statement ready to be bound and run again. The result of the last step is what is
    // returned, so the value of the reset is not needed.
    sqlite3_reset(statement_);
    return result == SQLITE_DONE ? SQLITE_OK : result;
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
  int result_;
};

int exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

constexpr const char* kSchema =
    "CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, v TEXT);"
    "CREATE INDEX t_k ON t(k);";

int bulk_insert(sqlite3* db) {
  int result = exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, v TEXT)");
  if (result == SQLITE_OK) result = fill_table(db, kRows, 1);
  // Indexing after the fill builds the index from all 20000 rows at once instead of growing it
  // with each insert.
  if (result == SQLITE_OK) result = exec(db, "CREATE INDEX t_k ON t(k)");
  return result;
}

int index_updates(sqlite3* db) {
  int result = exec(db, kSchema);
  if (result == SQLITE_OK) result = fill_table(db, kRows / 4, 2);
  // Preparing resolves the table name, so this must follow the schema.
  Statement update(db, "UPDATE t SET v = ?1, k = k + 1 WHERE k = ?2");
  if (!update.ok()) return SQLITE_ERROR;
  uint32_t state = 3;
  for (int round = 0; round < 4 && result == SQLITE_OK; ++round) {
    result = exec(db, "BEGIN");
    for (int i = 0; i < 1000 && result == SQLITE_OK; ++i) {
      const std::string text = row_text(&state, 6);
      sqlite3_bind_text(update.get(), 1, text.c_str(), -1, SQLITE_TRANSIENT);
      // The 5000 rows got k from 0 to 4999, so a key may match no row, one or several. Each match
      // moves to k + 1 in the index; no match is still SQLITE_OK.
      sqlite3_bind_int(update.get(), 2, static_cast<int>(next(&state) % 5000));
      result = update.run();
    }
    if (result == SQLITE_OK) result = exec(db, "COMMIT");
  }
  // A change that is rolled back must leave no trace.
  if (result == SQLITE_OK) {
    result = exec(db, "BEGIN; DELETE FROM t WHERE k % 2 = 0; ROLLBACK");
  }
  return result;
}

int deletes_vacuum(sqlite3* db) {
  int result = exec(db, kSchema);
  if (result == SQLITE_OK) result = fill_table(db, kRows / 2, 4);
  if (result == SQLITE_OK) result = exec(db, "DELETE FROM t WHERE id % 3 != 0");
  // VACUUM cannot run inside a transaction; the fill has committed and the DELETE commits by
  // itself. Of ids 1 to 10000, the 3333 multiples of 3 remain.
  if (result == SQLITE_OK) result = exec(db, "VACUUM");
  return result;
}

int large_blob(sqlite3* db) {
  int result = exec(db, "CREATE TABLE b(id INTEGER PRIMARY KEY, data BLOB)");
  // 3 MiB: runs of repeated bytes with noise, then a rewrite of the middle.
  std::vector<unsigned char> blob(3 << 20);
  uint32_t state = 5;
  for (size_t i = 0; i < blob.size(); ++i) {
    // % binds tighter than ^, so noise is applied to the finished run value: i = 74 gives 2, or 2
    // ^ 0x5a = 0x58 for about one byte in 16.
    blob[i] = static_cast<unsigned char>((i / 37) % 251 ^
                                         (next(&state) % 16 == 0 ? 0x5a : 0));
  }
  Statement insert(db, "INSERT INTO b(id, data) VALUES (1, ?1)");
  if (!insert.ok()) return SQLITE_ERROR;
  // SQLITE_STATIC makes no copy of the 3 MiB. The blob is declared before the statement, so it is
  // destroyed after it.
  sqlite3_bind_blob(insert.get(), 1, blob.data(), static_cast<int>(blob.size()),
                    SQLITE_STATIC);
  if (result == SQLITE_OK) result = insert.run();
  if (result == SQLITE_OK) {
    // substr counts from 1: bytes 1 to 1000000 stay, 100000 zeros follow, and the rest resumes at
    // byte 1100001, so the length is unchanged.
    result = exec(db,
                  "UPDATE b SET data = substr(data, 1, 1000000) || "
                  "zeroblob(100000) || substr(data, 1100001) WHERE id = 1");
  }
  return result;
}

// Rows rewritten many times over with texts of other lengths, a
// transaction per round: pages change in place and their blocks grow and
// shrink.
int rewrite_updates(sqlite3* db) {
  int result = exec(db, kSchema);
  if (result == SQLITE_OK) result = fill_table(db, kRows / 4, 7);
  Statement update(db, "UPDATE t SET v = ?1 WHERE id = ?2");
  if (!update.ok()) return SQLITE_ERROR;
  uint32_t state = 8;
  for (int round = 0; round < 20 && result == SQLITE_OK; ++round) {
    result = exec(db, "BEGIN");
    for (int i = 0; i < 500 && result == SQLITE_OK; ++i) {
      // The word count, 2 to 17, is drawn before the words themselves, from the same state.
      const std::string text =
          row_text(&state, 2 + static_cast<int>(next(&state) % 16));
      sqlite3_bind_text(update.get(), 1, text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(update.get(), 2,
                       static_cast<int>(next(&state) % (kRows / 4)) + 1);
      result = update.run();
    }
    if (result == SQLITE_OK) result = exec(db, "COMMIT");
  }
  return result;
}

int small_transactions(sqlite3* db) {
  int result = exec(db, kSchema);
  Statement insert(db, "INSERT INTO t(k, v) VALUES (?1, ?2)");
  Statement update(db, "UPDATE t SET v = v || '.' WHERE id = ?1");
  if (!insert.ok() || !update.ok()) return SQLITE_ERROR;
  uint32_t state = 6;
  // Without a BEGIN each statement commits by itself: 200 inserts and 100 updates make 300
  // transactions.
  for (int i = 0; i < 200 && result == SQLITE_OK; ++i) {
    const std::string text = row_text(&state, 8);
    sqlite3_bind_int(insert.get(), 1, static_cast<int>(next(&state) % 1000));
    sqlite3_bind_text(insert.get(), 2, text.c_str(), -1, SQLITE_TRANSIENT);
    result = insert.run();
    if (result == SQLITE_OK && i % 2 == 1) {
      // Ids count up from 1 in the new table, so i + 1 rows exist by now and the update hits one
      // of them: for i = 3, an id from 1 to 4.
      sqlite3_bind_int(update.get(), 1, static_cast<int>(next(&state) % (i + 1)) + 1);
      result = update.run();
    }
  }
  return result;
}

}  // namespace

// Advances the state by words + 1 draws, the last for the closing number, so a different word
// count also changes what the caller draws next.
std::string row_text(uint32_t* state, int words) {
  static const char* const kWords[] = {
      "alpha", "bravo", "cache", "delta", "entry", "field", "group",
      "index", "journal", "kernel", "ledger", "merge", "north", "order",
      "page", "query", "record", "store", "table", "update"};
  std::string text;
  for (int i = 0; i < words; ++i) {
    if (i > 0) text += ' ';
    text += kWords[next(state) % 20];
  }
  text += ' ';
  text += std::to_string(next(state) % 100000);
  return text;
}

// Needs table t and no open transaction, since BEGIN does not nest. The text is drawn before k;
// swapping the two would change the rows a seed gives.
int fill_table(sqlite3* db, int count, uint32_t seed) {
  Statement insert(db, "INSERT INTO t(id, k, v) VALUES (?1, ?2, ?3)");
  if (!insert.ok()) return SQLITE_ERROR;
  int result = exec(db, "BEGIN");
  uint32_t state = seed;
  for (int id = 1; id <= count && result == SQLITE_OK; ++id) {
    const std::string text = row_text(&state, 10);
    sqlite3_bind_int(insert.get(), 1, id);
    sqlite3_bind_int(insert.get(), 2, static_cast<int>(next(&state) % 5000));
    sqlite3_bind_text(insert.get(), 3, text.c_str(), -1, SQLITE_TRANSIENT);
    result = insert.run();
  }
  if (result == SQLITE_OK) result = exec(db, "COMMIT");
  return result;
}

long index_lookups(sqlite3* db, int count, uint32_t seed) {
  Statement select(db, "SELECT id, v FROM t WHERE k = ?1");
  if (!select.ok()) return -1;
  uint32_t state = seed;
  long found = 0;
  for (int i = 0; i < count; ++i) {
    // The same range of k as in fill_table, so lookups can hit; a key without rows adds nothing
    // and is no failure.
    sqlite3_bind_int(select.get(), 1, static_cast<int>(next(&state) % 5000));
    int result;
    while ((result = sqlite3_step(select.get())) == SQLITE_ROW) ++found;
    sqlite3_reset(select.get());
    if (result != SQLITE_DONE) return -1;
  }
  return found;
}

const std::vector<Workload>& workloads() {
  // Built on the first call, so the list is ready even when another file asks for it during static
  // initialisation.
  static const std::vector<Workload> all = {
      {"bulk_insert", bulk_insert, "SELECT * FROM t ORDER BY id"},
      {"index_updates", index_updates, "SELECT * FROM t ORDER BY k, id"},
      {"deletes_vacuum", deletes_vacuum,
       "SELECT * FROM t ORDER BY id; PRAGMA page_count"},
      {"large_blob", large_blob,
       "SELECT id, length(data), hex(data) FROM b"},
      {"rewrite_updates", rewrite_updates, "SELECT * FROM t ORDER BY id"},
      {"small_transactions", small_transactions, "SELECT * FROM t ORDER BY id"},
  };
  return all;
}

}  // namespace revaro::sqlite::test
