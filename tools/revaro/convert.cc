// pack and unpack: conversion in place, several files at once, or one
// file's copy under another name (-o) or on standard output (unpack -c).
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "block_choice.h"
#include "commands.h"
#include "content.h"
#include "copy_file.h"
#include "copy_to.h"
#include "file_walk.h"
#include "in_place.h"
#include "leftovers.h"
#include "messages.h"
#include "revaro/revaro.h"
#include "source_file.h"

namespace revaro::cli {
namespace {

// Packs one file in place as rewrite says, then, when the compressed file
// is larger than the plain one was (small files are: a compressed file
// holds a header, a map and checksums besides its blocks), expands it back
// in place, with the same bytes, times and permissions, and says so under
// -v.
CopyOutcome pack_unless_larger(const Options& options, const std::string& name,
                               LibPath* path, const SourceFile& source,
                               const InPlaceRewrite& rewrite, bool progress,
                               std::chrono::steady_clock::time_point start) {
  Options quietly = options;
  quietly.verbose = false;
  CopyOutcome outcome = rewrite_in_place(quietly, name, path, source, rewrite, progress, start);
  struct stat packed;
  if (outcome != CopyOutcome::done ||
      fstatat(path->dir_fd(), path->base().c_str(), &packed, AT_SYMLINK_NOFOLLOW) != 0)
    return outcome;
  const auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  if (packed.st_size <= source.physical) {
    if (options.verbose) say_done(name, source.physical, packed.st_size, seconds());
    return outcome;
  }
  SourceFile now = source;
  now.st = packed;
  now.kind = ZKW_LIBRARY_VERSION;
  now.physical = static_cast<int32_t>(packed.st_size);
  const InPlaceRewrite back = {0, ZKW_PLAIN, false, false, rewrite.words};
  outcome = rewrite_in_place(quietly, name, path, now, back, progress, start);
  if (outcome == CopyOutcome::done && options.verbose) {
    say_error(name, "left plain: compressed it would take " +
                        std::to_string(packed.st_size) + " bytes, not " +
                        std::to_string(source.physical) + " (--force-compress packs it anyway)");
  }
  return outcome;
}

// Converts one file in place after checking everything that can be
// checked first. progress: draw the bar (one file at a time only).
CopyOutcome convert_one(const Options& options, bool pack, const std::string& name,
                        bool progress) {
  const auto start = std::chrono::steady_clock::now();
  LibPath path;
  std::string error;
  if (!path.resolve(name, COPY_PATH_MAX, &error)) {
    say_error(name, error);
    return CopyOutcome::failed;
  }
  SourceFile source;
  // Format 2 holds content of any size; format 1 at most 2 GiB.
  const bool narrow = pack && options.packing.format != 2;
  if (!inspect_source(path, false, &source, narrow ? SourceUse::compress : SourceUse::wide,
                      refuse_unless_raw(options.raw)))
    return CopyOutcome::failed;
  remove_leftovers(path, options.quiet);
  const bool compressed = source.kind != ZKW_KIND_PLAIN;
  if (pack == compressed) {
    say_note(options.quiet, name,
             pack ? "already compressed; left as it is"
                  : "not a compressed file; left as it is");
    return CopyOutcome::done;
  }
  int block_size = REVARO_DEFAULT_FILE_BLOCK_SIZE;  // unused for a plain result
  if (pack && !choose_packed_block_size(source.logical, options.block_size, options.packing,
                                        &block_size, &error)) {
    say_error(name, error);
    return CopyOutcome::failed;
  }
  const InPlaceRewrite rewrite = {block_size,
                                   static_cast<int16_t>(pack ? ZKW_COMPRESSED : ZKW_PLAIN),
                                   options.checksums, false,
                                   {"convert", "converted", "content"}};
  if (!pack || options.force_compress)
    return rewrite_in_place(options, name, &path, source, rewrite, progress, start);
  return pack_unless_larger(options, name, &path, source, rewrite, progress, start);
}

int convert(const Options& options, bool pack) {
  const bool has_stdin =
      std::find(options.files.begin(), options.files.end(), STANDARD_STREAM) !=
      options.files.end();
  const bool out_stdout = options.to_stdout || options.output == STANDARD_STREAM;
  if (out_stdout && pack) {
    say_error("-o -", "a compressed file cannot go to standard output (the format "
                      "needs a file it can seek in); give -o FILE");
    return EXIT_USAGE;
  }
  if (out_stdout) {
    std::vector<std::string> files;
    const bool walked = walk_named(options, &files);
    const int status = print_content(files, options.raw);
    return status == EXIT_OK && !walked ? EXIT_FAILED : status;
  }
  if (!options.output.empty()) {
    if (options.files.size() != 1 || options.recursive) {
      say_error("-o", "takes exactly one FILE, and no -r");
      return EXIT_USAGE;
    }
    CopyTask task;
    task.source = options.files.front();
    task.target = options.output;
    task.result = pack ? ResultKind::compressed : ResultKind::plain;
    task.block_size = options.block_size;
    task.packing = options.packing;
    task.checksums = options.checksums;
    task.force = options.force;
    task.quiet = options.quiet;
    task.verbose = options.verbose;
    task.raw = options.raw;
    task.threads = options.threads;
    return copy_to(task);
  }
  if (has_stdin) {
    if (pack) {
      say_error(STANDARD_STREAM, "standard input cannot be packed in place; "
                                 "give -o FILE for the compressed copy");
      return EXIT_USAGE;
    }
    if (options.files.size() != 1) {
      say_error(STANDARD_STREAM, "standard input is expanded alone (or give -c)");
      return EXIT_USAGE;
    }
    // As for other compressors: expanding standard input writes to standard
    // output.
    return print_content(options.files, options.raw);
  }
  std::vector<std::string> files;
  const bool walked = walk_named(options, &files);
  if (pack && options.recursive) set_aside_leftovers(&files, options.quiet);
  return rewrite_each(options, files.size(), walked,
                      [&](size_t i, bool progress, const Options& each) {
    return convert_one(each, pack, files[i], progress);
  });
}

}  // namespace

int run_pack(const Options& options) { return convert(options, true); }

int run_unpack(const Options& options) { return convert(options, false); }

}  // namespace revaro::cli
