// The workloads run on both VFSs, by the tests (same answers) and by the
// benchmark (time and size on disk).
#ifndef REVARO_SQLITE_TESTS_WORKLOAD_H
#define REVARO_SQLITE_TESTS_WORKLOAD_H

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace revaro::sqlite::test {

struct Workload {
  const char* name;
  // Builds and changes the database; SQLITE_OK or the first failure.
  int (*run)(sqlite3* db);
  // A query whose whole answer must be the same on every VFS.
  const char* check;
};

// Bulk insert, updates through an index, deletes and VACUUM, a large blob,
// many small transactions.
const std::vector<Workload>& workloads();

// Rows of the table the workloads share (id, k, v).
constexpr int kRows = 20000;

// Fills table t with rows id 1 to count, k and v derived from seed; one
// transaction. SQLITE_OK or the first failure.
int fill_table(sqlite3* db, int count, uint32_t seed);

// count lookups through the index on t(k), reading each row found; the
// number of rows read, or -1 after a failure.
long index_lookups(sqlite3* db, int count, uint32_t seed);

// Text of a table row: words of a small vocabulary, like real data.
std::string row_text(uint32_t* state, int words);

}  // namespace revaro::sqlite::test

#endif
