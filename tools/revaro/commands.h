// The subcommands. Each returns the process exit status: 0 when every file
// was handled, 1 when any failed, 128 + the signal number when interrupted.
#ifndef REVARO_TOOLS_COMMANDS_H
#define REVARO_TOOLS_COMMANDS_H

#include <string>
#include <vector>

namespace revaro::cli {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// Block size of new compressed files unless the user gives one.
constexpr int DEFAULT_BLOCK_SIZE = 4096;

enum class ResultKind { like_source, plain, compressed };

struct Options {
  bool quiet = false;
  bool json = false;
  int block_size = DEFAULT_BLOCK_SIZE;
  ResultKind result = ResultKind::like_source;
  std::vector<std::string> files;
  std::string source;
  std::string target;
};

// Converts each file in place to a compressed file.
int run_pack(const Options& options);
// Converts each compressed file in place back to a plain file.
int run_unpack(const Options& options);
// Copies options.source to options.target (a file or a directory).
int run_cp(const Options& options);
// Writes the logical content of each file to standard output.
int run_cat(const Options& options);
// Prints kind and lengths of each file, as a table or as JSON.
int run_info(const Options& options);

}  // namespace revaro::cli

#endif
