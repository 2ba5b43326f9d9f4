// revaro: packs, unpacks, copies, prints and describes files stored plain
// or compressed by the revaro library.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "commands.h"
#include "interrupt.h"
#include "revaro/revaro.h"

using namespace revaro::cli;

namespace {

const char* const DESCRIPTION =
    "revaro: files stored compressed, readable and writable at any byte.\n"
    "Converts files in place, copies them while compressing or expanding,\n"
    "prints their content and tells their kind and size.";

const char* const FOOTER =
    "Examples:\n"
    "  revaro pack report.txt          compress in place\n"
    "  revaro info --json *.log        kind and sizes for scripts\n"
    "  revaro cat report.txt | less    read a compressed file\n"
    "  revaro cp --plain report.txt /tmp/\n"
    "\n"
    "A progress bar shows on a terminal. Ctrl-C stops cleanly, leaving every\n"
    "file as it was. Exit status: 0 done, 1 a file failed, 2 wrong usage,\n"
    "130 interrupted.";

void add_quiet(CLI::App* app, Options* options) {
  app->add_flag("-q,--quiet", options->quiet,
                "no progress bar and no remarks; errors are still shown");
}

void add_block_size(CLI::App* app, Options* options) {
  app->add_option("--block-size", options->block_size,
                  "block size of new compressed files, 128 to 16384 bytes")
      ->check(CLI::Range(ZKW_MIN_BLOCK_SIZE, ZKW_MAX_BLOCK_SIZE))
      ->default_val(DEFAULT_BLOCK_SIZE);
}

std::string version_text() {
  return std::string("revaro ") + REVARO_TOOL_VERSION + " (library version " +
         std::to_string(ZKW_VERSION()) + ")";
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app(DESCRIPTION, "revaro");
  app.set_version_flag("--version", version_text());
  app.footer(FOOTER);
  app.require_subcommand(1);
  add_quiet(&app, &options);
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return std::string("revaro: ") + error.what() +
           "\nRun 'revaro --help' or 'revaro COMMAND --help' for usage.\n";
  });

  CLI::App* pack = app.add_subcommand(
      "pack", "Convert each file in place to a compressed file");
  pack->add_option("FILE", options.files, "files to compress")->required();
  add_block_size(pack, &options);
  add_quiet(pack, &options);

  CLI::App* unpack = app.add_subcommand(
      "unpack", "Convert each compressed file in place back to a plain file");
  unpack->add_option("FILE", options.files, "files to expand")->required();
  add_quiet(unpack, &options);

  CLI::App* cp = app.add_subcommand(
      "cp",
      "Copy SRC to DST through the library, keeping its kind unless told\n"
      "otherwise; DST may be a directory");
  cp->add_option("SRC", options.source, "file to copy")->required();
  cp->add_option("DST", options.target, "new file or directory")->required();
  bool want_plain = false;
  bool want_compressed = false;
  CLI::Option* plain = cp->add_flag("--plain", want_plain, "make DST a plain file");
  cp->add_flag("--compressed", want_compressed, "make DST a compressed file")
      ->excludes(plain);
  add_block_size(cp, &options);
  add_quiet(cp, &options);

  CLI::App* cat = app.add_subcommand(
      "cat", "Write the content of each file, plain or compressed, to standard output");
  cat->add_option("FILE", options.files, "files to print")->required();
  add_quiet(cat, &options);

  CLI::App* info = app.add_subcommand(
      "info",
      "Show kind, logical length, size on disk and their ratio (size on disk\n"
      "as a share of the content) of each file");
  info->add_option("FILE", options.files, "files to describe")->required();
  info->add_flag("--json", options.json, "print a JSON array, one object per file");
  add_quiet(info, &options);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? EXIT_OK : EXIT_USAGE;
  }
  if (want_plain) options.result = ResultKind::plain;
  if (want_compressed) options.result = ResultKind::compressed;

  interrupt_install();
  if (pack->parsed()) return run_pack(options);
  if (unpack->parsed()) return run_unpack(options);
  if (cp->parsed()) return run_cp(options);
  if (cat->parsed()) return run_cat(options);
  return run_info(options);
}
