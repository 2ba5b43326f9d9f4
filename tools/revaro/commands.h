// The subcommands. Each returns the process exit status: 0 when every file
// was handled, 1 when any failed, 2 for a request that cannot be carried
// out as given, 128 + the signal number when interrupted.
#ifndef REVARO_TOOLS_COMMANDS_H
#define REVARO_TOOLS_COMMANDS_H

#include <string>
#include <vector>

#include "packing.h"

namespace revaro::cli {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// The name on the command line that stands for standard input or output.
constexpr const char* STANDARD_STREAM = "-";

// --block-size not given: the tool chooses by the file's length.
constexpr int BLOCK_SIZE_AUTO = 0;

enum class ResultKind { like_source, plain, compressed };

struct Options {
  bool quiet = false;
  bool verbose = false;
  bool json = false;
  bool force = false;      // break hard links; replace existing targets
  bool recursive = false;  // walk directories
  bool follow_links = false;
  bool to_stdout = false;  // unpack -c
  bool checksums = true;   // new compressed files carry block checksums
  bool all = false;        // check --all: every problem, not the first
  bool expect_compressed = false;  // check --compressed: plain counts as damaged
  // --raw: a file that looks like a damaged compressed file is taken for
  // the plain file its bytes make, as the library takes it.
  bool raw = false;
  bool force_compress = false;  // pack --force-compress: even when larger
  int threads = 0;         // threads packing and converting; 0: one per core
  int file_threads = 0;    // each file's share of them, while converting
  int block_size = BLOCK_SIZE_AUTO;
  Packing packing;  // format and codec of new compressed files
  ResultKind result = ResultKind::like_source;
  std::vector<std::string> files;
  std::string output;  // pack/unpack -o; empty: in place
  std::string source;
  std::string target;
};

// Converts each file in place to a compressed file, or with -o writes a
// compressed copy of the one input.
int run_pack(const Options& options);
// Converts each compressed file in place back to a plain file, or writes
// the plain content to -o's file or (with -c) to standard output.
int run_unpack(const Options& options);
// Copies options.source to options.target (a file or a directory); either
// may be "-".
int run_cp(const Options& options);
// Writes the logical content of each file ("-": standard input) to
// standard output.
int run_cat(const Options& options);
// Prints kind and lengths of each file, as a table or as JSON.
int run_info(const Options& options);
// Checks each file whole; a line per file, "FILE: ok" or its problems.
int run_check(const Options& options);
// Rewrites each compressed file in place as a fresh pack of its content,
// giving back the space rewriting freed inside it.
int run_compact(const Options& options);
// Runs the revaro-mount program with options.files as its arguments; returns
// only when it cannot be started.
int run_mount(const Options& options);

}  // namespace revaro::cli

#endif
