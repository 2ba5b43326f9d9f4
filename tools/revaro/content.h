// The logical content of files on standard output, as cat, unpack -c and
// cp to "-" give it.
#ifndef REVARO_TOOLS_CONTENT_H
#define REVARO_TOOLS_CONTENT_H

#include <string>
#include <vector>

namespace revaro::cli {

// Streams the content of each named file ("-": standard input, plain or
// compressed) to standard output, in order. Returns the exit status: a
// file that cannot be read is reported and skipped; a failed write to
// standard output ends the run. raw: take files that look damaged for
// plain (--raw) rather than refuse them.
int print_content(const std::vector<std::string>& names, bool raw);

}  // namespace revaro::cli

#endif
