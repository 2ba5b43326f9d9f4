// Rewriting files in place (pack, unpack, compact): the checks before a
// file is replaced, the rewrite itself, and the loop over several files.
// The library makes the new file beside the old one under a name of its
// own, which must fit the library's path limit too.
#ifndef REVARO_TOOLS_IN_PLACE_H
#define REVARO_TOOLS_IN_PLACE_H

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "commands.h"
#include "copy_file.h"
#include "lib_path.h"
#include "source_file.h"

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

// What a rewrite in place makes of a file, and how its checks name it.
struct InPlaceRewrite {
  int32_t block_size;   // of a compressed result; 0: the file's own
  int16_t compression;  // ZKW_COMPRESSED or ZKW_PLAIN
  bool checksums;       // a compressed result carries block checksums
  bool compact;         // a fresh pack of the compressed file's content
  InPlaceWords words;
};

// Replaces the file named name, reached through path and inspected as
// source, as rewrite asks, once may_replace_in_place allows it; with -v
// says its sizes before and after and the time since start. progress: draw
// the bar.
CopyOutcome rewrite_in_place(const Options& options, const std::string& name, LibPath* path,
                             const SourceFile& source, const InPlaceRewrite& rewrite,
                             bool progress, std::chrono::steady_clock::time_point start);

// Calls one(i, progress, each) for each of count files on as many workers
// as -T allows, progress true when they go one at a time, each the options
// with every file's share of the threads. The exit status: an
// interruption's, else failed when a file failed or walked is false, else 0.
int rewrite_each(const Options& options, size_t count, bool walked,
                 const std::function<CopyOutcome(size_t, bool, const Options&)>& one);

}  // namespace revaro::cli

#endif
