// A fresh directory for one test's files, removed with everything in it.
#ifndef REVARO_TESTS_SUPPORT_TEMP_DIR_H
#define REVARO_TESTS_SUPPORT_TEMP_DIR_H

#include <string>

namespace revaro::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of name inside the directory.
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::string& path);
// Replaces a file's contents; false on failure.
bool write_file(const std::string& path, const std::string& bytes);

}  // namespace revaro::test

#endif
