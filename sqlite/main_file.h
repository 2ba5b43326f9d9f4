// The sqlite3_file of a main database opened through the VFS: SQLite's
// record followed by the connection's DatabaseFile.
#ifndef REVARO_SQLITE_MAIN_FILE_H
#define REVARO_SQLITE_MAIN_FILE_H

#include <sqlite3.h>

#include "database_file.h"

namespace revaro::sqlite {

struct MainFile {
  sqlite3_file base;  // first, as SQLite requires
  DatabaseFile* file;
};

// The methods of every MainFile; xClose deletes its DatabaseFile.
extern const sqlite3_io_methods kMainFileMethods;

}  // namespace revaro::sqlite

#endif
