// cp: a copy through the library, keeping, expanding or compressing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commands.h"
#include "copy_file.h"
#include "interrupt.h"
#include "messages.h"
#include "revaro/revaro.h"
#include "source_file.h"

namespace revaro::cli {
namespace {

constexpr int16_t PLAIN_BUFFER = ZKW_MAX_BLOCK_SIZE;

mode_t current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

int run_cp(const Options& options) {
  LibPath source_path;
  std::string error;
  if (!source_path.resolve(options.source, COPY_PATH_MAX, &error)) {
    say_error(options.source, error);
    return EXIT_FAILED;
  }
  SourceFile source;
  if (!inspect_source(source_path, true, &source)) return EXIT_FAILED;

  // A directory as target receives the file under the source's name.
  std::string target_name = options.target;
  const bool must_be_directory =
      target_name.size() > 1 && target_name.back() == '/';
  while (target_name.size() > 1 && target_name.back() == '/') target_name.pop_back();
  LibPath target;
  struct stat existing;
  bool exists = false;
  for (int round = 0; round < 2; ++round) {
    if (!target.resolve(target_name, COPY_PATH_MAX, &error)) {
      say_error(target_name, error);
      return EXIT_FAILED;
    }
    exists = fstatat(target.dir_fd(), target.base().c_str(), &existing,
                     AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) {
      say_error(target_name, std::strerror(errno));
      return EXIT_FAILED;
    }
    if (round == 0 && exists && S_ISDIR(existing.st_mode)) {
      if (target_name.back() != '/') target_name += '/';
      target_name += source_path.base();
      continue;
    }
    if (round == 0 && exists && S_ISLNK(existing.st_mode)) {
      struct stat pointed;
      if (fstatat(target.dir_fd(), target.base().c_str(), &pointed, 0) == 0 &&
          S_ISDIR(pointed.st_mode)) {
        target_name += '/';
        target_name += source_path.base();
        continue;
      }
    }
    if (round == 0 && must_be_directory) {
      say_error(options.target, std::strerror(exists ? ENOTDIR : ENOENT));
      return EXIT_FAILED;
    }
    break;
  }
  if (exists && S_ISLNK(existing.st_mode)) {
    say_error(target_name, "is a symbolic link; give the file it points to");
    return EXIT_FAILED;
  }
  if (exists && S_ISDIR(existing.st_mode)) {
    say_error(target_name, std::strerror(EISDIR));
    return EXIT_FAILED;
  }
  if (exists && !S_ISREG(existing.st_mode)) {
    say_error(target_name, "not a regular file");
    return EXIT_FAILED;
  }
  if (exists && existing.st_dev == source.st.st_dev &&
      existing.st_ino == source.st.st_ino) {
    say_error(target_name, "is the same file as " + options.source);
    return EXIT_FAILED;
  }

  bool compressed = source.kind != ZKW_KIND_PLAIN;
  if (options.result == ResultKind::plain) compressed = false;
  if (options.result == ResultKind::compressed) compressed = true;

  CopyRequest request;
  request.source = &source_path;
  request.target = &target;
  request.buffer_size =
      compressed ? static_cast<int16_t>(options.block_size) : PLAIN_BUFFER;
  request.compression = compressed ? ZKW_COMPRESSED : ZKW_PLAIN;
  // A file that is replaced keeps its permissions; a new one gets the
  // source's, less the umask.
  request.mode = exists ? existing.st_mode & 07777
                        : source.st.st_mode & 0777 & ~current_umask();
  request.keep_owner = exists;
  request.owner = exists ? existing.st_uid : 0;
  request.group = exists ? existing.st_gid : 0;
  request.size = source.logical;
  request.label = options.source;
  request.progress = !options.quiet && isatty(STDERR_FILENO);
  switch (copy_file(request)) {
    case CopyOutcome::done:
      return EXIT_OK;
    case CopyOutcome::failed:
      return EXIT_FAILED;
    case CopyOutcome::interrupted:
      break;
  }
  return interrupt_exit_status();
}

}  // namespace revaro::cli
