// Standard input as a file the library can open by name. The library reads
// a compressed file at any position, so a pipe or terminal is first copied
// into a temporary file that has no name in any directory (so that nothing
// is left behind, whatever ends the process), reached through /proc/self/fd
// as a regular standard input is.
#ifndef REVARO_TOOLS_STANDARD_INPUT_H
#define REVARO_TOOLS_STANDARD_INPUT_H

#include <string>

namespace revaro::cli {

// How messages name standard input.
constexpr const char* STANDARD_INPUT_NAME = "standard input";

class StandardInput {
 public:
  StandardInput() = default;
  ~StandardInput();
  StandardInput(const StandardInput&) = delete;
  StandardInput& operator=(const StandardInput&) = delete;

  // Makes path() name standard input's content. Prints the reason and
  // returns false on failure (reading, no room for the copy) or after an
  // interruption while copying.
  bool open();

  // A name of standard input's content for the library.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int spool_fd_ = -1;  // the temporary copy
  std::string spool_;  // its name while it has one (no /proc)
};

}  // namespace revaro::cli

#endif
