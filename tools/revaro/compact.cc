// compact: each compressed file rewritten in place as a fresh pack of its
// content, so that the space rewriting freed inside it is given back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "commands.h"
#include "copy_file.h"
#include "file_walk.h"
#include "in_place.h"
#include "interrupt.h"
#include "messages.h"
#include "parallel.h"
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
  if (!may_replace_in_place(name, source.st, options.force, &path,
                            {"compact", "compacted", "file"})) {
    return CopyOutcome::failed;
  }
  CopyRequest request;
  request.source = &path;
  request.target = nullptr;
  request.block_size = 0;  // the library keeps the file's own
  request.compression = ZKW_COMPRESSED;
  request.mode = source.st.st_mode & 07777;  // the library keeps them too
  request.keep_owner = true;
  request.owner = source.st.st_uid;
  request.group = source.st.st_gid;
  request.size = source.logical;
  request.label = name;
  request.progress = progress && !options.quiet && isatty(STDERR_FILENO);
  request.compact = true;
  const CopyOutcome outcome = copy_file(request);
  if (outcome == CopyOutcome::done && options.verbose) {
    struct stat after;
    if (fstatat(path.dir_fd(), path.base().c_str(), &after, AT_SYMLINK_NOFOLLOW) == 0)
      say_done(name, source.physical, after.st_size,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                   .count());
  }
  return outcome;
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
  WalkRequest walk;
  walk.recursive = options.recursive;
  walk.follow_links = options.follow_links;
  walk.quiet = options.quiet;
  const bool walked = walk_files(options.files, walk, &files);
  const int workers = worker_count(options.threads, files.size());
  std::mutex mutex;
  bool failed = !walked;
  bool interrupted = false;
  for_each_parallel(files.size(), workers, [&](size_t i) {
    const bool named = std::find(options.files.begin(), options.files.end(),
                                 files[i]) != options.files.end();
    const CopyOutcome outcome = compact_one(options, files[i], named, workers == 1);
    std::lock_guard<std::mutex> lock(mutex);
    failed = failed || outcome == CopyOutcome::failed;
    interrupted = interrupted || outcome == CopyOutcome::interrupted;
  });
  // Ctrl-C after a file's last step: that file is done, no further one.
  if (interrupted || interrupt_signal() != 0) return interrupt_exit_status();
  return failed ? EXIT_FAILED : EXIT_OK;
}

}  // namespace revaro::cli
