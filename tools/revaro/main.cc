// revaro: packs, unpacks, copies, prints and describes files stored plain
// or compressed by the revaro library.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "block_choice.h"
#include "commands.h"
#include "interrupt.h"
#include "revaro/revaro.h"

using namespace revaro::cli;

namespace {

const char* const DESCRIPTION =
    "revaro: files stored compressed, readable and writable at any byte.\n"
    "Converts files in place, copies them while compressing or expanding,\n"
    "prints their content, tells their kind and size and checks them.\n"
    "New compressed files carry block checksums.";

const char* const FOOTER =
    "Examples:\n"
    "  revaro pack report.txt          compress in place\n"
    "  revaro pack -o copy.rvr data    compressed copy, data kept as it is\n"
    "  revaro pack -r -v logs/         every file below logs/, one line each\n"
    "  revaro info --json *.log        kind and sizes for scripts\n"
    "  revaro check -r data/           is every file below data/ sound?\n"
    "  revaro cat report.txt | less    read a compressed file\n"
    "  some-command | revaro cat -     read standard input, plain or compressed\n"
    "  revaro cp --plain report.txt /tmp/\n"
    "  revaro compact -v data.db       give back the space rewriting freed\n"
    "  revaro mount -f data/ /mnt/x    every program sees plain files there\n"
    "\n"
    "Options go anywhere on the line; -- ends them. A progress bar shows on a\n"
    "terminal. Ctrl-C stops cleanly, leaving every file as it was. Exit\n"
    "status: 0 done, 1 a file failed, 2 wrong usage, 130 interrupted.";

// Everything the command line sets.
struct Parsed {
  // Handed to the chosen command's run function. The other fields are raw answers that main turns
  // into parts of it once the parse has succeeded.
  Options options;
  // Kept apart from options.result so that, with neither flag given, main leaves that field at its
  // default. The parser refuses both at once, because --compressed excludes --plain.
  bool want_plain = false;
  bool want_compressed = false;
  bool no_checksums = false;
  bool no_dictionary = false;
  // FORMAT_AUTO can only mean that --format was left out, since the parser takes no value but 1
  // and 2.
  int format = FORMAT_AUTO;
  std::string codec;                // empty: native
  // Held as text so that settle can refuse a word that is only partly a number. An empty list
  // means no level was asked for, which a plain 0 could not tell apart from a given level 0.
  std::vector<std::string> levels;  // -N words and --level values, in order
  std::vector<std::string> stray_levels;  // the same for a command without them
};

// main calls this for the app itself and for each subcommand, all writing the same field, so -q
// works both before and after the command's name.
void add_quiet(CLI::App* app, Parsed* p) {
  app->add_flag("-q,--quiet", p->options.quiet,
                "no progress bar and no remarks; errors are still shown");
}

void add_verbose(CLI::App* app, Parsed* p) {
  app->add_flag("-v,--verbose", p->options.verbose,
                "a line per file: name, size before -> after, ratio, time");
}

// The help text comes from the caller because what may be overridden differs by command: replacing
// DST for cp, touching files with other hard links for compact. The field set is the same.
void add_force(CLI::App* app, Parsed* p, const char* what) {
  app->add_flag("-f,--force", p->options.force, what);
}

void add_recursive(CLI::App* app, Parsed* p) {
  app->add_flag("-r,--recursive", p->options.recursive,
                "walk directories, skipping symbolic links");
  app->add_flag("-L,--follow-links", p->options.follow_links,
                "with -r, follow symbolic links");
}

void add_threads(CLI::App* app, Parsed* p) {
  // Zero is a legal value, taken by worker_count and file_threads as one thread per core, so only
  // negative numbers are refused here.
  app->add_option("-T,--threads", p->options.threads,
                  "threads packing blocks and converting files, shared between "
                  "files at once (default and 0: one per core)")
      ->check(CLI::NonNegativeNumber);
}

void add_block_size(CLI::App* app, Parsed* p) {
  const std::string range = std::to_string(smallest_block_size()) + " to " +
                            std::to_string(largest_block_size());
  // The upper bound is format 2's, the wider one, because --format and --codec may still follow on
  // the line. choose_packed_block_size applies the exact rule later: a size above
  // largest_block_size() passes here and is refused there when the format turns out to be 1.
  app->add_option("--block-size", p->options.block_size,
                  "block size of new compressed files, " + range +
                      " bytes (format 2: a power of two, 4096 to 1048576);\n"
                      "default: the smallest of 16384, 32768, 64512 "
                      "that holds the file\n(format 2: " +
                      std::to_string(FORMAT2_BLOCK_SIZE) + ")")
      ->check(CLI::Range(smallest_block_size(), REVARO_FORMAT2_MAX_BLOCK_SIZE));
}

void add_no_checksums(CLI::App* app, Parsed* p) {
  app->add_flag("--no-checksums", p->no_checksums,
                "new compressed files without block checksums (readable by\n"
                "revaro before them; damage then goes unnoticed)");
}

void add_raw(CLI::App* app, Parsed* p) {
  app->add_flag("--raw", p->options.raw,
                "take a file that looks like a compressed file cut short or\n"
                "damaged at its start for the plain file its bytes make");
}

// Shared by pack and cp. The values are only collected here; whether format, codec and level fit
// together is decided by settle after the whole line is read, so their order does not matter.
void add_packing(CLI::App* app, Parsed* p) {
  app->add_option("--format", p->format,
                  "format of new compressed files: 1 (the default) or 2; a codec\n"
                  "other than native makes format 2")
      ->check(CLI::IsMember({1, 2}));
  // No check on the name here: settle_packing looks it up and names the known codecs when it
  // fails.
  app->add_option("--codec", p->codec,
                  "block codec of new compressed files: " + codec_names() +
                      " (default: native; format 2: " + codec_name(FORMAT2_CODEC) +
                      " at level " + std::to_string(FORMAT2_LEVEL) + ")")
      ->type_name("NAME");
  // The target is a vector, which would otherwise go on taking the words that follow; expected(1)
  // keeps "--level=3 report.txt" from swallowing the file name as a second level.
  app->add_option("--level", p->levels,
                  "the codec's level (zstd -7 to 19, default 3; lz4 -15 to 12,\n"
                  "default 0, above 0 its slower, denser mode); also -N, as -19")
      ->type_name("N")
      ->expected(1);
  app->add_flag("--no-dictionary", p->no_dictionary,
                "format 2: no dictionary of the file's own (by default one is\n"
                "trained from its blocks where it packs them smaller)");
}

void define_pack(CLI::App* app, Parsed* p) {
  app->add_option("FILE", p->options.files, "files to compress; - with -o")->required();
  app->add_option("-o,--output", p->options.output,
                  "write a compressed copy of the one FILE to OUT, keeping FILE\n"
                  "(the way to keep the input: there is no -k)")
      ->type_name("OUT");
  add_block_size(app, p);
  add_packing(app, p);
  add_no_checksums(app, p);
  app->add_flag("--force-compress", p->options.force_compress,
                "compress in place even a file that would grow (small ones);\n"
                "without it such a file is left plain");
  add_force(app, p, "convert files with other hard links too; replace OUT");
  add_recursive(app, p);
  add_threads(app, p);
  add_verbose(app, p);
  add_raw(app, p);
}

void define_unpack(CLI::App* app, Parsed* p) {
  app->add_option("FILE", p->options.files, "files to expand; - reads standard input")
      ->required();
  app->add_flag("-c,--stdout", p->options.to_stdout,
                "write the plain content to standard output, leaving FILE");
  app->add_option("-o,--output", p->options.output,
                  "write a plain copy of the one FILE to OUT, keeping FILE")
      ->type_name("OUT");
  add_force(app, p, "convert files with other hard links too; replace OUT");
  add_recursive(app, p);
  add_threads(app, p);
  add_verbose(app, p);
  add_raw(app, p);
}

void define_cp(CLI::App* app, Parsed* p) {
  // cp fills source and target instead of the files list that the other commands use, so its run
  // function must read those two.
  app->add_option("SRC", p->options.source, "file to copy; - reads standard input")
      ->required();
  app->add_option("DST", p->options.target,
                  "new file or directory; - writes the plain content to standard output")
      ->required();
  CLI::Option* plain = app->add_flag("--plain", p->want_plain, "make DST a plain file");
  app->add_flag("--compressed", p->want_compressed, "make DST a compressed file")
      ->excludes(plain);
  add_block_size(app, p);
  add_packing(app, p);
  add_no_checksums(app, p);
  add_force(app, p, "replace DST when it exists");
  add_threads(app, p);
  add_verbose(app, p);
  add_raw(app, p);
}

void define_cat(CLI::App* app, Parsed* p) {
  // Not marked required, unlike in the other commands with a FILE argument: an empty list is a
  // valid request for standard input.
  app->add_option("FILE", p->options.files,
                  "files to print; - reads standard input, as does no FILE");
  add_raw(app, p);
}

void define_info(CLI::App* app, Parsed* p) {
  app->add_option("FILE", p->options.files, "files to describe")->required();
  app->add_flag("--json", p->options.json, "print a JSON array, one object per file");
  add_recursive(app, p);
  add_raw(app, p);
}

void define_check(CLI::App* app, Parsed* p) {
  app->add_option("FILE", p->options.files, "files to check")->required();
  app->add_flag("--all", p->options.all, "every problem of a damaged file, a line each");
  app->add_flag("--json", p->options.json, "print a JSON array, one object per file");
  app->add_flag("--compressed", p->options.expect_compressed,
                "every file must be compressed: one without the compressed mark is damaged");
  add_recursive(app, p);
  add_raw(app, p);
}

void define_compact(CLI::App* app, Parsed* p) {
  app->add_option("FILE", p->options.files, "compressed files to compact")->required();
  add_force(app, p, "compact files with other hard links too");
  add_recursive(app, p);
  add_threads(app, p);
  add_verbose(app, p);
  add_raw(app, p);
}

// The line after "mount" goes to revaro-mount as it is (see mount_line);
// the parser sees the command only for its help.
void define_mount(CLI::App* app, Parsed*) {
  // No options or positionals are defined here, because a real mount line never gets to the
  // parser. What it accepts has to be described in this footer by hand.
  app->footer(
      "revaro mount [-f] [-o OPTION]... DIR MOUNTPOINT runs revaro-mount (the one\n"
      "beside revaro, else the one on PATH) with the rest of the line: -f stays\n"
      "in the foreground, -o plain stores new files plain, -o block=N sets their\n"
      "block size; -o allow_other and the usual mount options pass on.\n"
      "revaro-mount --help tells them all. Unmount with fusermount3 -u MOUNTPOINT.");
}

// One subcommand: define attaches its options to the parser and points them into Parsed, and run
// later gets only the Options part. Anything a command needs from the rest of Parsed must be moved
// into Options by main before run is called.
struct Command {
  const char* name;
  const char* summary;
  void (*define)(CLI::App*, Parsed*);
  int (*run)(const Options&);
};

// The subcommands, in the order --help lists them. A new one is a line here.
const Command COMMANDS[] = {
    {"pack", "Convert each file in place to a compressed file", define_pack, run_pack},
    {"unpack", "Convert each compressed file in place back to a plain file",
     define_unpack, run_unpack},
    {"cp",
     "Copy SRC to DST through the library, keeping its kind unless told\n"
     "otherwise; DST may be a directory",
     define_cp, run_cp},
    {"cat", "Write the content of each file, plain or compressed, to standard output",
     define_cat, run_cat},
    {"info",
     "Show kind, logical length, size on disk and their ratio (size on disk\n"
     "as a share of the content) of each file, its block checksums and the\n"
     "free space inside a compressed one",
     define_info, run_info},
    {"check",
     "Examine each file whole without changing it: FILE: ok, or what is\n"
     "damaged and where",
     define_check, run_check},
    {"compact",
     "Rewrite each compressed file in place as a fresh pack of its content,\n"
     "giving back the space that rewriting freed inside it",
     define_compact, run_compact},
    {"mount", "Show the files under DIR at MOUNTPOINT as plain files for every program",
     define_mount, run_mount},
};

// Options users of other compressors reach for, with what does it here.
struct Hint {
  // Compared with a whole argument, so "-k" matches but a cluster such as "-kv" does not.
  const char* option;
  const char* text;
};
const Hint HINTS[] = {
    {"-k", "to keep the input, write the copy elsewhere: revaro pack -o OUT FILE"},
    {"--keep", "to keep the input, write the copy elsewhere: revaro pack -o OUT FILE"},
    {"-d", "to expand, use: revaro unpack FILE"},
    {"--decompress", "to expand, use: revaro unpack FILE"},
};

// The commands' names, for a line that lists them.
std::string command_names() {
  // A separator goes before each name except the first, which gives "pack, unpack, cp" and so on
  // in table order.
  std::string names;
  for (const Command& command : COMMANDS)
    names += (names.empty() ? "" : ", ") + std::string(command.name);
  return names;
}

// A hint for such an option among the arguments before "--", or for a first
// word that names no command (no option of revaro itself takes a value), or
// "".
std::string hint_for(int argc, char** argv) {
  // The option hints come first and cover the whole line up to "--", so "revaro pack -k a.txt"
  // gets the advice on -k although pack is a known command. The table order does not matter, as
  // the first matching argument wins.
  for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i)
    for (const Hint& hint : HINTS)
      if (std::string(argv[i]) == hint.option) return std::string("\n") + hint.text;
  // Only the first word not starting with a dash is judged. For "revaro squash a.txt" that is
  // "squash", which yields the list of commands; for "revaro pack a.txt" it is "pack", which ends
  // the search with no hint.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--" || word.empty() || word[0] == '-') continue;
    for (const Command& command : COMMANDS)
      if (word == command.name) return "";
    return "\n" + word + ": no such command; the commands are " + command_names();
  }
  return "";
}

// The arguments revaro mount passes on unparsed, "--" and all: those after
// "mount" when it is the command (only -q before it) and its help is not
// asked for. False for any other line.
bool mount_line(int argc, char** argv, std::vector<std::string>* out) {
  // Skips the leading -q words, which are not passed on. "revaro -q mount -f data /mnt/x"
  // therefore gives -f, data and /mnt/x.
  int i = 1;
  while (i < argc && (std::string(argv[i]) == "-q" || std::string(argv[i]) == "--quiet"))
    ++i;
  if (i >= argc || std::string(argv[i]) != "mount") return false;
  // Help is recognised only directly after "mount"; further along the line, --help is passed on
  // with the rest. An empty string stands for a bare "revaro mount", which still counts as a mount
  // line and leaves *out empty, so run_mount reports the usage error.
  const std::string next = i + 1 < argc ? argv[i + 1] : "";
  if (next == "-h" || next == "--help") return false;
  out->assign(argv + i + 1, argv + argc);
  return true;
}

// The packing the command line asks for, into *packing; false after saying
// why it cannot be had.
bool settle(const Parsed& parsed, Packing* packing) {
  // Stays at LEVEL_AUTO when no level was given; settle_packing is told separately whether one
  // was, since 0 may also be typed.
  int level = LEVEL_AUTO;
  if (!parsed.levels.empty()) {
    // The last one given counts, as with other compressors.
    const std::string& word = parsed.levels.back();
    size_t used = 0;
    // stoi throws both for a word without a leading number and for one too large for int. Either
    // way used becomes 0, and the test below refuses the word.
    try {
      level = std::stoi(word, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    // stoi stops at the first character it cannot use, so "19x" gives 19 with used at 2 while the
    // word has 3 characters. Comparing the two refuses such words instead of packing at level 19.
    if (used == 0 || used != word.size()) {
      std::fprintf(stderr, "revaro: --level %s: not a number\n", word.c_str());
      return false;
    }
  }
  std::string error;
  // Commands without packing options come through here as well. Their untouched defaults, no
  // format, codec or level, settle to the native codec in format 1, so the call cannot fail for
  // them.
  if (!settle_packing(parsed.format, parsed.codec, !parsed.levels.empty(), level, packing,
                      &error)) {
    std::fprintf(stderr, "revaro: %s\n", error.c_str());
    return false;
  }
  return true;
}

std::string version_text() {
  return std::string("revaro ") + REVARO_TOOL_VERSION + " (library version " +
         std::to_string(ZKW_VERSION()) + ")";
}

// Whether word is a level written the way other compressors take it: "-"
// and digits.
bool dash_level(const std::string& word) {
  // At least one digit is needed, so a lone "-", which stands for standard input, is not a level.
  // "-19" is one; "-1a" and "--5" are not.
  return word.size() >= 2 && word[0] == '-' &&
         word.find_first_not_of("0123456789", 1) == std::string::npos;
}

// Options whose value is the next word, which is never a -N level.
bool takes_value(const std::string& word) {
  // Keep this list in step with the options defined above: an option missing here would have a
  // value such as "-3" rewritten into a level. --level is left out because with_levels_spelled
  // joins it to its value before asking.
  static const char* const NAMES[] = {"-o",           "--output", "-T",      "--threads",
                                      "--block-size", "--codec",  "--format"};
  for (const char* name : NAMES)
    if (word == name) return true;
  return false;
}

}  // namespace

// The command line with each -N level before "--" and each "--level N"
// made "--level=N" (so that a negative N is not taken for an option).
std::vector<std::string> with_levels_spelled(const std::vector<char*>& args) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string word = args[i];
    if (word == "--") {
      // Copies "--" and everything after it unchanged, so that a file named -1 can still be given
      // there.
      out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    // The next word is taken whatever it looks like: "--level -7" becomes "--level=-7". A --level
    // that ends the line falls through to the last branch, and the parser reports the missing
    // value.
    if (word == "--level" && i + 1 < args.size()) {
      out.push_back("--level=" + std::string(args[++i]));
    } else if (i > 0 && dash_level(word)) {
      // Only the dash is dropped, so "-19" becomes "--level=19"; a negative level can be given
      // only through --level. The program's own name at index 0 is exempt.
      out.push_back("--level=" + word.substr(1));
    } else {
      out.push_back(word);
      // The value is copied together with its option, so in "-o -3" the second word stays a file
      // name and is not turned into a level.
      if (takes_value(word) && i + 1 < args.size()) out.push_back(args[++i]);
    }
  }
  return out;
}

// The command line with -t or --test, as other compressors spell a check,
// standing first (after -q) taken for "check".
std::vector<char*> with_test_alias(int argc, char** argv) {
  // Copies the pointers, not the text, so the caller's argv itself keeps its words.
  std::vector<char*> args(argv, argv + argc);
  // Static because the returned vector points at it after this function has ended, and an array
  // rather than a literal because the elements are char*.
  static char check_word[] = "check";
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string word = args[i];
    if (word == "-q" || word == "--quiet") continue;
    // The first word other than -q decides and the loop then ends, so "revaro -q -t a.rvr" becomes
    // a check while "revaro pack -t" is left for the parser to judge.
    if (word == "-t" || word == "--test") args[i] = check_word;
    break;
  }
  return args;
}

int main(int argc, char** argv) {
  Parsed parsed;
  // Must come before any rewriting or parsing: -f and -o here belong to revaro-mount, and a word
  // such as "-1" has to reach it as typed. When the other program starts, run_mount does not
  // return.
  if (mount_line(argc, argv, &parsed.options.files)) return run_mount(parsed.options);
  // The alias comes first, on the original words; the result is then respelled into strings of our
  // own.
  std::vector<std::string> words = with_levels_spelled(with_test_alias(argc, argv));
  std::vector<char*> args;
  // These pointers lead into the strings of words, so words must not change or go away while argv
  // is in use. No null pointer ends the array; argc is its only bound.
  for (std::string& word : words) args.push_back(word.data());
  argc = static_cast<int>(args.size());
  argv = args.data();
  CLI::App app(DESCRIPTION, "revaro");
  app.set_version_flag("--version", version_text());
  app.footer(FOOTER);
  // Exactly one command, so a bare "revaro" is a usage error.
  app.require_subcommand(1);
  add_quiet(&app, &parsed);
  // Catches a level written before the command's name. The empty group keeps it out of the help.
  app.add_option("--level", parsed.stray_levels)->group("");
  const std::string hint = hint_for(argc, argv);
  // Runs inside app.exit below, not here. The hint is captured by reference and so has to live
  // until then; being worked out beforehand, it is shown only if the parse fails.
  app.failure_message([&hint](const CLI::App*, const CLI::Error& error) {
    return std::string("revaro: ") + error.what() + hint +
           "\nRun 'revaro --help' or 'revaro COMMAND --help' for usage.\n";
  });
  // Runs parallel to COMMANDS: the same index gives the parser's object and the table line, which
  // the dispatch at the end relies on.
  CLI::App* apps[std::size(COMMANDS)];
  for (size_t i = 0; i < std::size(COMMANDS); ++i) {
    apps[i] = app.add_subcommand(COMMANDS[i].name, COMMANDS[i].summary);
    COMMANDS[i].define(apps[i], &parsed);
    add_quiet(apps[i], &parsed);
    // Caught so that "-1" is not taken for a file name.
    if (apps[i]->get_option_no_throw("--level") == nullptr)
      apps[i]->add_option("--level", parsed.stray_levels)->group("");
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // A request for help or the version also arrives as a ParseError, and exit prints it and
    // returns 0. The library's other codes are folded into EXIT_USAGE, so scripts see one status
    // for wrong usage.
    const int code = app.exit(error);
    return code == 0 ? EXIT_OK : EXIT_USAGE;
  }
  // A level that reached a command without levels was parsed without complaint and is refused
  // here, before anything is touched.
  if (!parsed.stray_levels.empty()) {
    std::fputs("revaro: levels (-N, --level) are for pack and cp with --codec zstd or lz4\n"
               "(a file named -1: put -- before it)\n",
               stderr);
    return EXIT_USAGE;
  }
  Options& options = parsed.options;
  if (!settle(parsed, &options.packing)) return EXIT_USAGE;
  // Set after settle, because settle_packing writes codec, level and format but not this field. In
  // format 1 it has no effect, as apply_packing looks at it only for format 2.
  options.packing.dictionary = !parsed.no_dictionary;
  if (parsed.want_plain) options.result = ResultKind::plain;
  if (parsed.want_compressed) options.result = ResultKind::compressed;
  options.checksums = !parsed.no_checksums;

  // Done after the command line is accepted and before the command starts, since for_each_parallel
  // asks interrupt_signal() before each item.
  interrupt_install();
  for (size_t i = 0; i < std::size(COMMANDS); ++i)
    if (apps[i]->parsed()) return COMMANDS[i].run(options);
  return EXIT_USAGE;
}
