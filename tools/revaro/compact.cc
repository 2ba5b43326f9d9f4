// compact: each compressed file rewritten in place as a fresh pack of its
// content, so that the space rewriting freed inside it is given back.
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "commands.h"
#include "copy_file.h"
#include "file_walk.h"
#include "in_place.h"
#include "interrupt.h"
#include "leftovers.h"
#include "lib_path.h"
#include "messages.h"
#include "progress_bar.h"
#include "revaro/revaro.h"
#include "source_file.h"
#include "status_text.h"

namespace revaro::cli {
namespace {

// What the check before compacting saw: its first problem, and the bar.
struct SoundWatch {
  REVARO_PROBLEM first = {0, -1, -1};
  ProgressBar* bar;
  int64_t length;
};

int on_check_report(const REVARO_PROBLEM* problem, void* context) {
  auto* watch = static_cast<SoundWatch*>(context);
  if (interrupt_signal() != 0) return 1;
  if (problem->what == REVARO_PROBLEM_PROGRESS) {
    if (problem->block > 0)
      watch->bar->update(watch->length * problem->offset / problem->block, watch->length);
    return 0;
  }
  watch->first = *problem;
  return 1;
}

// A fresh pack of a damaged file's content would look sound and hold wrong
// bytes: the file is checked whole first, as revaro check does. Says why
// and returns false when it is not sound (or the check was interrupted).
bool sound_before_compacting(const std::string& name, const LibPath& path,
                             const SourceFile& source, bool progress) {
  ProgressBar bar(name + " (checking)", progress && isatty(STDERR_FILENO));
  SoundWatch watch;
  watch.bar = &bar;
  watch.length = source.logical;
  ZKW_STATUS status;
  {
    WorkingDirectory inside(path);
    status = revaro_check(path.lib(), REVARO_CHECK_PROGRESS, on_check_report, &watch);
  }
  bar.finish();
  if (interrupt_signal() != 0) return false;
  if (status == ZKW_OK) return true;
  if (status != ZKW_E_FORMAT) {
    say_error(name, status_text(status));
    return false;
  }
  std::string what = revaro_problem_text(watch.first.what);
  if (watch.first.block >= 0) what += " in block " + std::to_string(watch.first.block);
  say_error(name, "damaged (" + what + "); not compacted, which would keep the damage "
                  "in a file that looks sound (revaro check tells more)");
  return false;
}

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
  if (!inspect_source(path, false, &source, SourceUse::wide, refuse_unless_raw(options.raw)))
    return CopyOutcome::failed;
  remove_leftovers(path, options.quiet);
  if (source.kind == ZKW_KIND_PLAIN && !named) {
    say_note(options.quiet, name, "not a compressed file; left as it is");
    return CopyOutcome::done;
  }
  if (source.kind == ZKW_KIND_PLAIN) {
    say_error(name, "not a compressed file; nothing to compact");
    return CopyOutcome::failed;
  }
  if (!sound_before_compacting(name, path, source, progress && !options.quiet)) {
    return interrupt_signal() != 0 ? CopyOutcome::interrupted : CopyOutcome::failed;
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
  return rewrite_each(options, files.size(), walked,
                      [&](size_t i, bool progress, const Options& each) {
    const bool named = std::find(options.files.begin(), options.files.end(),
                                 files[i]) != options.files.end();
    return compact_one(each, files[i], named, progress);
  });
}

}  // namespace revaro::cli
