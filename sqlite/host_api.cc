/*
 * Keeps one table of SQLite functions, first the linked library's; use_host() overwrites it in
 * place, so references from host() see the change.
 */
#include "host_api.h"

namespace revaro::sqlite {

namespace {

HostApi& current() {
  static HostApi api{sqlite3_vfs_find, sqlite3_vfs_register,
                     sqlite3_uri_boolean, sqlite3_uri_int64, sqlite3_uri_parameter,
                     sqlite3_mprintf};
  return api;
}

}  // namespace

const HostApi& host() { return current(); }

void use_host(const HostApi& api) { current() = api; }

}  // namespace revaro::sqlite
