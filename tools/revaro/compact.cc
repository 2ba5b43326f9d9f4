// compact: each compressed file rewritten in place as a fresh pack of its
// content, so that the space rewriting freed inside it is given back.
#include <algorithm>
#include <chrono>

#include "commands.h"
#include "copy_file.h"
#include "file_walk.h"
#include "in_place.h"
#include "messages.h"
#include "revaro/revaro.h"
#include "source_file.h"

namespace revaro::cli {
namespace {

// Compacts one file after checking everything that can be checked first.
// named: given on the command line, not found by walking a directory (a
// plain file is then an error rather than a remark). progress: draw the
// bar (one file at a time only).
CopyOutcome compact_one(const Options& options, const std::string& name, bool named,
                        bool progress) {
  const auto start = std::chrono::steady_clock::now();
  LibPath path;
  std::string error;
  if (!path.resolve(name, COPY_PATH_MAX, &error)) {
    say_error(name, error);
    return CopyOutcome::failed;
  }
  SourceFile source;
  if (!inspect_source(path, false, &source)) return CopyOutcome::failed;
  if (source.kind == ZKW_KIND_PLAIN && !named) {
    say_note(options.quiet, name, "not a compressed file; left as it is");
    return CopyOutcome::done;
  }
  if (source.kind == ZKW_KIND_PLAIN) {
    say_error(name, "not a compressed file; nothing to compact");
    return CopyOutcome::failed;
  }
  const InPlaceRewrite rewrite = {0, ZKW_COMPRESSED, true, true,
                                   {"compact", "compacted", "file"}};
  return rewrite_in_place(options, name, &path, source, rewrite, progress, start);
}

}  // namespace

int run_compact(const Options& options) {
  if (std::find(options.files.begin(), options.files.end(), STANDARD_STREAM) !=
      options.files.end()) {
    say_error(STANDARD_STREAM, "standard input cannot be compacted in place; "
                               "give the file's name");
    return EXIT_USAGE;
  }
  std::vector<std::string> files;
  const bool walked = walk_named(options, &files);
  return rewrite_each(options, files.size(), walked, [&](size_t i, bool progress) {
    const bool named = std::find(options.files.begin(), options.files.end(),
                                 files[i]) != options.files.end();
    return compact_one(options, files[i], named, progress);
  });
}

}  // namespace revaro::cli
