// mount: hands the command line to the separate revaro-mount program, the
// one found beside this program first, else the one on PATH.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "messages.h"

namespace revaro::cli {
namespace {

constexpr const char* HELPER = "revaro-mount";

// The directory of the running program (symbolic links resolved), or ""
// when the system does not tell.
std::string own_directory() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = '\0';
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return "";
  return std::string(path, static_cast<size_t>(slash - path));
}

}  // namespace

int run_mount(const Options& options) {
  if (options.files.empty()) {
    say_error("mount", "give the directory and the mount point: "
                       "revaro mount [OPTIONS] DIR MOUNTPOINT");
    return EXIT_USAGE;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(HELPER));
  for (const std::string& argument : options.files)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);

  // Only returns when the program could not be started.
  const std::string here = own_directory();
  int beside_error = ENOENT;
  if (!here.empty()) {
    execv((here + "/" + HELPER).c_str(), argv.data());
    beside_error = errno;
  }
  execvp(HELPER, argv.data());
  const int path_error = errno;
  if (beside_error != ENOENT) {
    say_error(here + "/" + HELPER, std::strerror(beside_error));
  } else if (path_error != ENOENT) {
    say_error(HELPER, std::strerror(path_error));
  } else {
    const std::string where = here.empty() ? "" : "beside revaro in " + here + " nor ";
    say_error("mount", std::string(HELPER) + " is not installed: found neither " + where +
                           "on PATH (it is built where libfuse3 is present)");
  }
  return EXIT_FAILED;
}

}  // namespace revaro::cli
