// The open path that ZKW_OPEN and revaro_open share: the device chosen for
// the file's kind and the open through the cache, from settings already
// checked by the caller.
#ifndef REVARO_API_ENTRY_OPEN_H
#define REVARO_API_ENTRY_OPEN_H

#include <cstdint>

#include "revaro/revaro.h"

namespace revaro {

// What an open asks for.
struct OPEN_SETTINGS {
  uint32_t flags;            // ZKW_FLAG_* bits
  int32_t compression;       // ZKW_COMPRESSED or ZKW_PLAIN, with CREATE
  int32_t cache_kb;          // cache size in KB
  int32_t cache_block_size;  // the cache takes the power of two not above
  int32_t file_block_size;   // block size of a new compressed file
  int32_t threads = 0;       // threads reading a compressed file ahead
  // The caller is revaro_open (or a copy of its own): files of format 2,
  // and plain files past 2^31 - 1 bytes, which ZKW_OPEN refuses, open.
  bool extended = false;
  int32_t codec = 0;           // block codec of a new format-2 file
  int32_t level = 0;           // its level, 0 for the codec's default
  bool compacting = false;  // commits of format 1 give space back
};

// An open function of the copy: stores the new handle (or -1 after a
// failure below the checks) through handle and returns the call's status.
using OPEN_FN = ZKW_STATUS (*)(int16_t* handle, const char* path,
                               const OPEN_SETTINGS& settings);

// ZKW_OPEN as a whole, its argument checks included, with the cache block
// size as its block size argument (the file block size is not looked at).
ZKW_STATUS entry_open_checked(int16_t* handle, const char* path,
                              const OPEN_SETTINGS& settings);

// Starts a call as ZKW_OPEN does and opens path with settings whose every
// value is known to be acceptable; handle and path are not null.
ZKW_STATUS entry_open_settings(int16_t* handle, const char* path,
                               const OPEN_SETTINGS& settings);

}  // namespace revaro

#endif
