// The name a conversion in place is built under: the library makes the
// new file beside the old one under a name of its own, which must fit the
// library's path limit too.
#ifndef REVARO_TOOLS_IN_PLACE_H
#define REVARO_TOOLS_IN_PLACE_H

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "lib_path.h"

namespace revaro::cli {

// In place, the library builds the result under the file's name cut at its
// last dot with "." and 3 digits appended: 4 characters.
constexpr size_t TEMP_SUFFIX = 4;

// Makes sure the library's temporary name fits, falling back to the bare
// name inside the directory; false when even that is too long.
bool room_for_temporary(LibPath* path);

// How the checks below name the work: "convert", "converted" and what the
// other names keep ("content"), or "compact", "compacted", "file".
struct InPlaceWords {
  const char* verb;
  const char* past;
  const char* kept;
};

// The checks before a file named name (with status st, reached through
// path) is replaced in place: no other hard links unless force, and room
// for the library's temporary name. Says why and returns false when one
// fails.
bool may_replace_in_place(const std::string& name, const struct stat& st, bool force,
                          LibPath* path, const InPlaceWords& words);

}  // namespace revaro::cli

#endif
