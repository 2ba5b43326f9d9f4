// cat: the logical content of each file on standard output, streamed.
#include "content.h"
#include "copy_file.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "commands.h"
#include "interrupt.h"
#include "library_lock.h"
#include "messages.h"
#include "revaro/revaro.h"
#include "source_file.h"
#include "standard_input.h"
#include "status_text.h"
#include "write_all.h"

namespace revaro::cli {
namespace {

// Bytes asked of the library per read, and the cache it reads through.
constexpr size_t READ_CHUNK = 1 << 20;
constexpr int16_t CAT_CACHE_KB = 64;
constexpr int16_t CAT_BLOCK_SIZE = 16384;

// Only failed_input lets print_content go on to the next name; failed_output and interrupted end
// the whole run.
enum class Sent { all, failed_output, failed_input, interrupted };

// Opens the file, then alternates one read with one full write until a read gives nothing. Content
// written before a failure stays on standard output, so a failed result can follow partial output.
Sent send(const LibPath& path, std::vector<char>& buffer) {
  int16_t handle = -1;
  ZKW_STATUS status;
  {
    WorkingDirectory inside(path);
    REVARO_OPTIONS options;
    revaro_options_init(&options);
    options.cache_kb = CAT_CACHE_KB;
    options.cache_block_size = CAT_BLOCK_SIZE;
    options.threads = read_ahead_threads();
    status = revaro_open(&handle, path.lib(), &options);
  }
  if (status != ZKW_OK) {
    say_error(path.shown(), status_text(status));
    return Sent::failed_input;
  }
  Sent result = Sent::all;
  for (;;) {
    if (interrupt_signal() != 0) {
      result = Sent::interrupted;
      break;
    }
    size_t done = 0;
    {
      // Held for the read alone and let go before write_all, so a slow reader of standard output
      // does not keep the library locked.
      LibraryLock lock(library_mutex());
      status = revaro_read64(handle, buffer.data(), READ_CHUNK, &done);
    }
    if (status != ZKW_OK) {
      say_error(path.shown(), status_text(status));
      result = Sent::failed_input;
      break;
    }
    // A successful read of zero bytes is the end; an empty file stops here on the first pass,
    // writes nothing and still counts as all.
    if (done == 0) break;
    if (!write_all(STDOUT_FILENO, buffer.data(), done)) {
      say_error("standard output", std::strerror(errno));
      result = Sent::failed_output;
      break;
    }
  }
  // Every way out of the loop is a break, so the handle is closed here exactly once, whatever the
  // result.
  LibraryLock lock(library_mutex());
  ZKW_CLOSE(handle);
  return result;
}

}  // namespace

int print_content(const std::vector<std::string>& names, bool raw) {
  std::vector<char> buffer(READ_CHUNK);
  bool failed = false;
  for (const std::string& name : names) {
    if (interrupt_signal() != 0) return interrupt_exit_status();
    // Declared inside the loop and before path, so it lives until send has finished with the path
    // it gave.
    StandardInput input;
    const bool from_stdin = name == STANDARD_STREAM;
    if (from_stdin && !input.open()) {
      // An open that failed with a signal pending ends the run with the signal's status instead of
      // counting as a failed file.
      if (interrupt_signal() != 0) return interrupt_exit_status();
      failed = true;
      continue;
    }
    LibPath path;
    std::string error;
    if (!path.resolve(from_stdin ? input.path() : name, PATH_MAX - 1, &error)) {
      say_error(name, error);
      failed = true;
      continue;
    }
    if (from_stdin) path.show_as(STANDARD_INPUT_NAME);
    SourceFile source;
    if (!inspect_source(path, true, &source, SourceUse::wide, refuse_unless_raw(raw))) {
      failed = true;
      continue;
    }
    // With three names of which the second cannot be read, the first and third are still printed
    // and the result is EXIT_FAILED.
    switch (send(path, buffer)) {
      case Sent::all:
        break;
      case Sent::failed_input:
        failed = true;
        break;
      case Sent::failed_output:
        return EXIT_FAILED;  // nothing further can be written either
      case Sent::interrupted:
        return interrupt_exit_status();
    }
  }
  return failed ? EXIT_FAILED : EXIT_OK;
}

int run_cat(const Options& options) {
  // As cat and the other compressors' cat: no name reads standard input.
  if (options.files.empty())
    return print_content({std::string(STANDARD_STREAM)}, options.raw);
  return print_content(options.files, options.raw);
}

}  // namespace revaro::cli
