/*
 * Checks a file, has copy_file replace it in place, and runs such work over many files on several
 * workers. rewrite_each puts each file's share of the threads into the options it hands its
 * callback, and rewrite_in_place reads it from there. The checks come before the copy because they
 * may also change the path the copy then uses.
 */
#include "in_place.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "interrupt.h"
#include "messages.h"
#include "parallel.h"
#include "revaro/revaro.h"

namespace revaro::cli {

bool room_for_temporary(LibPath* path) {
  if (revaro_temporary_name_fits(path->lib())) return true;
  // The switch stays in path after the return, so the rewrite works with the same name that was
  // tested here.
  path->use_bare();
  return revaro_temporary_name_fits(path->lib()) != 0;
}

bool may_replace_in_place(const std::string& name, const struct stat& st, bool force,
                          LibPath* path, const InPlaceWords& words) {
  if (st.st_nlink > 1 && !force) {
    // Replacing the name parts it from its other links.
    say_error(name, std::string("has other hard links; not ") + words.past + " (-f " +
                        words.verb + "s it, leaving the other names with the old " +
                        words.kept + ")");
    return false;
  }
  if (!room_for_temporary(path)) {
    say_error(name, std::string("file name too long to ") + words.verb +
                        " in place (at most " + std::to_string(COPY_PATH_MAX - TEMP_SUFFIX) +
                        " characters up to its last dot)");
    return false;
  }
  return true;
}

CopyOutcome rewrite_in_place(const Options& options, const std::string& name, LibPath* path,
                             const SourceFile& source, const InPlaceRewrite& rewrite,
                             bool progress, std::chrono::steady_clock::time_point start) {
  if (!may_replace_in_place(name, source.st, options.force, path, rewrite.words)) {
    return CopyOutcome::failed;
  }
  CopyRequest request;
  request.source = path;
  // Null selects the conversion in place; mode and owner below describe the file as it was
  // inspected.
  request.target = nullptr;
  request.block_size = rewrite.block_size;
  request.threads = options.file_threads;
  request.packing = options.packing;
  request.compression = rewrite.compression;
  request.checksums = rewrite.checksums;
  request.compact = rewrite.compact;
  request.mode = source.st.st_mode & 07777;  // the library keeps them too
  request.keep_owner = true;
  request.owner = source.st.st_uid;
  request.group = source.st.st_gid;
  request.size = source.logical;
  request.label = name;
  request.progress = progress && !options.quiet && isatty(STDERR_FILENO);
  const CopyOutcome outcome = copy_file(request);
  if (outcome == CopyOutcome::done && options.verbose) {
    struct stat after;
    // Looked up again by name, since source.st still describes the file before the rewrite. If
    // this fails, only the line of sizes is missing; the outcome stays done.
    if (fstatat(path->dir_fd(), path->base().c_str(), &after, AT_SYMLINK_NOFOLLOW) == 0)
      say_done(name, source.physical, after.st_size,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                   .count());
  }
  return outcome;
}

int rewrite_each(const Options& options, size_t count, bool walked,
                 const std::function<CopyOutcome(size_t, bool, const Options&)>& one) {
  const int workers = worker_count(options.threads, count);
  // The threads are shared out between the files at once.
  Options each = options;
  each.file_threads = file_threads(options.threads, workers);
  std::mutex mutex;
  // An incomplete walk counts as a failure from the start, yet the files it did find are still
  // worked on.
  bool failed = !walked;
  bool interrupted = false;
  for_each_parallel(count, workers, [&](size_t i) {
    // Runs outside the lock, so files proceed side by side; the mutex guards just the two flags,
    // which once set stay set.
    const CopyOutcome outcome = one(i, workers == 1, each);
    std::lock_guard<std::mutex> lock(mutex);
    failed = failed || outcome == CopyOutcome::failed;
    interrupted = interrupted || outcome == CopyOutcome::interrupted;
  });
  // Ctrl-C after a file's last step: that file is done, no further one.
  if (interrupted || interrupt_signal() != 0) return interrupt_exit_status();
  return failed ? EXIT_FAILED : EXIT_OK;
}

}  // namespace revaro::cli
