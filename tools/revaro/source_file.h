// What the tool learns about an input file before handing it to the
// library, so that common trouble is named precisely (missing, a
// directory, unreadable, too large) rather than by a library status.
#ifndef REVARO_TOOLS_SOURCE_FILE_H
#define REVARO_TOOLS_SOURCE_FILE_H

#include <sys/stat.h>

#include <cstdint>

#include "damage.h"
#include "lib_path.h"

namespace revaro::cli {

struct SourceFile {
  struct stat st;   // of the file itself, or of what a link points to
  int16_t kind;     // as ZKW_EXISTS gives it
  int64_t logical;  // logical length
  int64_t physical; // size on disk
  // What the library's probe says of a file ZKW_EXISTS calls plain
  // (REVARO_PROBE_PLAIN when it was not asked).
  REVARO_PROBE probe = {REVARO_PROBE_PLAIN, REVARO_CAUSE_NONE, -1, -1, 1};
  bool damaged() const { return probe.kind == REVARO_PROBE_DAMAGED; }
};

// What the file is inspected for: a use through the library's 64-bit calls
// alone (a plain file of any size, a compressed one of any size on disk), or
// compressing it (at most 2^31 - 1 bytes).
enum class SourceUse { wide, compress };

// Checks that path names a readable regular file of a size the library
// handles (a symbolic link counts as what it points to only when
// follow_links is set) and classifies it, asking the probe about a file
// that looks plain unless damaged says to take such files for plain. Prints
// the reason and returns false when it does not, and for a file that looks
// damaged when damaged says to refuse it.
bool inspect_source(const LibPath& path, bool follow_links, SourceFile* out,
                    SourceUse use, Damaged damaged);

}  // namespace revaro::cli

#endif
