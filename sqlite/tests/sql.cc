/*
 * Wraps one SQLite connection so that tests can compare results as plain text. The constructor
 * keeps the open result instead of throwing, and exec and exec_blob store their message in error_,
 * while rows puts its message into the returned text.
 */
#include "sql.h"

#include "revaro/revaro_sqlite.h"

namespace revaro::sqlite::test {

Db::Db(const std::string& path, int flags) {
  open_result_ = sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_URI,
                                 nullptr);
  if (open_result_ != SQLITE_OK) {
    // SQLite hands back a connection even for most failed opens, to carry the message; it is null
    // only when memory ran out.
    error_ = db_ != nullptr ? sqlite3_errmsg(db_) : "no memory";
  } else {
    sqlite3_busy_timeout(db_, 10000);
  }
}

Db::~Db() { sqlite3_close_v2(db_); }

int Db::exec(const std::string& sql) {
  char* message = nullptr;
  const int result = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  error_ = message != nullptr ? message : "";
  sqlite3_free(message);
  return result;
}

std::string Db::rows(const std::string& sql) {
  std::string out;
  auto add = [](void* into, int columns, char** values, char**) {
    auto* text = static_cast<std::string*>(into);
    for (int i = 0; i < columns; ++i) {
      if (i > 0) *text += '|';
      *text += values[i] != nullptr ? values[i] : "NULL";
    }
    *text += '\n';
    // Any other value would make sqlite3_exec stop with SQLITE_ABORT.
    return 0;
  };
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), add, &out, &message) != SQLITE_OK) {
    // Rows gathered before the failure are dropped, so the text holds either results or the error.
    out = std::string("error: ") +
          (message != nullptr ? message : sqlite3_errmsg(db_));
  }
  sqlite3_free(message);
  return out;
}

int Db::exec_blob(const std::string& sql,
                  const std::vector<unsigned char>& blob) {
  sqlite3_stmt* statement = nullptr;
  int result = sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
  if (result == SQLITE_OK) {
    // SQLITE_STATIC leaves the bytes uncopied, which works because the statement is finalized
    // before blob can go away.
    sqlite3_bind_blob(statement, 1, blob.data(), static_cast<int>(blob.size()),
                      SQLITE_STATIC);
    result = sqlite3_step(statement);
    // A statement that yields a row leaves SQLITE_ROW as the result, not SQLITE_OK.
    if (result == SQLITE_DONE) result = SQLITE_OK;
  }
  error_ = sqlite3_errmsg(db_);
  sqlite3_finalize(statement);
  return result;
}

std::string uri(const std::string& path, const std::string& vfs,
                const std::string& parameters) {
  std::string query;
  if (!vfs.empty()) query = "vfs=" + vfs;
  // Path "a.db", vfs "revaro" and parameters "block=1024" give "file:a.db?vfs=revaro&block=1024";
  // with both empty there is no question mark.
  if (!parameters.empty()) query += (query.empty() ? "" : "&") + parameters;
  return "file:" + path + (query.empty() ? "" : "?" + query);
}

void register_vfs() {
  // The static's initializer runs on the first call only, so each test may call this freely.
  static const int registered = revaro_sqlite_register(0);
  (void)registered;
}

}  // namespace revaro::sqlite::test
