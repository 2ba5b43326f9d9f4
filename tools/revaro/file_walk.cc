#include "file_walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "messages.h"
#include "revaro/revaro.h"

namespace revaro::cli {
namespace {

namespace fs = std::filesystem;

// Whether name is the rollback journal of another name in the sorted
// names: the library's own file, which the next open of that file rolls
// back or removes, and no file to convert or check.
bool journal_of_another(const std::vector<std::string>& names, const std::string& name) {
  const std::string suffix = REVARO_JOURNAL_SUFFIX;
  return name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
         std::binary_search(names.begin(), names.end(),
                            name.substr(0, name.size() - suffix.size()));
}

using Identity = std::pair<dev_t, ino_t>;

class Walker {
 public:
  Walker(const WalkRequest& request, std::vector<std::string>* files)
      : request_(request), files_(files) {}

  bool failed() const { return failed_; }

  void directory(const std::string& dir, const struct stat& st) {
    if (!visited_.insert({st.st_dev, st.st_ino}).second) return;
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    if (ec) {
      say_error(dir, ec.message());
      failed_ = true;
      return;
    }
    std::sort(names.begin(), names.end());
    const std::string prefix = dir.back() == '/' ? dir : dir + '/';
    for (const std::string& name : names)
      if (!journal_of_another(names, name)) entry(prefix + name);
  }

 private:
  void entry(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      say_error(path, std::strerror(errno));
      failed_ = true;
      return;
    }
    if (S_ISLNK(st.st_mode)) {
      if (!request_.follow_links) {
        say_note(request_.quiet, path, "symbolic link; skipped (-L follows links)");
        return;
      }
      std::error_code ec;
      const fs::path target = fs::canonical(path, ec);
      // Overwrites the link's own status with its target's, which the type tests and the identity
      // sets below rely on.
      if (ec || stat(target.c_str(), &st) != 0) {
        say_error(path, ec ? ec.message() : std::strerror(errno));
        failed_ = true;
        return;
      }
      if (S_ISDIR(st.st_mode)) return directory(target.string(), st);
      if (S_ISREG(st.st_mode)) file(target.string(), st);
      return;
    }
    if (S_ISDIR(st.st_mode)) return directory(path, st);
    if (S_ISREG(st.st_mode)) file(path, st);
    // Devices, pipes and sockets inside a tree are not files to convert.
  }

  // Without -L, two hard links to one file are both listed; with it, only the first path reached
  // is.
  void file(const std::string& path, const struct stat& st) {
    // A file reached through a followed link as well is done once.
    if (request_.follow_links && !seen_.insert({st.st_dev, st.st_ino}).second) return;
    files_->push_back(path);
  }

  const WalkRequest& request_;
  std::vector<std::string>* files_;
  std::set<Identity> visited_;
  std::set<Identity> seen_;
  bool failed_ = false;
};

}  // namespace

bool walk_files(const std::vector<std::string>& names, const WalkRequest& request,
                std::vector<std::string>* files) {
  Walker walker(request, files);
  bool named_directory = false;
  for (const std::string& name : names) {
    struct stat st;
    const bool directory =
        name != "-" && stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (directory && request.recursive) {
      // A directory named on the line is walked even through a link to it.
      walker.directory(name, st);
    } else if (directory) {
      say_error(name, "Is a directory (-r walks it)");
      named_directory = true;
    } else {
      // Bypasses seen_, so a file both named here and found in a walk is listed twice.
      files->push_back(name);
    }
  }
  return !walker.failed() && !named_directory;
}

bool walk_named(const Options& options, std::vector<std::string>* files) {
  WalkRequest walk;
  walk.recursive = options.recursive;
  walk.follow_links = options.follow_links;
  walk.quiet = options.quiet;
  return walk_files(options.files, walk, files);
}

}  // namespace revaro::cli
