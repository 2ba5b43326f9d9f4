// info: kind, logical and physical length and their ratio for each file,
// and the free space and block checksums of a compressed one, as an aligned
// table for people or as JSON for scripts.
#include <limits.h>

#include <cstdio>
#include <string>
#include <vector>

#include "checksums_text.h"
#include "commands.h"
#include "damage.h"
#include "file_walk.h"
#include "free_space.h"
#include "interrupt.h"
#include "json_text.h"
#include "messages.h"
#include "packing.h"
#include "revaro/revaro.h"
#include "small_open.h"
#include "source_file.h"

namespace revaro::cli {
namespace {

struct Row {
  std::string file;
  int16_t kind = ZKW_KIND_MISSING;
  int64_t logical = 0;
  int64_t physical = 0;
  int64_t free = -1;       // free space inside; -1: nothing to tell
  int32_t checksums = -1;  // REVARO_CHECKSUMS_* of a compressed file
  // Of a file the library reads as plain that looks like a damaged
  // compressed one: its content is not known, only its size.
  bool damaged = false;
  int16_t cause = REVARO_CAUSE_NONE;
  int32_t codec = -1;  // of a compressed file's blocks; -1: nothing to tell
  int32_t level = 0;
  int64_t dictionary = -1;  // bytes of a compressed file's dictionary; -1: nothing to tell
};

// The dictionary's bytes, 0 for none; "-" when there is nothing to tell.
std::string dictionary_text(const Row& row) {
  return row.dictionary < 0 ? "-" : std::to_string(row.dictionary);
}

std::string dictionary_json(const Row& row) {
  return ", \"dictionary\": " + (row.dictionary < 0 ? "null" : std::to_string(row.dictionary));
}

// The codec and its level, "zstd 3"; "-" when there is nothing to tell.
std::string codec_text(const Row& row) {
  if (row.codec < 0) return "-";
  return std::string(codec_name(row.codec)) + " " + std::to_string(row.level);
}

// The JSON fields of the codec, each null when there is nothing to tell.
std::string codec_json(const Row& row) {
  if (row.codec < 0) return ", \"codec\": null, \"level\": null";
  return ", \"codec\": " + json_string(codec_name(row.codec)) +
         ", \"level\": " + std::to_string(row.level);
}

std::string kind_text(const Row& row) {
  if (row.kind == ZKW_KIND_MISSING) return "missing";
  if (row.damaged) return "damaged";
  if (row.kind == ZKW_KIND_PLAIN) return "plain";
  return "compressed " + std::to_string(row.kind);
}

// The size on disk as a share of the logical length, "-" when there is
// no content to compare with.
std::string ratio_text(const Row& row) {
  if (row.kind == ZKW_KIND_MISSING || row.damaged || row.logical == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%",
                100.0 * static_cast<double>(row.physical) /
                    static_cast<double>(row.logical));
  return text;
}

// The free space as a share of the size on disk, "12.3%".
std::string share_text(const Row& row) {
  char share[32];
  std::snprintf(share, sizeof share, "%.1f%%", 100.0 * free_share(row.free, row.physical));
  return share;
}

// The free space and its share of the size on disk, "-" when there is
// nothing to tell.
std::string free_text(const Row& row) {
  if (row.free < 0) return "-";
  return std::to_string(row.free) + " (" + share_text(row) + ")";
}

// The JSON fields of the free space, each null when there is nothing to
// tell.
std::string free_json(const Row& row) {
  if (row.free < 0) return ", \"free\": null, \"free_share\": null, \"worth_compacting\": null";
  char share[32];
  std::snprintf(share, sizeof share, "%.6f", free_share(row.free, row.physical));
  return ", \"free\": " + std::to_string(row.free) + ", \"free_share\": " + share +
         ", \"worth_compacting\": " +
         (worth_compacting(row.free, row.physical) ? "true" : "false");
}

void print_json(const std::vector<Row>& rows) {
  std::string out = "[";
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    out += i == 0 ? "\n  {" : ",\n  {";
    out += "\"file\": " + json_string(row.file);
    if (row.kind == ZKW_KIND_MISSING) {
      out += ", \"kind\": \"missing\", \"version\": null, \"logical\": null, "
             "\"physical\": null, \"ratio\": null, \"checksums\": null" +
             free_json(row) + codec_json(row) + dictionary_json(row) + ", \"cause\": null}";
      continue;
    }
    if (row.damaged) {
      out += ", \"kind\": \"damaged\", \"version\": null, \"logical\": null, "
             "\"physical\": " + std::to_string(row.physical) +
             ", \"ratio\": null, \"checksums\": null" + free_json(row) + codec_json(row) +
             dictionary_json(row) + ", \"cause\": " + json_string(cause_name(row.cause)) + "}";
      continue;
    }
    const bool compressed = row.kind != ZKW_KIND_PLAIN;
    out += std::string(", \"kind\": \"") + (compressed ? "compressed" : "plain") +
           "\"";
    out += ", \"version\": " + (compressed ? std::to_string(row.kind) : "null");
    out += ", \"logical\": " + std::to_string(row.logical);
    out += ", \"physical\": " + std::to_string(row.physical);
    const std::string sums = checksums_text(row.checksums);
    out += ", \"checksums\": " + (sums.empty() ? "null" : json_string(sums));
    if (row.logical == 0) {
      out += ", \"ratio\": null";
    } else {
      char ratio[32];
      std::snprintf(ratio, sizeof ratio, "%.6f",
                    static_cast<double>(row.physical) /
                        static_cast<double>(row.logical));
      out += std::string(", \"ratio\": ") + ratio;
    }
    out += free_json(row) + codec_json(row) + dictionary_json(row) + ", \"cause\": null}";
  }
  out += rows.empty() ? "]\n" : "\n]\n";
  std::fputs(out.c_str(), stdout);
}

void print_table(const std::vector<Row>& rows) {
  std::vector<std::vector<std::string>> cells;
  cells.push_back(
      {"KIND", "CODEC", "LOGICAL", "PHYSICAL", "RATIO", "FREE", "CHECKSUMS", "DICT", "FILE"});
  for (const Row& row : rows) {
    const bool missing = row.kind == ZKW_KIND_MISSING;
    const std::string sums = checksums_text(row.checksums);
    cells.push_back({kind_text(row), codec_text(row),
                     missing || row.damaged ? "-" : std::to_string(row.logical),
                     missing ? "-" : std::to_string(row.physical),
                     ratio_text(row), free_text(row), sums.empty() ? "-" : sums,
                     dictionary_text(row), row.file});
  }
  constexpr size_t PADDED = 8;  // every column but the name
  size_t width[PADDED] = {};
  for (const auto& line : cells)
    for (size_t c = 0; c < PADDED; ++c) width[c] = std::max(width[c], line[c].size());
  for (const auto& line : cells) {
    // Kind and codec to the left, numbers and the free space to the right,
    // checksums to the left, the dictionary's size to the right, the name
    // last and unpadded.
    std::printf("%-*s  %-*s  %*s  %*s  %*s  %*s  %-*s  %*s  %s\n", static_cast<int>(width[0]),
                line[0].c_str(), static_cast<int>(width[1]), line[1].c_str(),
                static_cast<int>(width[2]), line[2].c_str(),
                static_cast<int>(width[3]), line[3].c_str(),
                static_cast<int>(width[4]), line[4].c_str(),
                static_cast<int>(width[5]), line[5].c_str(),
                static_cast<int>(width[6]), line[6].c_str(),
                static_cast<int>(width[7]), line[7].c_str(), line[8].c_str());
  }
}

// Reads the codec, level and dictionary size of the compressed file at
// path into row.
bool read_codec(const LibPath& path, Row* row) {
  return ask_open_file(path, [row](int16_t handle) {
    uint32_t dictionary = 0;
    const ZKW_STATUS status = revaro_codec(handle, &row->codec, &row->level);
    if (status != ZKW_OK) return status;
    const ZKW_STATUS sized = revaro_dictionary_size(handle, &dictionary);
    if (sized == ZKW_OK) row->dictionary = dictionary;
    return sized;
  });
}

// Under the table, on standard error: the files compact would shrink enough
// to be worth it.
void suggest_compact(const Options& options, const std::vector<Row>& rows) {
  for (const Row& row : rows)
    if (row.free >= 0 && worth_compacting(row.free, row.physical))
      say_note(options.quiet, row.file,
               std::to_string(row.free) + " bytes (" + share_text(row) +
                   ") free inside; revaro compact gives them back");
}

}  // namespace

int run_info(const Options& options) {
  std::vector<Row> rows;
  std::vector<std::string> files;
  bool failed = !walk_named(options, &files);
  for (const std::string& name : files) {
    if (interrupt_signal() != 0) return interrupt_exit_status();
    Row row;
    row.file = name;
    LibPath path;
    std::string error;
    SourceFile source;
    if (!path.resolve(name, PATH_MAX - 1, &error)) {
      say_error(name, error);
    } else if (inspect_source(path, true, &source, SourceUse::wide,
                              options.raw ? Damaged::take_plain : Damaged::report)) {
      row.kind = source.kind;
      row.logical = source.logical;
      row.physical = source.physical;
      if (source.damaged()) {
        row.damaged = true;
        row.cause = source.probe.cause;
        say_error(name, damage_text(source.probe, source.st.st_size));
        failed = true;
      }
      if (row.kind != ZKW_KIND_PLAIN) {
        WorkingDirectory inside(path);
        if (revaro_file_checksums(path.lib(), &row.checksums) != ZKW_OK) row.checksums = -1;
      }
      if (path.remote() && (row.kind == ZKW_KIND_PLAIN || row.checksums == REVARO_CHECKSUMS_NONE))
        say_note(options.quiet, name, "remote and without block checksums: its bytes are unverified");
      if (row.kind != ZKW_KIND_PLAIN && !read_free_space(path, &row.free)) failed = true;
      if (row.kind != ZKW_KIND_PLAIN && !row.damaged && !read_codec(path, &row)) failed = true;
    }
    if (row.kind == ZKW_KIND_MISSING) failed = true;
    rows.push_back(row);
  }
  if (options.json)
    print_json(rows);
  else
    print_table(rows);
  std::fflush(stdout);
  if (!options.json) suggest_compact(options, rows);
  return failed ? EXIT_FAILED : EXIT_OK;
}

}  // namespace revaro::cli
