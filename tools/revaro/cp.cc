// cp: a copy through the library, keeping, expanding or compressing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "block_choice.h"
#include "commands.h"
#include "content.h"
#include "copy_file.h"
#include "parallel.h"
#include "copy_to.h"
#include "interrupt.h"
#include "messages.h"
#include "revaro/revaro.h"
#include "source_file.h"
#include "standard_input.h"

namespace revaro::cli {
namespace {

mode_t current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

struct Target {
  std::string name;  // as shown in messages
  LibPath path;
  bool exists = false;
  struct stat existing;
};

// Finds the file the copy goes to: a directory, or a link to one, receives
// it under the source's own name (base; empty when the source has none).
// Prints the reason and returns false when the name cannot be used.
bool resolve_target(const std::string& given, const std::string& base, Target* out) {
  std::string name = given;
  const bool must_be_directory = name.size() > 1 && name.back() == '/';
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  std::string error;
  for (int round = 0; round < 2; ++round) {
    if (!out->path.resolve(name, COPY_PATH_MAX, &error)) {
      say_error(name, error);
      return false;
    }
    out->exists = fstatat(out->path.dir_fd(), out->path.base().c_str(), &out->existing,
                          AT_SYMLINK_NOFOLLOW) == 0;
    if (!out->exists && errno != ENOENT) {
      say_error(name, std::strerror(errno));
      return false;
    }
    struct stat pointed;
    const bool directory =
        out->exists &&
        (S_ISDIR(out->existing.st_mode) ||
         (S_ISLNK(out->existing.st_mode) &&
          fstatat(out->path.dir_fd(), out->path.base().c_str(), &pointed, 0) == 0 &&
          S_ISDIR(pointed.st_mode)));
    if (round == 0 && directory) {
      if (base.empty()) {
        say_error(name, "is a directory; name the file to create in it");
        return false;
      }
      if (name.back() != '/') name += '/';
      name += base;
      continue;
    }
    if (round == 0 && must_be_directory) {
      say_error(given, std::strerror(out->exists ? ENOTDIR : ENOENT));
      return false;
    }
    break;
  }
  out->name = name;
  return true;
}

// Refuses a target that cannot or may not be replaced by the copy; source
// is the source's status, null for standard input.
bool check_target(const Target& target, const struct stat* source,
                  const std::string& source_name, bool force) {
  if (!target.exists) return true;
  const mode_t mode = target.existing.st_mode;
  if (S_ISLNK(mode)) {
    say_error(target.name, "is a symbolic link; give the file it points to");
    return false;
  }
  if (S_ISDIR(mode)) {
    say_error(target.name, std::strerror(EISDIR));
    return false;
  }
  if (!S_ISREG(mode)) {
    say_error(target.name, "not a regular file");
    return false;
  }
  if (source != nullptr && target.existing.st_dev == source->st_dev &&
      target.existing.st_ino == source->st_ino) {
    say_error(target.name, "is the same file as " + source_name);
    return false;
  }
  if (!force) {
    say_error(target.name, "already exists; -f replaces it");
    return false;
  }
  return true;
}

int outcome_status(CopyOutcome outcome) {
  switch (outcome) {
    case CopyOutcome::done:
      return EXIT_OK;
    case CopyOutcome::failed:
      return EXIT_FAILED;
    case CopyOutcome::interrupted:
      break;
  }
  return interrupt_exit_status();
}

// Finds and inspects the source, standard input included, after the
// target when the source is standard input: reading it all is work, to be
// done only once the target is known to be usable.
bool open_source(const CopyTask& task, StandardInput* input, LibPath* path,
                 SourceFile* source, Target* target) {
  const bool from_stdin = task.source == STANDARD_STREAM;
  const std::string shown = from_stdin ? STANDARD_INPUT_NAME : task.source;
  if (from_stdin && (!resolve_target(task.target, std::string(), target) ||
                     !check_target(*target, nullptr, shown, task.force) || !input->open()))
    return false;
  std::string error;
  if (!path->resolve(from_stdin ? input->path() : task.source, COPY_PATH_MAX, &error)) {
    say_error(shown, error);
    return false;
  }
  path->show_as(shown);
  // Format 2 holds content of any size; format 1 at most 2 GiB.
  const SourceUse use =
      task.result == ResultKind::compressed && task.packing.format != 2
          ? SourceUse::compress
          : SourceUse::wide;
  if (!inspect_source(*path, true, source, use, refuse_unless_raw(task.raw))) return false;
  return from_stdin || (resolve_target(task.target, path->base(), target) &&
                        check_target(*target, &source->st, shown, task.force));
}

}  // namespace

int copy_to(const CopyTask& task) {
  const auto start = std::chrono::steady_clock::now();
  StandardInput input;
  LibPath source_path;
  SourceFile source;
  Target target;
  if (!open_source(task, &input, &source_path, &source, &target))
    return interrupt_signal() != 0 ? interrupt_exit_status() : EXIT_FAILED;
  const std::string& shown = source_path.shown();
  bool compressed = source.kind != ZKW_KIND_PLAIN;
  if (task.result == ResultKind::plain) compressed = false;
  if (task.result == ResultKind::compressed) compressed = true;
  int block_size = REVARO_DEFAULT_FILE_BLOCK_SIZE;  // unused for a plain result
  std::string error;
  if (compressed && !choose_packed_block_size(source.logical, task.block_size, task.packing,
                                              &block_size, &error)) {
    say_error(shown, error);
    return EXIT_FAILED;
  }
  const bool from_stdin = task.source == STANDARD_STREAM;

  CopyRequest request;
  request.source = &source_path;
  request.target = &target.path;
  request.block_size = block_size;
  request.threads = file_threads(task.threads, 1);
  request.packing = task.packing;
  request.compression = compressed ? ZKW_COMPRESSED : ZKW_PLAIN;
  request.checksums = task.checksums;
  // A file that is replaced keeps its permissions; a new one gets the
  // source's (standard input's copy is private: the usual 0666), less the
  // umask.
  const mode_t source_mode = from_stdin ? 0666 : source.st.st_mode & 0777;
  request.mode = target.exists ? target.existing.st_mode & 07777
                               : source_mode & ~current_umask();
  request.keep_owner = target.exists;
  request.owner = target.exists ? target.existing.st_uid : 0;
  request.group = target.exists ? target.existing.st_gid : 0;
  request.size = source.logical;
  request.label = shown;
  request.progress = !task.quiet && isatty(STDERR_FILENO);
  const int status = outcome_status(copy_file(request));
  if (status == EXIT_OK && task.verbose) {
    struct stat made;
    const int64_t after =
        fstatat(target.path.dir_fd(), target.path.base().c_str(), &made, 0) == 0
            ? made.st_size
            : 0;
    say_done(shown + " -> " + target.name, source.physical, after,
             std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                 .count());
  }
  return status;
}

int run_cp(const Options& options) {
  if (options.target == STANDARD_STREAM) {
    if (options.result == ResultKind::compressed) {
      say_error(STANDARD_STREAM, "a compressed file cannot go to standard output "
                                 "(the format needs a file it can seek in)");
      return EXIT_USAGE;
    }
    return print_content({options.source}, options.raw);
  }
  CopyTask task;
  task.source = options.source;
  task.target = options.target;
  task.result = options.result;
  task.block_size = options.block_size;
  task.packing = options.packing;
  task.checksums = options.checksums;
  task.force = options.force;
  task.quiet = options.quiet;
  task.verbose = options.verbose;
  task.raw = options.raw;
  task.threads = options.threads;
  return copy_to(task);
}

}  // namespace revaro::cli
