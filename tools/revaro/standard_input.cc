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

namespace revaro::cli {
namespace {

constexpr size_t SPOOL_CHUNK = 1 << 16;
constexpr const char* SPOOL_NAME = "/revaro-stdin.XXXXXX";
constexpr const char* SELF_STDIN = "/proc/self/fd/0";

std::string spool_directory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

// Writes all of data to fd, across short writes.
bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

StandardInput::~StandardInput() {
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
  std::string name = spool_directory() + SPOOL_NAME;
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    say_error(STANDARD_INPUT_NAME, "cannot make a temporary copy in " +
                                       spool_directory() + ": " + std::strerror(errno));
    return false;
  }
  spool_ = name;
  std::vector<char> buffer(SPOOL_CHUNK);
  for (;;) {
    if (interrupt_signal() != 0) {
      close(fd);
      return false;
    }
    const ssize_t n = read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      say_error(STANDARD_INPUT_NAME, std::strerror(errno));
      close(fd);
      return false;
    }
    if (n == 0) break;
    if (!write_all(fd, buffer.data(), static_cast<size_t>(n))) {
      say_error(STANDARD_INPUT_NAME, "cannot copy it to " + spool_ + ": " +
                                         std::strerror(errno));
      close(fd);
      return false;
    }
  }
  if (close(fd) != 0) {
    say_error(STANDARD_INPUT_NAME, "cannot copy it to " + spool_ + ": " +
                                       std::strerror(errno));
    return false;
  }
  path_ = spool_;
  return true;
}

}  // namespace revaro::cli
