// Inputs for the codec tests: random, repetitive and real data (system
// headers and programs nobody here wrote).
#ifndef REVARO_TESTS_CODEC_CODEC_INPUTS_H
#define REVARO_TESTS_CODEC_CODEC_INPUTS_H

#include <algorithm>
#include <cstdint>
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

}  // namespace revaro::inputs

#endif
