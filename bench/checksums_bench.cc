// What block checksums cost and what they catch, through the exported
// functions, in one run.
//
// Cost: a corpus of system text (C and C++ headers under /usr/include) is
// written sequentially into a new compressed file in 64 KiB writes and read
// back the same way, with and without ZKW_FLAG_CHECKSUMS. The four cases
// run in turns, REVARO_ROUNDS times (default 7), and the best time of each
// is kept, so that a noisy machine slows both sides alike. zlib's crc32 and
// CRC-32C over the same bytes are the peers: the checksum's own speed.
// REVARO_CORPUS_MB sets the corpus size (default 32).
//
// Reads: the same corpus in files of 4096- and 16384-byte blocks with and
// without checksums, read sequentially and at random places (see
// measure_reads).
//
// Catch: two real texts are stored compressed with and without checksums;
// one byte is changed at each of REVARO_FLIPS (default 100) positions of
// each file, spread over the whole file, and the file read whole. Each
// position counts as refused (a failing status), same (read whole, bytes
// right: the byte was one nothing reads) or wrong (ZKW_OK and wrong bytes).
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/crc32c.h"
#include "revaro/revaro.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int32_t TRANSFER = 65534;
constexpr int16_t CACHE_KB = 256;
constexpr int16_t BLOCK_SIZE = 16384;

long env_number(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::atol(text) : fallback;
}

std::string read_whole(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Text files under root in name order, joined up to limit bytes.
std::string text_corpus(const char* root, size_t limit) {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator
           it(root, fs::directory_options::skip_permission_denied, ec), end;
       it != end; it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  std::string joined;
  for (const fs::path& p : paths) {
    if (joined.size() >= limit) break;
    const std::string data = read_whole(p);
    if (data.find('\0') == std::string::npos) joined += data;
  }
  if (joined.size() > limit) joined.resize(limit);
  return joined;
}

int16_t flags_for(bool checksums) {
  return static_cast<int16_t>(ZKW_FLAG_CREATE | (checksums ? ZKW_FLAG_CHECKSUMS : 0));
}

bool write_file(const std::string& path, const std::string& content, bool checksums,
                int16_t block_size = BLOCK_SIZE) {
  int16_t h = -1;
  if (ZKW_OPEN(&h, path.c_str(), flags_for(checksums), ZKW_COMPRESSED, CACHE_KB,
               block_size) != ZKW_OK)
    return false;
  bool ok = true;
  for (size_t at = 0; ok && at < content.size(); at += TRANSFER) {
    const auto n = static_cast<int32_t>(std::min<size_t>(TRANSFER, content.size() - at));
    int32_t done = 0;
    ok = ZKW_WRITE(h, content.data() + at, n, &done) == ZKW_OK && done == n;
  }
  return ZKW_CLOSE(h) == ZKW_OK && ok;
}

// The whole content; false after a failing status anywhere.
bool read_file(const std::string& path, std::string* out,
               int16_t block_size = BLOCK_SIZE) {
  out->clear();
  int16_t h = -1;
  if (ZKW_OPEN(&h, path.c_str(), 0, 0, CACHE_KB, block_size) != ZKW_OK) return false;
  std::vector<char> buffer(TRANSFER);
  ZKW_STATUS status = ZKW_OK;
  for (;;) {
    int32_t done = 0;
    status = ZKW_READ(h, buffer.data(), TRANSFER, &done);
    if (status != ZKW_OK || done == 0) break;
    out->append(buffer.data(), static_cast<size_t>(done));
  }
  const ZKW_STATUS closed = ZKW_CLOSE(h);
  return status == ZKW_OK && closed == ZKW_OK;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void measure_cost(const std::string& dir, const std::string& corpus) {
  const long rounds = env_number("REVARO_ROUNDS", 7);
  const double mb = static_cast<double>(corpus.size()) / 1e6;
  std::printf("corpus: %.1f MB of text, block size %d, best of %ld rounds\n", mb,
              BLOCK_SIZE, rounds);
  double best_write[2] = {1e9, 1e9}, best_read[2] = {1e9, 1e9};
  double best_crc32 = 1e9, best_crc32c = 1e9;
  std::string back;
  for (long round = 0; round < rounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      // Alternate which side goes first.
      const bool checksums = ((round + k) % 2) != 0;
      const std::string path = dir + (checksums ? "/summed" : "/plain");
      Clock::time_point start = Clock::now();
      if (!write_file(path, corpus, checksums)) std::printf("write failed\n");
      best_write[checksums] = std::min(best_write[checksums], seconds_since(start));
      start = Clock::now();
      if (!read_file(path, &back) || back != corpus) std::printf("read failed\n");
      best_read[checksums] = std::min(best_read[checksums], seconds_since(start));
    }
    Clock::time_point start = Clock::now();
    volatile uLong z = crc32(0L, reinterpret_cast<const Bytef*>(corpus.data()),
                             static_cast<uInt>(corpus.size()));
    best_crc32 = std::min(best_crc32, seconds_since(start));
    start = Clock::now();
    volatile uint32_t c = revaro::crc32c(0, corpus.data(), corpus.size());
    best_crc32c = std::min(best_crc32c, seconds_since(start));
    (void)z;
    (void)c;
  }
  std::printf("\n%-28s %12s %12s\n", "case", "write MB/s", "read MB/s");
  std::printf("%-28s %12.1f %12.1f\n", "compressed", mb / best_write[0], mb / best_read[0]);
  std::printf("%-28s %12.1f %12.1f\n", "compressed + checksums", mb / best_write[1],
              mb / best_read[1]);
  std::printf("%-28s %11.1f%% %11.1f%%\n", "checksums slower by",
              100.0 * (best_write[1] / best_write[0] - 1.0),
              100.0 * (best_read[1] / best_read[0] - 1.0));
  std::printf("\n%-28s %12s\n", "checksum alone", "MB/s");
  std::printf("%-28s %12.1f\n", "zlib crc32", mb / best_crc32);
  std::printf("%-28s %12.1f  (%s)\n", "CRC-32C", mb / best_crc32c,
              revaro::crc32c_accelerated() ? "processor instruction" : "table");
}

// Reads of count bytes at the given positions of path; false after a
// failing status. Bytes of each read are added into *sum, so that none is
// left out.
bool read_at(const std::string& path, int16_t block_size, const std::vector<int32_t>& at,
             int32_t count, volatile uint64_t* sum) {
  int16_t h = -1;
  if (ZKW_OPEN(&h, path.c_str(), 0, 0, CACHE_KB, block_size) != ZKW_OK) return false;
  std::vector<unsigned char> buffer(static_cast<size_t>(count));
  bool ok = true;
  for (const int32_t position : at) {
    int32_t moved = 0, done = 0;
    ok = ZKW_SEEK(h, position, ZKW_SEEK_SET, &moved) == ZKW_OK &&
         ZKW_READ(h, buffer.data(), count, &done) == ZKW_OK && done == count;
    if (!ok) break;
    *sum = *sum + buffer[0] + buffer[static_cast<size_t>(count) - 1];
  }
  return ZKW_CLOSE(h) == ZKW_OK && ok;
}

// Reads of a checksummed file against the same file without checksums,
// for each block size: sequential (the whole file in 64 KiB reads) and
// random (REVARO_RANDOM_READS reads of 512 bytes, default 20000, at the
// same positions on both sides; the cache holds few of the blocks). The
// cases run in turns, REVARO_ROUNDS times, each round with the other side
// first; the best and the median of each are kept.
void measure_reads(const std::string& dir, const std::string& corpus) {
  const long rounds = env_number("REVARO_ROUNDS", 7);
  const long reads = env_number("REVARO_RANDOM_READS", 20000);
  constexpr int32_t RANDOM_COUNT = 512;
  const double mb = static_cast<double>(corpus.size()) / 1e6;
  std::vector<int32_t> positions(static_cast<size_t>(reads));
  std::mt19937 rng(29);
  for (int32_t& p : positions) {
    p = static_cast<int32_t>(rng() % (corpus.size() - RANDOM_COUNT));
  }
  std::printf("\nreads: %.1f MB, %ld random reads of %d bytes, %ld rounds\n", mb, reads,
              RANDOM_COUNT, rounds);
  std::printf("%-12s %-11s %12s %12s %10s %10s\n", "block size", "reads", "plain ms",
              "summed ms", "best +%", "median +%");
  for (const int16_t block_size : {int16_t{4096}, int16_t{16384}}) {
    const std::string plain = dir + "/reads_plain", summed = dir + "/reads_summed";
    if (!write_file(plain, corpus, false, block_size) ||
        !write_file(summed, corpus, true, block_size)) {
      std::printf("write failed\n");
      return;
    }
    // times[kind][checksums]: kind 0 sequential, 1 random.
    std::vector<double> times[2][2];
    std::string back;
    volatile uint64_t sum = 0;
    for (long round = 0; round < rounds; ++round) {
      for (int k = 0; k < 2; ++k) {
        const bool checksums = ((round + k) % 2) != 0;
        const std::string& path = checksums ? summed : plain;
        Clock::time_point start = Clock::now();
        if (!read_file(path, &back, block_size) || back.size() != corpus.size())
          std::printf("read failed\n");
        times[0][checksums].push_back(seconds_since(start));
        start = Clock::now();
        if (!read_at(path, block_size, positions, RANDOM_COUNT, &sum))
          std::printf("random read failed\n");
        times[1][checksums].push_back(seconds_since(start));
      }
    }
    for (int kind = 0; kind < 2; ++kind) {
      double best[2], median[2];
      for (int c = 0; c < 2; ++c) {
        std::vector<double>& t = times[kind][c];
        std::sort(t.begin(), t.end());
        best[c] = t.front();
        median[c] = t[t.size() / 2];
      }
      std::printf("%-12d %-11s %12.2f %12.2f %9.2f%% %9.2f%%\n", block_size,
                  kind == 0 ? "sequential" : "random", 1e3 * best[0], 1e3 * best[1],
                  100.0 * (best[1] / best[0] - 1.0), 100.0 * (median[1] / median[0] - 1.0));
    }
  }
}

struct FlipCount {
  long refused = 0, same = 0, wrong = 0;
};

// Changes one byte at each of flips positions of a compressed copy of
// content and reads it whole.
FlipCount flip_bytes(const std::string& dir, const std::string& content, bool checksums,
                     long flips, uint32_t seed) {
  FlipCount count;
  const std::string made = dir + "/made";
  const std::string path = dir + "/flipped";
  if (!write_file(made, content, checksums)) return count;
  const std::string bytes = read_whole(made);
  std::mt19937 rng(seed);
  std::string back;
  for (long i = 0; i < flips; ++i) {
    std::string damaged = bytes;
    const size_t at = rng() % damaged.size();
    damaged[at] = static_cast<char>(damaged[at] ^ (1 + rng() % 255));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
    if (!read_file(path, &back)) {
      ++count.refused;
    } else if (back == content) {
      ++count.same;
    } else {
      ++count.wrong;
    }
  }
  return count;
}

void measure_catch(const std::string& dir) {
  const long flips = env_number("REVARO_FLIPS", 100);
  struct Text {
    const char* name;
    std::string content;
  };
  const Text texts[] = {
      {"/usr/include (1 MB)", text_corpus("/usr/include", 1u << 20)},
      {"/usr/share/common-licenses", text_corpus("/usr/share/common-licenses", 1u << 20)},
  };
  std::printf("\none byte changed at %ld positions of each file, the file read whole\n",
              flips);
  std::printf("%-28s %-10s %8s %8s %8s\n", "text", "checksums", "refused", "same", "wrong");
  FlipCount total[2];
  for (const Text& text : texts) {
    for (const bool checksums : {false, true}) {
      const FlipCount c = flip_bytes(dir, text.content, checksums, flips, 17);
      std::printf("%-28s %-10s %8ld %8ld %8ld\n", text.name, checksums ? "on" : "off",
                  c.refused, c.same, c.wrong);
      total[checksums].refused += c.refused;
      total[checksums].same += c.same;
      total[checksums].wrong += c.wrong;
    }
  }
  for (const bool checksums : {false, true}) {
    std::printf("%-28s %-10s %8ld %8ld %8ld\n", "both", checksums ? "on" : "off",
                total[checksums].refused, total[checksums].same, total[checksums].wrong);
  }
}

}  // namespace

int main() {
  char pattern[] = "/tmp/revaro_checksums_bench.XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) return 1;
  const std::string corpus =
      text_corpus("/usr/include", static_cast<size_t>(env_number("REVARO_CORPUS_MB", 32)) << 20);
  measure_cost(dir, corpus);
  measure_reads(dir, corpus);
  measure_catch(dir);
  fs::remove_all(dir);
  return 0;
}
