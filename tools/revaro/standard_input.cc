/*
 * Gives standard input a path. A regular file that can be reopened is used in place; other input
 * is copied to a spool file up to its end, and path_ is set only after the whole copy succeeded.
 * The destructor closes the spool and removes any name it still has, so the object must outlive
 * the use of path().
 */
#include "standard_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "interrupt.h"
#include "messages.h"
#include "write_all.h"

namespace revaro::cli {
namespace {

constexpr size_t SPOOL_CHUNK = 1 << 16;
constexpr const char* SPOOL_NAME = "/revaro-stdin.XXXXXX";
constexpr const char* SELF_FDS = "/proc/self/fd";
constexpr const char* SELF_STDIN = "/proc/self/fd/0";

std::string spool_directory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

}  // namespace

StandardInput::~StandardInput() {
  if (spool_fd_ >= 0) close(spool_fd_);
  if (!spool_.empty()) unlink(spool_.c_str());
}

bool StandardInput::open() {
  struct stat st;
  if (fstat(STDIN_FILENO, &st) != 0) {
    say_error(STANDARD_INPUT_NAME, std::strerror(errno));
    return false;
  }
  if (S_ISREG(st.st_mode) && access(SELF_STDIN, R_OK) == 0) {
    path_ = SELF_STDIN;
    return true;
  }
  // An unnamed file can be opened by path only through /proc, so without it a named one is made
  // directly.
  const bool by_proc = access(SELF_FDS, X_OK) == 0;
  int fd = by_proc ? ::open(spool_directory().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)
                   : -1;
  std::string name;
  if (fd < 0) {
    // No unnamed files here: a named one, unnamed at once where /proc
    // still reaches it.
    name = spool_directory() + SPOOL_NAME;
    // mkostemp replaces the X characters inside name, which then holds the real path.
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      say_error(STANDARD_INPUT_NAME, "cannot make a temporary copy in " +
                                         spool_directory() + ": " + std::strerror(errno));
      return false;
    }
    if (by_proc)
      unlink(name.c_str());
    else
      spool_ = name;
  }
  // Stored before copying starts, so the destructor cleans up after each early return below.
  spool_fd_ = fd;
  const std::string shown_spool = name.empty() ? spool_directory() : name;
  std::vector<char> buffer(SPOOL_CHUNK);
  for (;;) {
    if (interrupt_signal() != 0) return false;
    const ssize_t n = read(STDIN_FILENO, buffer.data(), buffer.size());
    // Back to the top of the loop, where an interruption ends the copy and other signals just lead
    // to a new read.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      say_error(STANDARD_INPUT_NAME, std::strerror(errno));
      return false;
    }
    if (n == 0) break;
    if (!write_all(fd, buffer.data(), static_cast<size_t>(n))) {
      say_error(STANDARD_INPUT_NAME, "cannot copy it to " + shown_spool + ": " +
                                         std::strerror(errno));
      return false;
    }
  }
  // With descriptor 5 this is "/proc/self/fd/5"; opening it starts at the beginning, although fd
  // itself now stands at the end.
  path_ = by_proc ? std::string(SELF_FDS) + "/" + std::to_string(fd) : spool_;
  return true;
}

}  // namespace revaro::cli
