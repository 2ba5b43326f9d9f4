// pack and unpack: conversion in place, one file after another.
#include <unistd.h>

#include "commands.h"
#include "copy_file.h"
#include "interrupt.h"
#include "messages.h"
#include "revaro/revaro.h"
#include "source_file.h"

namespace revaro::cli {
namespace {

// Bytes per step when the result is plain: the largest the library takes.
constexpr int16_t PLAIN_BUFFER = ZKW_MAX_BLOCK_SIZE;

// In place, the library builds the result under the file's name cut at its
// last dot with "." and 3 digits appended: 4 characters.
constexpr size_t TEMP_SUFFIX = 4;

// Makes sure the library's temporary name fits, falling back to the bare
// name inside the directory; false when even that is too long.
bool room_for_temporary(LibPath* path) {
  if (revaro_temporary_name_fits(path->lib())) return true;
  path->use_bare();
  return revaro_temporary_name_fits(path->lib()) != 0;
}

int convert(const Options& options, bool pack) {
  bool failed = false;
  for (const std::string& name : options.files) {
    if (interrupt_signal() != 0) return interrupt_exit_status();
    LibPath path;
    std::string error;
    if (!path.resolve(name, COPY_PATH_MAX, &error)) {
      say_error(name, error);
      failed = true;
      continue;
    }
    SourceFile source;
    if (!inspect_source(path, false, &source)) {
      failed = true;
      continue;
    }
    const bool compressed = source.kind != ZKW_KIND_PLAIN;
    if (pack == compressed) {
      say_note(options.quiet, name,
               pack ? "already compressed; left as it is"
                    : "not a compressed file; left as it is");
      continue;
    }
    if (source.st.st_nlink > 1) {
      // Replacing the name would part it from its other links.
      say_error(name, "has other hard links; not converted");
      failed = true;
      continue;
    }
    if (!room_for_temporary(&path)) {
      say_error(name, "file name too long to convert in place (at most " +
                          std::to_string(COPY_PATH_MAX - TEMP_SUFFIX) +
                          " characters up to its last dot)");
      failed = true;
      continue;
    }
    CopyRequest request;
    request.source = &path;
    request.target = nullptr;
    request.buffer_size =
        pack ? static_cast<int16_t>(options.block_size) : PLAIN_BUFFER;
    request.compression = pack ? ZKW_COMPRESSED : ZKW_PLAIN;
    request.mode = source.st.st_mode & 07777;  // the library keeps them too
    request.keep_owner = true;
    request.owner = source.st.st_uid;
    request.group = source.st.st_gid;
    request.size = source.logical;
    request.label = name;
    request.progress = !options.quiet && isatty(STDERR_FILENO);
    switch (copy_file(request)) {
      case CopyOutcome::done:
        // Ctrl-C after the last step: this file is done, no further one.
        if (interrupt_signal() != 0) return interrupt_exit_status();
        break;
      case CopyOutcome::failed:
        failed = true;
        break;
      case CopyOutcome::interrupted:
        return interrupt_exit_status();
    }
  }
  return failed ? EXIT_FAILED : EXIT_OK;
}

}  // namespace

int run_pack(const Options& options) { return convert(options, true); }

int run_unpack(const Options& options) { return convert(options, false); }

}  // namespace revaro::cli
