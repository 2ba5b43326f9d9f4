// The few SQLite functions the VFS calls, taken from the SQLite library the
// program links with, or from the host that loads the VFS as an extension
// (which may carry its own copy of SQLite).
#ifndef REVARO_SQLITE_HOST_API_H
#define REVARO_SQLITE_HOST_API_H

#include <sqlite3.h>

namespace revaro::sqlite {

struct HostApi {
  sqlite3_vfs* (*vfs_find)(const char* name);
  int (*vfs_register)(sqlite3_vfs* vfs, int make_default);
  int (*uri_boolean)(const char* file, const char* key, int fallback);
  sqlite3_int64 (*uri_int64)(const char* file, const char* key,
                             sqlite3_int64 fallback);
  const char* (*uri_parameter)(const char* file, const char* key);
  char* (*mprintf)(const char* format, ...);
};

// The functions in use; those of the linked library until a host replaces
// them.
const HostApi& host();

// Makes the VFS call the host's functions from now on.
void use_host(const HostApi& api);

}  // namespace revaro::sqlite

#endif
