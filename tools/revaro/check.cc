// check: each file examined whole by the library without changing it; a
// line per file, "FILE: ok" or its first problem (every one with --all), or
// a JSON array for scripts.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "checksums_text.h"
#include "commands.h"
#include "damage.h"
#include "file_walk.h"
#include "interrupt.h"
#include "json_text.h"
#include "leftovers.h"
#include "lib_path.h"
#include "messages.h"
#include "progress_bar.h"
#include "revaro/revaro.h"
#include "source_file.h"
#include "status_text.h"

namespace revaro::cli {
namespace {

enum class Verdict { sound, damaged, unreadable };

struct Result {
  std::string file;
  Verdict verdict = Verdict::unreadable;
  std::vector<REVARO_PROBLEM> problems;
  bool more = false;        // stopped before every problem was seen
  int32_t checksums = -1;   // REVARO_CHECKSUMS_* of a compressed file
  std::string error;        // why an unreadable file could not be checked
  // A file the library reads as plain that looks like a damaged compressed
  // one: the probe's verdict, and the file's size for its text.
  REVARO_PROBE probe = {REVARO_PROBE_PLAIN, REVARO_CAUSE_NONE, -1, -1, 1};
  int64_t size = 0;
  // Files beside it left over from an interrupted conversion in place.
  std::vector<std::string> leftovers;
};

// What the check's callback works with for one file.
struct Watch {
  Result* result;
  size_t limit;      // problems kept; 0: every one
  ProgressBar* bar;
  int64_t length;    // the content's length, for the bar
};

int on_report(const REVARO_PROBLEM* problem, void* context) {
  auto* watch = static_cast<Watch*>(context);
  if (interrupt_signal() != 0) return 1;
  if (problem->what == REVARO_PROBLEM_PROGRESS) {
    if (problem->block > 0) {
      // As a share: a plain file's length times its units would overflow.
      const double share = static_cast<double>(problem->offset) / problem->block;
      watch->bar->update(static_cast<int64_t>(share * static_cast<double>(watch->length)),
                         watch->length);
    }
    return 0;
  }
  std::vector<REVARO_PROBLEM>& problems = watch->result->problems;
  if (watch->limit != 0 && problems.size() == watch->limit) {
    watch->result->more = true;
    return 1;
  }
  problems.push_back(*problem);
  return 0;
}

// "TEXT at byte N, block B", leaving out what the problem does not have.
std::string problem_text(const REVARO_PROBLEM& problem) {
  std::string text = revaro_problem_text(problem.what);
  if (problem.offset >= 0) text += " at byte " + std::to_string(problem.offset);
  if (problem.block >= 0) {
    text += problem.offset >= 0 ? ", block " : " in block ";
    text += std::to_string(problem.block);
  }
  return text;
}

// Checks one file named on the command line into *result; reports on
// standard error why it could not be checked.
void check_one(const Options& options, const std::string& name, Result* result) {
  result->file = name;
  LibPath path;
  SourceFile source;
  if (!path.resolve(name, PATH_MAX - 1, &result->error)) {
    say_error(name, result->error);
    return;
  }
  if (!inspect_source(path, true, &source, SourceUse::wide,
                      options.raw ? Damaged::take_plain : Damaged::report)) {
    result->error = "cannot be read";
    return;
  }
  ProgressBar bar(name, !options.quiet && isatty(STDERR_FILENO));
  Watch watch = {result, options.all ? 0u : 1u, &bar, source.logical};
  ZKW_STATUS status;
  {
    WorkingDirectory inside(path);
    const int flags = REVARO_CHECK_PROGRESS |
                      (options.expect_compressed ? REVARO_CHECK_EXPECT_COMPRESSED : 0);
    status = revaro_check(path.lib(), flags, on_report, &watch);
    if (status == ZKW_OK && source.kind != ZKW_KIND_PLAIN &&
        revaro_file_checksums(path.lib(), &result->checksums) != ZKW_OK) {
      result->checksums = -1;
    }
  }
  bar.finish();
  if (interrupt_signal() != 0) return;
  for (const std::string& leftover : own_leftovers(path))
    result->leftovers.push_back(leftover_shown(path, leftover));
  result->probe = source.probe;
  result->size = source.st.st_size;
  if (status == ZKW_OK && source.damaged()) status = ZKW_E_FORMAT;
  if (status == ZKW_OK) {
    result->verdict = Verdict::sound;
  } else if (status == ZKW_E_FORMAT) {
    result->verdict = Verdict::damaged;
  } else {
    result->error = status_text(status);
    say_error(name, result->error);
  }
}

void print_line(const Result& result) {
  for (const std::string& leftover : result.leftovers)
    std::printf("%s: left over from an interrupted conversion of %s in place; the next "
                "revaro pack, unpack or compact of it removes it\n",
                leftover.c_str(), result.file.c_str());
  if (result.verdict == Verdict::unreadable) return;  // said on standard error
  if (result.verdict == Verdict::sound) {
    std::printf("%s: ok\n", result.file.c_str());
    return;
  }
  if (result.probe.kind == REVARO_PROBE_DAMAGED)
    std::printf("%s: %s\n", result.file.c_str(),
                damage_text(result.probe, result.size).c_str());
  for (const REVARO_PROBLEM& problem : result.problems) {
    std::printf("%s: %s%s\n", result.file.c_str(), problem_text(problem).c_str(),
                result.more ? "; more problems follow (--all lists them)" : "");
  }
}

// The checksums' name as a JSON value: null when there is none.
std::string checksums_json(int32_t state) {
  const std::string name = checksums_text(state);
  return name.empty() ? "null" : "\"" + name + "\"";
}

void print_json(const std::vector<Result>& results) {
  std::string out = "[";
  for (size_t i = 0; i < results.size(); ++i) {
    const Result& r = results[i];
    out += i == 0 ? "\n  {" : ",\n  {";
    out += "\"file\": " + json_string(r.file);
    const char* verdict = r.verdict == Verdict::sound     ? "ok"
                          : r.verdict == Verdict::damaged ? "damaged"
                                                          : "unreadable";
    out += std::string(", \"status\": \"") + verdict + "\"";
    out += ", \"error\": " + (r.error.empty() ? "null" : json_string(r.error));
    out += ", \"checksums\": " + checksums_json(r.checksums);
    out += ", \"cause\": " + (r.probe.kind == REVARO_PROBE_DAMAGED
                                  ? json_string(cause_name(r.probe.cause))
                                  : std::string("null"));
    out += ", \"problems\": [";
    for (size_t k = 0; k < r.problems.size(); ++k) {
      const REVARO_PROBLEM& p = r.problems[k];
      out += k == 0 ? "" : ", ";
      out += "{\"what\": " + std::to_string(p.what) +
             ", \"text\": " + json_string(revaro_problem_text(p.what)) +
             ", \"offset\": " + (p.offset >= 0 ? std::to_string(p.offset) : "null") +
             ", \"block\": " + (p.block >= 0 ? std::to_string(p.block) : "null") + "}";
    }
    out += std::string("], \"more\": ") + (r.more ? "true" : "false");
    out += ", \"leftovers\": [";
    for (size_t k = 0; k < r.leftovers.size(); ++k)
      out += (k == 0 ? "" : ", ") + json_string(r.leftovers[k]);
    out += "]}";
  }
  out += results.empty() ? "]\n" : "\n]\n";
  std::fputs(out.c_str(), stdout);
}

}  // namespace

int run_check(const Options& options) {
  std::vector<std::string> files;
  bool failed = !walk_named(options, &files);
  std::vector<Result> results;
  for (const std::string& name : files) {
    if (interrupt_signal() != 0) return interrupt_exit_status();
    Result result;
    check_one(options, name, &result);
    if (interrupt_signal() != 0) return interrupt_exit_status();
    if (result.verdict != Verdict::sound) failed = true;
    if (!options.json) {
      print_line(result);
      std::fflush(stdout);
    }
    results.push_back(std::move(result));
  }
  if (options.json) print_json(results);
  std::fflush(stdout);
  return failed ? EXIT_FAILED : EXIT_OK;
}

}  // namespace revaro::cli
