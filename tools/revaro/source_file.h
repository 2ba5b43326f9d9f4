// What the tool learns about an input file before handing it to the
// library, so that common trouble is named precisely (missing, a
// directory, unreadable, too large) rather than by a library status.
#ifndef REVARO_TOOLS_SOURCE_FILE_H
#define REVARO_TOOLS_SOURCE_FILE_H

#include <sys/stat.h>

#include <cstdint>

#include "lib_path.h"

namespace revaro::cli {

struct SourceFile {
  struct stat st;   // of the file itself, or of what a link points to
  int16_t kind;     // as ZKW_EXISTS gives it
  int32_t logical;  // logical length
  int32_t physical; // size on disk
};

// What the file is inspected for: the size limit is the same, the message
// says which one applies.
enum class SourceUse { read, compress };

// Checks that path names a readable regular file of a size the library
// handles (a symbolic link counts as what it points to only when
// follow_links is set) and classifies it. Prints the reason and returns
// false when it does not.
bool inspect_source(const LibPath& path, bool follow_links, SourceFile* out,
                    SourceUse use = SourceUse::read);

}  // namespace revaro::cli

#endif
