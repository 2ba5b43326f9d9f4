/*
 * Makes and deletes a uniquely named directory for a test, and reads and writes whole files as
 * binary.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace revaro::test {

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "revaro-test-XXXXXX").string();
  // mkdtemp fills in the X's in place, so pattern then holds the real name; on failure path_ stays
  // empty and the destructor removes nothing.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  // Passing an error_code makes remove_all report file system errors there instead of throwing
  // from a destructor.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const {
  return path_ + "/" + name;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace revaro::test
