// Inputs for the codec tests and the benchmarks: random, repetitive and
// real data (system headers and programs nobody here wrote).
#ifndef REVARO_TESTS_CODEC_CODEC_INPUTS_H
#define REVARO_TESTS_CODEC_CODEC_INPUTS_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace revaro::inputs {

using Bytes = std::vector<uint8_t>;

// Bytes drawn from the first alphabet values.
inline Bytes random_bytes(std::mt19937& rng, size_t n, unsigned alphabet) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng() % alphabet);
  return b;
}

// Runs and repeated phrases with some noise: long matches, overlaps,
// distances near every boundary.
inline Bytes repetitive(std::mt19937& rng, size_t n) {
  Bytes b;
  while (b.size() < n) {
    switch (rng() % 4) {
      case 0: b.insert(b.end(), 1 + rng() % 600, static_cast<uint8_t>(rng())); break;
      case 1: b.push_back(static_cast<uint8_t>(rng())); break;
      default:
        if (!b.empty()) {
          const size_t from = rng() % b.size();
          const size_t len = std::min<size_t>(1 + rng() % 400, b.size() - from);
          for (size_t i = 0; i < len; ++i) b.push_back(b[from + i]);
        }
    }
  }
  b.resize(n);
  return b;
}

// n bytes in which no pair of adjacent bytes occurs twice.
inline Bytes pair_free(size_t n) {
  std::vector<bool> used(65536, false);
  Bytes b = {0};
  while (b.size() < n) {
    int next = 255;
    while (used[b.back() * 256 + next]) --next;
    used[b.back() * 256 + next] = true;
    b.push_back(static_cast<uint8_t>(next));
  }
  return b;
}

inline Bytes read_file(const std::filesystem::path& path, size_t limit) {
  std::ifstream f(path, std::ios::binary);
  Bytes b;
  char c;
  while (b.size() < limit && f.get(c)) b.push_back(static_cast<uint8_t>(c));
  return b;
}

// Regular files under dir (symbolic links left out) of at least min_size
// bytes, in name order.
inline std::vector<std::filesystem::path> regular_files(const std::string& dir,
                                                        size_t min_size) {
  namespace fs = std::filesystem;
  std::vector<fs::path> paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       it != end && !ec; it.increment(ec)) {
    std::error_code e2;
    if (it->is_regular_file(e2) && !it->is_symlink(e2) && it->file_size(e2) >= min_size)
      paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Up to count regular files under dir, in name order, each cut to limit
// bytes; files shorter than min_size are skipped.
inline std::vector<Bytes> real_files(const std::string& dir, size_t count,
                                     size_t limit, size_t min_size) {
  const std::vector<std::filesystem::path> paths = regular_files(dir, min_size);
  std::vector<Bytes> files;
  // Spread the picks over the whole listing.
  const size_t step = std::max<size_t>(1, paths.size() / std::max<size_t>(1, count));
  for (size_t i = 0; i < paths.size() && files.size() < count; i += step)
    files.push_back(read_file(paths[i], limit));
  return files;
}

// The files of paths in order, each cut to per_file bytes and those whose
// extension is one of skip (already compressed) left out, joined to limit
// bytes; with repeat, joined again while they come short of it.
inline Bytes joined_files(const std::vector<std::filesystem::path>& paths,
                          size_t per_file, size_t limit,
                          const std::vector<std::string>& skip, bool repeat) {
  Bytes corpus;
  while (corpus.size() < limit && !paths.empty()) {
    const size_t before = corpus.size();
    for (const auto& path : paths) {
      if (corpus.size() >= limit) break;
      const std::string ext = path.extension().string();
      if (std::find(skip.begin(), skip.end(), ext) != skip.end()) continue;
      const Bytes file = read_file(path, per_file);
      corpus.insert(corpus.end(), file.begin(), file.end());
    }
    if (!repeat || corpus.size() == before) break;
  }
  corpus.resize(std::min(corpus.size(), limit));
  return corpus;
}

// The regular files under dir, those already compressed (".gz") left out,
// joined as joined_files does, repeated to limit bytes.
inline Bytes files_corpus(const std::string& dir, size_t per_file, size_t limit) {
  return joined_files(regular_files(dir, 1), per_file, limit, {".gz"}, true);
}

// limit bytes of server log lines: a few fixed shapes, recurring names,
// varying numbers.
inline Bytes server_log(size_t limit) {
  static const char* const levels[] = {"INFO", "INFO", "INFO", "WARN", "DEBUG", "ERROR"};
  static const char* const paths[] = {"/api/v1/items", "/api/v1/users", "/static/app.js",
                                      "/health", "/api/v2/orders", "/login"};
  static const char* const agents[] = {"Mozilla/5.0 (X11; Linux x86_64)", "curl/8.5.0",
                                       "python-requests/2.31", "Go-http-client/2.0"};
  Bytes out;
  uint32_t x = 2027;
  char line[300];
  for (uint32_t n = 0; out.size() < limit; ++n) {
    x = x * 1103515245 + 12345;
    const int len = std::snprintf(
        line, sizeof line,
        "2027-01-03T%02u:%02u:%02u.%03uZ %s [worker-%u] 10.0.%u.%u \"GET %s/%u HTTP/1.1\" "
        "%u %u %ums \"%s\"\n",
        n / 36000 % 24, n / 600 % 60, n / 10 % 60, x % 1000, levels[(x >> 8) % 6],
        (x >> 12) % 8, (x >> 14) % 4, (x >> 17) % 256, paths[(x >> 4) % 6],
        (x >> 16) % 500, (x >> 20) % 8 == 0 ? 404u : 200u, (x >> 3) % 20000,
        (x >> 9) % 300, agents[(x >> 24) % 4]);
    out.insert(out.end(), line, line + len);
  }
  out.resize(limit);
  return out;
}

// An SQLite database of about limit bytes made by the sqlite3 program at
// path (removed after) with pages of 4 KiB: a table of orders with names,
// amounts and notes, and an index; empty when sqlite3 is missing.
inline Bytes orders_database(const std::filesystem::path& path, size_t limit) {
  const long rows = static_cast<long>(limit / 110);
  const std::string sql =
      "PRAGMA page_size=4096; CREATE TABLE orders(id INTEGER PRIMARY KEY, customer TEXT, "
      "amount REAL, placed TEXT, note TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
      "SELECT i + 1 FROM n WHERE i < " +
      std::to_string(rows) +
      ") INSERT INTO orders SELECT i, 'customer-' || (i * 7919 % 5003), (i * 104729 % 100000) "
      "/ 100.0, date('2020-01-01', '+' || (i % 1500) || ' days'), CASE i % 5 WHEN 0 THEN "
      "'delivered to the front door' WHEN 1 THEN 'left with a neighbour' WHEN 2 THEN 'returned' "
      "ELSE hex(randomblob(8)) END FROM n; CREATE INDEX by_customer ON orders(customer);";
  const std::string command = "sqlite3 '" + path.string() + "' \"" + sql + "\" 2>/dev/null";
  Bytes db;
  if (std::system(command.c_str()) == 0) db = read_file(path, limit);
  std::filesystem::remove(path);
  return db;
}

}  // namespace revaro::inputs

#endif
