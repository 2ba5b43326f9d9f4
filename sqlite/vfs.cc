// The VFS "revaro": main databases through DatabaseFile, everything else
// (journals, temporary files, names, time, randomness) through the default
// VFS found at the first registration.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

#include "host_api.h"
#include "main_file.h"
#include "revaro/revaro_sqlite.h"

namespace revaro::sqlite {

namespace {

constexpr const char* kName = "revaro";

// The VFS that build() put into pAppData. Calls handed on must pass this object as their first
// argument, not the wrapper, because its methods expect their own structure.
sqlite3_vfs* base(sqlite3_vfs* vfs) {
  return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

// The codecs a URI names, in number order.
constexpr const char* kCodecNames[] = {"native", "zstd", "lz4"};

// The codec and level of a new compressed database from the URI's codec
// and level: in format 2 kFormat2Codec at kFormat2Level when it names no
// codec, the named one at its default otherwise; in format 1 native. False
// for a codec of another name, one other than native in format 1, or a
// level out of 16 bits (the library judges the level's range).
bool codec_of(const char* name, OpenOptions* options) {
  const HostApi& api = host();
  const char* codec = api.uri_parameter(name, "codec");
  const bool named = codec != nullptr;
  options->codec = options->format2 ? kFormat2Codec : REVARO_CODEC_NATIVE;
  if (named) {
    options->codec = -1;
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(kCodecNames)); ++i)
      if (std::strcmp(codec, kCodecNames[i]) == 0) options->codec = i;
    if (options->codec < 0) return false;
  }
  if (!options->format2) return options->codec == REVARO_CODEC_NATIVE;
  const sqlite3_int64 level = api.uri_int64(name, "level", named ? 0 : kFormat2Level);
  if (level < INT16_MIN || level > INT16_MAX) return false;
  options->level = static_cast<int32_t>(level);
  return true;
}

// The options of a connection's URI; false when one is out of range.
bool options_of(const char* name, OpenOptions* options) {
  const HostApi& api = host();
  options->compressed = api.uri_boolean(name, "compressed", 1) != 0;
  options->checksums = api.uri_boolean(name, "checksums", 1) != 0;
  const sqlite3_int64 format = api.uri_int64(name, "format", 1);
  if (format != 1 && format != 2) return false;
  options->format2 = format == 2;
  if (!codec_of(name, options)) return false;
  const sqlite3_int64 block = api.uri_int64(
      name, "block", options->format2 ? kFormat2BlockSize : options->block_size);
  const sqlite3_int64 cache = api.uri_int64(name, "cache_kb", options->cache_kb);
  const sqlite3_int64 largest =
      options->format2 ? REVARO_FORMAT2_MAX_BLOCK_SIZE : REVARO_MAX_FILE_BLOCK_SIZE;
  if (block < REVARO_MIN_FILE_BLOCK_SIZE || block > largest) return false;
  if (cache < ZKW_MIN_CACHE_KB || cache > ZKW_MAX_CACHE_KB) return false;
  options->block_size = static_cast<int32_t>(block);
  options->cache_kb = static_cast<int32_t>(cache);
  return true;
}

int open_file(sqlite3_vfs* vfs, const char* name, sqlite3_file* file,
              int flags, int* out_flags) {
  if ((flags & SQLITE_OPEN_MAIN_DB) == 0 || name == nullptr) {
    return base(vfs)->xOpen(base(vfs), name, file, flags, out_flags);
  }
  auto* main = reinterpret_cast<MainFile*>(file);
  main->base.pMethods = nullptr;
  main->file = nullptr;
  OpenOptions options;
  if (!options_of(name, &options)) return SQLITE_CANTOPEN;
  auto* database = new (std::nothrow) DatabaseFile();
  if (database == nullptr) return SQLITE_NOMEM;
  int result;
  try {
    result = database->open(name, flags, options, base(vfs), out_flags);
  } catch (const std::bad_alloc&) {
    result = SQLITE_NOMEM;
  }
  if (result != SQLITE_OK) {
    delete database;
    return result;
  }
  main->file = database;
  main->base.pMethods = &kMainFileMethods;
  return SQLITE_OK;
}

int delete_file(sqlite3_vfs* vfs, const char* name, int sync_directory) {
  return base(vfs)->xDelete(base(vfs), name, sync_directory);
}

int access_file(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
  return base(vfs)->xAccess(base(vfs), name, flags, result);
}

int full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return base(vfs)->xFullPathname(base(vfs), name, size, out);
}

void* dl_open(sqlite3_vfs* vfs, const char* name) {
  return base(vfs)->xDlOpen(base(vfs), name);
}

void dl_error(sqlite3_vfs* vfs, int size, char* out) {
  base(vfs)->xDlError(base(vfs), size, out);
}

void (*dl_sym(sqlite3_vfs* vfs, void* library, const char* symbol))(void) {
  return base(vfs)->xDlSym(base(vfs), library, symbol);
}

void dl_close(sqlite3_vfs* vfs, void* library) {
  base(vfs)->xDlClose(base(vfs), library);
}

int randomness(sqlite3_vfs* vfs, int size, char* out) {
  return base(vfs)->xRandomness(base(vfs), size, out);
}

int sleep_for(sqlite3_vfs* vfs, int microseconds) {
  return base(vfs)->xSleep(base(vfs), microseconds);
}

int current_time(sqlite3_vfs* vfs, double* now) {
  return base(vfs)->xCurrentTime(base(vfs), now);
}

int last_error(sqlite3_vfs* vfs, int size, char* out) {
  return base(vfs)->xGetLastError(base(vfs), size, out);
}

int current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* now) {
  return base(vfs)->xCurrentTimeInt64(base(vfs), now);
}

// Fills vfs around the default VFS; false when there is none.
bool build(sqlite3_vfs* vfs) {
  sqlite3_vfs* fallback = host().vfs_find(nullptr);
  if (fallback == nullptr) return false;
  // The version is asked first because the xCurrentTimeInt64 field exists only in structures of
  // version 2 and later.
  const bool has_int64_time =
      fallback->iVersion >= 2 && fallback->xCurrentTimeInt64 != nullptr;
  *vfs = sqlite3_vfs{};
  vfs->iVersion = has_int64_time ? 2 : 1;
  // SQLite allocates szOsFile bytes before xOpen knows which kind of file it gets. The space must
  // hold either a MainFile or the default VFS's own file, so the larger size is taken.
  vfs->szOsFile = std::max<int>(sizeof(MainFile), fallback->szOsFile);
  vfs->mxPathname = fallback->mxPathname;
  vfs->zName = kName;
  vfs->pAppData = fallback;
  vfs->xOpen = open_file;
  vfs->xDelete = delete_file;
  vfs->xAccess = access_file;
  vfs->xFullPathname = full_pathname;
  vfs->xDlOpen = dl_open;
  vfs->xDlError = dl_error;
  vfs->xDlSym = dl_sym;
  vfs->xDlClose = dl_close;
  vfs->xRandomness = randomness;
  vfs->xSleep = sleep_for;
  vfs->xCurrentTime = current_time;
  vfs->xGetLastError = last_error;
  if (has_int64_time) vfs->xCurrentTimeInt64 = current_time_int64;
  return true;
}

}  // namespace

}  // namespace revaro::sqlite

extern "C" __attribute__((visibility("default"))) int revaro_sqlite_register(
    int make_default) {
  using namespace revaro::sqlite;
  // SQLite keeps the pointer it is given, so vfs has to be static. The mutex keeps two threads
  // from building it at once.
  static std::mutex guard;
  static sqlite3_vfs vfs;
  static bool built = false;
  std::lock_guard<std::mutex> held(guard);
  // Built only once: after a registration as default, vfs_find would return this very VFS, and its
  // methods would then call themselves without end. A failed build leaves built false, so a later
  // call tries again.
  if (!built) {
    if (!build(&vfs)) return SQLITE_ERROR;
    built = true;
  }
  // Runs on every call; SQLite allows registering the same VFS again, which lets a later call make
  // it the default.
  return host().vfs_register(&vfs, make_default);
}
