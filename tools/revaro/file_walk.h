// The files a command works on: the names given, with directories walked
// when asked (-r). Inside a walk symbolic links are skipped unless they are
// to be followed (-L); a followed link stands for the file it points to,
// and a directory reached twice is walked once.
#ifndef REVARO_TOOLS_FILE_WALK_H
#define REVARO_TOOLS_FILE_WALK_H

#include <string>
#include <vector>

#include "commands.h"

namespace revaro::cli {

struct WalkRequest {
  bool recursive = false;
  bool follow_links = false;
  bool quiet = false;  // no remarks about what was skipped
};

// Expands names in order: a directory, when recursive, becomes the regular
// files below it in name order, less the rollback journals that stand
// beside their files; every other name stays as given (the
// command checks it). A directory named without recursive is reported
// and left out. Returns false when a directory could not be read or was
// left out (reported); the files found are in *files either way.
bool walk_files(const std::vector<std::string>& names, const WalkRequest& request,
                std::vector<std::string>* files);

// walk_files of the names on the command line, as -r, -L and -q ask.
bool walk_named(const Options& options, std::vector<std::string>* files);

}  // namespace revaro::cli

#endif
