// One whole-file copy through the library, made safe for people: whether
// in place or to another name, the result replaces an existing file only
// when it is complete, so a failure or an interruption leaves every file as
// it was. In place the library does this itself; for another name the tool
// builds the result under a temporary name beside it and renames it over.
#ifndef REVARO_TOOLS_COPY_FILE_H
#define REVARO_TOOLS_COPY_FILE_H

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "lib_path.h"
#include "packing.h"

namespace revaro::cli {

enum class CopyOutcome { done, failed, interrupted };

struct CopyRequest {
  const LibPath* source;
  const LibPath* target;   // null: convert the source in place
  int32_t block_size;      // block size of a compressed result
  int32_t threads = 0;     // the handles' threads (packing, reading
                           // ahead); 0: one per core, up to 4
  Packing packing;         // its format and codec
  int16_t compression;     // ZKW_COMPRESSED or ZKW_PLAIN
  mode_t mode;             // permission bits of a result under another name
  bool keep_owner;         // give the result this owner and group
  uid_t owner;
  gid_t group;
  int64_t size;            // logical length of the source
  std::string label;       // shown beside the progress bar
  bool progress;           // draw the progress bar
  bool checksums = true;   // a compressed result carries block checksums
  // In place only: rewrite the compressed source as a fresh pack of its
  // content (revaro_compact, which keeps its block checksums) instead of
  // converting it.
  bool compact = false;
};

// Copies as asked and reports any failure on standard error, naming the
// file concerned. An interruption is reported as such, not as a failure.
CopyOutcome copy_file(const CopyRequest& request);

// Threads that read a compressed source ahead: up to 4, one per core.
int32_t read_ahead_threads();

}  // namespace revaro::cli

#endif
