// One whole-file copy through the library, made safe for people: the result
// is built under a temporary name beside the destination and renamed over
// it only when it is complete, so a failure or an interruption leaves every
// existing file as it was.
#ifndef REVARO_TOOLS_COPY_FILE_H
#define REVARO_TOOLS_COPY_FILE_H

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "lib_path.h"

namespace revaro::cli {

enum class CopyOutcome { done, failed, interrupted };

struct CopyRequest {
  const LibPath* source;
  const LibPath* target;   // may be the source itself: conversion in place
  int16_t buffer_size;     // bytes per step; block size of a compressed result
  int16_t compression;     // ZKW_COMPRESSED or ZKW_PLAIN
  mode_t mode;             // permission bits of the result
  bool keep_owner;         // give the result this owner and group
  uid_t owner;
  gid_t group;
  std::string label;       // shown beside the progress bar
  bool progress;           // draw the progress bar
};

// Copies as asked and reports any failure on standard error, naming the
// file concerned. An interruption is reported as such, not as a failure.
CopyOutcome copy_file(const CopyRequest& request);

}  // namespace revaro::cli

#endif
