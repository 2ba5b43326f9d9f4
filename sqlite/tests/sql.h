// A small connection wrapper for the tests: open by URI, run statements,
// read results as text.
#ifndef REVARO_SQLITE_TESTS_SQL_H
#define REVARO_SQLITE_TESTS_SQL_H

#include <sqlite3.h>

#include <string>
#include <vector>

namespace revaro::sqlite::test {

class Db {
 public:
  // Opens uri (a file: URI) read-write, creating it; ok() tells whether it
  // worked, error() why not.
  explicit Db(const std::string& uri, int flags = SQLITE_OPEN_READWRITE |
                                                 SQLITE_OPEN_CREATE);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  bool ok() const { return db_ != nullptr && open_result_ == SQLITE_OK; }
  int open_result() const { return open_result_; }
  sqlite3* get() const { return db_; }

  // Runs one or more statements; the SQLite result, with the message kept
  // for error().
  int exec(const std::string& sql);
  // Rows of a query, each row's columns joined by '|', rows by '\n'; the
  // error message instead when it fails.
  std::string rows(const std::string& sql);
  // sql with the blob bound to ?1, run once.
  int exec_blob(const std::string& sql, const std::vector<unsigned char>& blob);
  std::string error() const { return error_; }

 private:
  sqlite3* db_ = nullptr;
  int open_result_ = SQLITE_ERROR;
  std::string error_;
};

// file: URI of path on the named VFS with extra query parameters
// ("compressed=0&block=1024"); the default VFS when vfs is empty.
std::string uri(const std::string& path, const std::string& vfs,
                const std::string& parameters = "");

// Registers the revaro VFS once.
void register_vfs();

}  // namespace revaro::sqlite::test

#endif
