// Names from the command line turned into paths the library accepts.
//
// The library's copy holds a path in 150 bytes, so at most 149 characters
// reach it. A longer name is reached through its directory instead: the
// directory is opened once, and the library gets that directory's entry in
// /proc/self/fd followed by the file's own name, or, when even that is too
// long, the bare name while the process works inside the directory. Only the
// file's own name can then be too long, and that is said plainly.
#ifndef REVARO_TOOLS_LIB_PATH_H
#define REVARO_TOOLS_LIB_PATH_H

#include <mutex>
#include <string>
#include <utility>

namespace revaro::cli {

// The longest path the library's copy takes.
constexpr size_t COPY_PATH_MAX = 149;

class LibPath {
 public:
  LibPath() = default;
  ~LibPath();
  LibPath(LibPath&& other) noexcept;
  LibPath& operator=(LibPath&& other) noexcept;
  LibPath(const LibPath&) = delete;
  LibPath& operator=(const LibPath&) = delete;

  // Resolves name so that the library gets a path of at most limit
  // characters. On failure returns false with the reason in *error (the
  // caller prefixes the name).
  bool resolve(const std::string& name, size_t limit, std::string* error);

  // Another file in the same directory, under the same limit.
  bool sibling(const std::string& base, LibPath* out, std::string* error) const;

  const std::string& shown() const { return shown_; }  // as the user gave it
  // Names the file differently in messages ("standard input").
  void show_as(std::string shown) { shown_ = std::move(shown); }
  const std::string& base() const { return base_; }    // the file's own name
  const char* lib() const { return lib_.c_str(); }     // for the library
  int dir_fd() const { return dir_fd_; }  // the directory, for *at() calls
  // True when lib() is relative to dir_fd() and only valid inside a
  // WorkingDirectory for it.
  bool needs_chdir() const { return needs_chdir_; }
  // True when lib() does not depend on the working directory.
  bool absolute() const { return !needs_chdir_ && lib_[0] == '/'; }
  // True when both name the same directory.
  bool same_directory(const LibPath& other) const;
  // True when the name is a remote object's (http://, https://, s3://),
  // which the library reads as it is given.
  bool remote() const { return remote_; }

  // Hands the library the directory's /proc/self/fd entry and the name;
  // false when that is not available or too long.
  bool use_proc();
  // Hands the library the bare name, valid inside the directory only.
  void use_bare();

 private:
  void reset();
  bool finish(size_t limit, std::string* error);

  std::string shown_;
  std::string dir_;  // the directory part as given, with its final '/'
  std::string base_;
  std::string lib_;
  int dir_fd_ = -1;
  bool needs_chdir_ = false;
  bool remote_ = false;
  size_t limit_ = 0;
};

// Holds the library lock while it lives, and runs the library inside a
// path's directory meanwhile when the path needs that.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const LibPath& path);
  ~WorkingDirectory();
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  // False when the change of directory failed; the reason is in errno.
  bool ok() const { return ok_; }

 private:
  std::unique_lock<std::mutex> lock_;
  int saved_ = -1;
  bool ok_ = true;
};

}  // namespace revaro::cli

#endif
