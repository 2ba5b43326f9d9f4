// The table the defaults of format 2 are chosen from: for text
// (/usr/share/doc), programs (/usr/bin), generated server logs and an SQLite
// database made by sqlite3, MIB MiB of each (64 by default), each codec and
// level (native; zstd -1, 1, 3, 6; lz4 fast and HC 9) at blocks of 4, 16,
// 64 and 256 KiB, with and without a dictionary of the file's own:
//   pack     MB/s of revaro_copy from a plain file, on the caller's thread;
//   read     MB/s of reading the packed file through in 1 MiB steps;
//   rand/s   4 KiB reads a second at random places through a fresh handle;
//   over/s   4 KiB overwrites a second at random places, committed every
//            100 (the commits and the close counted);
//   size     the packed file on disk as a share of the content.
// gzip -1, zstd -1 and lz4 of the whole stream through a pipe follow each
// corpus, in the same run, for reference.
//
// The grid is pruned to keep the run short (about seven minutes): a
// dictionary is tried only at blocks of 4 to 64 KiB (at larger blocks a
// block holds its own context and the library keeps a dictionary only
// where it packs a hundredth smaller), and only for zstd 1 and 3 and lz4
// fast; every figure is one pass (the corpora are large enough to even out
// a pass).
// Usage: defaults_bench [MIB [CORPUS]]; the table goes to standard output.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/codec_inputs.h"
#include "revaro/revaro.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr size_t PER_FILE_LIMIT = 1u << 20;
constexpr size_t READ_STEP = 1u << 20;
constexpr uint32_t PIECE = 4096;
constexpr int RANDOM_READS = 2000;
constexpr int OVERWRITES = 500;
constexpr int OVERWRITES_PER_COMMIT = 100;
const int32_t BLOCK_SIZES[] = {4096, 16384, 65536, 262144};
// Blocks at which a dictionary is tried as well.
constexpr int32_t LARGEST_DICT_BLOCK = 65536;

struct Setting {
  const char* name;
  int32_t codec;
  int32_t level;
  bool dictionary;  // also tried with a dictionary
};
const Setting SETTINGS[] = {
    {"native", REVARO_CODEC_NATIVE, 0, false},
    {"zstd -1", REVARO_CODEC_ZSTD, -1, false},
    {"zstd 1", REVARO_CODEC_ZSTD, 1, true},
    {"zstd 3", REVARO_CODEC_ZSTD, 3, true},
    {"zstd 6", REVARO_CODEC_ZSTD, 6, false},
    {"lz4", REVARO_CODEC_LZ4, 0, true},
    {"lz4 HC 9", REVARO_CODEC_LZ4, 9, false},
};
const char* const PEERS[] = {"gzip -1", "zstd -1", "lz4 -1"};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same places for every setting: offsets of whole pieces in length.
std::vector<int64_t> places(int64_t length, int count, uint32_t seed) {
  std::vector<int64_t> out;
  const int64_t pieces = length / PIECE;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    out.push_back(static_cast<int64_t>(seed % static_cast<uint32_t>(pieces)) * PIECE);
  }
  return out;
}

struct Row {
  double pack = 0;
  double read = 0;
  double random = 0;
  double overwrite = 0;
  double share = 0;
  bool dictionary = false;  // the file kept a dictionary
  bool ok = false;
};

REVARO_OPTIONS options_for(const Setting& s, int32_t block, bool dictionary) {
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = REVARO_FLAG_FORMAT2 | (dictionary ? REVARO_FLAG_DICTIONARY : 0u);
  o.codec = s.codec;
  o.level = s.level;
  o.file_block_size = block;
  o.threads = 0;
  return o;
}

Row measure(const std::string& plain, const std::string& packed, int64_t length,
            const Setting& s, int32_t block, bool dictionary) {
  Row row;
  std::filesystem::remove(packed);
  REVARO_OPTIONS o = options_for(s, block, dictionary);
  Clock::time_point start = Clock::now();
  if (revaro_copy(plain.c_str(), packed.c_str(), &o, nullptr) != ZKW_OK) return row;
  row.pack = static_cast<double>(length) / 1e6 / seconds_since(start);
  row.share = static_cast<double>(std::filesystem::file_size(packed)) / static_cast<double>(length);

  REVARO_OPTIONS read_options;
  revaro_options_init(&read_options);
  int16_t h = -1;
  if (revaro_open(&h, packed.c_str(), &read_options) != ZKW_OK) return row;
  uint32_t dict_size = 0;
  row.dictionary = revaro_dictionary_size(h, &dict_size) == ZKW_OK && dict_size != 0;
  Bytes buffer(READ_STEP);
  start = Clock::now();
  int64_t total = 0;
  for (;;) {
    size_t done = 0;
    if (revaro_read64(h, buffer.data(), buffer.size(), &done) != ZKW_OK) {
      ZKW_CLOSE(h);
      return row;
    }
    if (done == 0) break;
    total += static_cast<int64_t>(done);
  }
  row.read = static_cast<double>(total) / 1e6 / seconds_since(start);
  ZKW_CLOSE(h);
  if (total != length) return row;

  if (revaro_open(&h, packed.c_str(), &read_options) != ZKW_OK) return row;
  start = Clock::now();
  for (const int64_t at : places(length, RANDOM_READS, 7)) {
    size_t done = 0;
    if (revaro_seek64(h, at, ZKW_SEEK_SET, nullptr) != ZKW_OK ||
        revaro_read64(h, buffer.data(), PIECE, &done) != ZKW_OK || done != PIECE) {
      ZKW_CLOSE(h);
      return row;
    }
  }
  row.random = RANDOM_READS / seconds_since(start);
  ZKW_CLOSE(h);

  REVARO_OPTIONS write_options = read_options;
  write_options.flags = ZKW_FLAG_WRITE;
  write_options.threads = 0;
  if (revaro_open(&h, packed.c_str(), &write_options) != ZKW_OK) return row;
  std::memset(buffer.data(), 'w', PIECE);
  start = Clock::now();
  int n = 0;
  for (const int64_t at : places(length, OVERWRITES, 11)) {
    buffer[0] = static_cast<uint8_t>(n);
    if (revaro_seek64(h, at, ZKW_SEEK_SET, nullptr) != ZKW_OK ||
        revaro_write64(h, buffer.data(), PIECE) != ZKW_OK ||
        (++n % OVERWRITES_PER_COMMIT == 0 && ZKW_FLUSH(h) != ZKW_OK)) {
      ZKW_CLOSE(h);
      return row;
    }
  }
  if (ZKW_CLOSE(h) != ZKW_OK) return row;
  row.overwrite = OVERWRITES / seconds_since(start);
  row.ok = true;
  return row;
}

// The peer on the stream in file: MB/s (start and pipe counted) and share.
bool peer(const std::string& command, const std::string& file, int64_t length, double* rate,
          double* share) {
  const std::string line = command + " -c < '" + file + "' | wc -c";
  const Clock::time_point start = Clock::now();
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return false;
  long long bytes = -1;
  const int read = std::fscanf(pipe, "%lld", &bytes);
  if (pclose(pipe) != 0 || read != 1) return false;
  *rate = static_cast<double>(length) / 1e6 / seconds_since(start);
  *share = static_cast<double>(bytes) / static_cast<double>(length);
  return true;
}

constexpr const char* HEADER = "%-7s %-9s %4s %-4s %8s %8s %8s %8s %7s\n";
constexpr const char* LINE = "%-7s %-9s %4d %-4s %8.1f %8.1f %8.0f %8.0f %6.1f%%\n";

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const std::string only = argc > 2 ? argv[2] : "";
  const size_t limit = (mib == 0 ? 64 : mib) << 20;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("defaults_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string plain = (dir / "plain").string();
  const std::string packed = (dir / "packed.rvr").string();
  const char* const names[] = {"text", "binary", "logs", "sqlite"};
  std::printf(HEADER, "corpus", "codec", "KiB", "dict", "pack", "read", "rand/s", "over/s",
              "size");
  for (const char* name : names) {
    if (!only.empty() && only != name) continue;
    const std::string which = name;
    const Bytes corpus = which == "text"     ? revaro::inputs::files_corpus("/usr/share/doc", PER_FILE_LIMIT, limit)
                         : which == "binary" ? revaro::inputs::files_corpus("/usr/bin", PER_FILE_LIMIT, limit)
                         : which == "logs"   ? revaro::inputs::server_log(limit)
                                             : revaro::inputs::orders_database(dir / "orders.db", limit);
    if (corpus.size() < (1u << 20)) continue;
    FILE* out = std::fopen(plain.c_str(), "wb");
    if (out == nullptr || std::fwrite(corpus.data(), 1, corpus.size(), out) != corpus.size()) {
      if (out != nullptr) std::fclose(out);
      continue;
    }
    std::fclose(out);
    const auto length = static_cast<int64_t>(corpus.size());
    std::printf("# %s: %lld bytes\n", name, static_cast<long long>(length));
    for (const int32_t block : BLOCK_SIZES) {
      for (const Setting& s : SETTINGS) {
        for (const bool dictionary : {false, true}) {
          if (dictionary && (!s.dictionary || block > LARGEST_DICT_BLOCK)) continue;
          const Row r = measure(plain, packed, length, s, block, dictionary);
          const char* dict = !dictionary ? "no" : r.dictionary ? "yes" : "none";
          if (!r.ok) {
            std::printf("%-7s %-9s %4d %-4s failed\n", name, s.name, block / 1024, dict);
            continue;
          }
          std::printf(LINE, name, s.name, block / 1024, dict, r.pack, r.read, r.random,
                      r.overwrite, 100.0 * r.share);
          std::fflush(stdout);
        }
      }
    }
    for (const char* command : PEERS) {
      double rate = 0, share = 0;
      if (peer(command, plain, length, &rate, &share))
        std::printf("%-7s %-9s %4s %-4s %8.1f %8s %8s %8s %6.1f%%\n", name, command, "all",
                    "-", rate, "-", "-", "-", 100.0 * share);
    }
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
