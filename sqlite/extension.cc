// The entry point SQLite calls when librevaro_sqlite is loaded as an
// extension: the VFS is registered with the loading host's SQLite and stays
// loaded after the connection that loaded it closes.
#define SQLITE_CORE 1  // the routine table only, not its redirecting macros
#include <sqlite3ext.h>

#include "host_api.h"
#include "revaro/revaro_sqlite.h"

extern "C" __attribute__((visibility("default"))) int sqlite3_revarosqlite_init(
    sqlite3*, char** error, const sqlite3_api_routines* api) {
  using namespace revaro::sqlite;
  use_host(HostApi{api->vfs_find, api->vfs_register, api->uri_boolean,
                   api->uri_int64, api->uri_parameter, api->mprintf});
  const int result = revaro_sqlite_register(0);
  if (result != SQLITE_OK) {
    if (error != nullptr) *error = api->mprintf("cannot register the revaro VFS");
    return result;
  }
  return SQLITE_OK_LOAD_PERMANENTLY;
}
