// A copy of one file under another name, as cp, pack -o and unpack -o make
// it: every check on source and target first, then the copy.
#ifndef REVARO_TOOLS_COPY_TO_H
#define REVARO_TOOLS_COPY_TO_H

#include <string>

#include "commands.h"

namespace revaro::cli {

struct CopyTask {
  std::string source;  // "-": standard input
  std::string target;  // a file, or a directory to receive the source's name
  ResultKind result = ResultKind::like_source;
  int block_size = BLOCK_SIZE_AUTO;
  Packing packing;  // format and codec of a compressed result
  bool force = false;  // replace an existing target
  bool quiet = false;
  bool verbose = false;
  bool checksums = true;  // a compressed result carries block checksums
  bool raw = false;       // take a source that looks damaged for plain
  int threads = 0;        // packing and reading threads; 0: one per core
};

// Copies as asked; returns the exit status. Failures are reported.
int copy_to(const CopyTask& task);

}  // namespace revaro::cli

#endif
