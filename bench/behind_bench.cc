// Packing one file on threads: a stream of MIB MiB (512 by default) of text
// (/usr/share) and of programs (/usr/bin, /usr/lib) written through one
// handle of revaro_open at 1, 2, 4 and 8 threads, format 1 (native, 16 KiB
// blocks) and format 2 (native, zstd and lz4 at 64 KiB blocks), beside
// pigz -1 -p N, bgzip -l 1 -@ N and zstd -1 -TN of the same stream through a
// pipe in the same run (a peer missing from the machine is left out); then
// random 4 KiB overwrites of the packed text with a commit every 100, at 1
// and 4 threads. MB/s of content, the size on disk as a share of it, and
// whether the file is byte for byte the one packed without threads (cmp).
// Each figure is the faster of two passes. Usage: behind_bench [MIB].
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codec/codec_inputs.h"
#include "revaro/revaro.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// fastest() runs each case this many times. A single failed pass fails the whole case, so raising
// this also raises the chance of a "failed" row.
constexpr int PASSES = 2;
constexpr size_t PER_FILE_LIMIT = 4u << 20;
constexpr size_t WRITE_STEP = 1u << 20;
const int32_t THREADS[] = {1, 2, 4, 8};
constexpr int32_t OVERWRITE = 4096;
constexpr int OVERWRITES = 20000;
constexpr int COMMIT_EVERY = 100;

struct Packer {
  const char* name;
  bool format2;
  int32_t codec;
  int32_t block_size;
};
const Packer PACKERS[] = {
    {"f1 native", false, REVARO_CODEC_NATIVE, 16384},
    {"f2 native", true, REVARO_CODEC_NATIVE, 65536},
    {"f2 zstd", true, REVARO_CODEC_ZSTD, 65536},
    {"f2 lz4", true, REVARO_CODEC_LZ4, 65536},
};

// Peers: the command with %d for the threads.
const char* const PEERS[] = {"pigz -1 -p %d", "bgzip -l 1 -@ %d", "zstd -q -1 -T%d"};


// A default-built Result doubles as the failure value: the functions below return {} on an error,
// and callers test for seconds < 0.
struct Result {
  double seconds = -1;  // -1: not run
  int64_t bytes = 0;
};

// The library fills in its defaults first and the fields set here override them, so
// revaro_options_init has to stay ahead of the assignments.
REVARO_OPTIONS options_for(const Packer& p, int32_t threads, uint32_t flags) {
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = flags | (p.format2 ? REVARO_FLAG_FORMAT2 : 0);
  o.codec = p.codec;
  o.file_block_size = p.block_size;
  o.threads = threads;
  return o;
}

// The time runs from before the open until after the close, so work the library puts off until
// closing is counted. The file size is read after the clock has stopped.
Result pack_once(const Bytes& corpus, const std::string& path, const Packer& p,
                 int32_t threads) {
  const REVARO_OPTIONS o = options_for(p, threads, ZKW_FLAG_CREATE);
  const auto start = Clock::now();
  int16_t h = -1;
  if (revaro_open(&h, path.c_str(), &o) != ZKW_OK) return {};
  for (size_t at = 0; at < corpus.size(); at += WRITE_STEP) {
    // The last piece may be short: 2.5 MiB of corpus goes out as writes of 1, 1 and 0.5 MiB.
    const size_t n = std::min(WRITE_STEP, corpus.size() - at);
    if (revaro_write64(h, corpus.data() + at, n) != ZKW_OK) {
      ZKW_CLOSE(h);
      return {};
    }
  }
  if (ZKW_CLOSE(h) != ZKW_OK) return {};
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {seconds, static_cast<int64_t>(std::filesystem::file_size(path))};
}

// Random 4 KiB overwrites of the packed file at path, a commit every 100:
// their time (the bytes figure is the file's size after).
Result overwrite_once(const std::string& path, const Packer& p, int32_t threads,
                      size_t length) {
  const REVARO_OPTIONS o = options_for(p, threads, ZKW_FLAG_WRITE);
  // The fixed seed gives each run the same letters and positions whatever the thread count.
  // Without it the byte comparison with the file overwritten at 0 threads would mean nothing.
  std::mt19937_64 rng(7);
  std::vector<uint8_t> piece(OVERWRITE);
  const auto start = Clock::now();
  int16_t h = -1;
  if (revaro_open(&h, path.c_str(), &o) != ZKW_OK) return {};
  for (int i = 0; i < OVERWRITES; ++i) {
    for (size_t k = 0; k < piece.size(); ++k) piece[k] = static_cast<uint8_t>('a' + rng() % 7);
    // Needs length greater than OVERWRITE, as the difference is the modulus. Positions are not
    // aligned, so a write can straddle blocks: at 16000 it covers 16000 to 20095 and crosses the
    // 16384 boundary.
    const int64_t at = static_cast<int64_t>(rng() % (length - OVERWRITE));
    // The tests short-circuit in order: seek, write, then a flush after i = 99, 199 and so on.
    // That makes 200 commits for 20000 writes, the last one just before the close.
    if (revaro_seek64(h, at, ZKW_SEEK_SET, nullptr) != ZKW_OK ||
        revaro_write64(h, piece.data(), piece.size()) != ZKW_OK ||
        ((i + 1) % COMMIT_EVERY == 0 && ZKW_FLUSH(h) != ZKW_OK)) {
      ZKW_CLOSE(h);
      return {};
    }
  }
  if (ZKW_CLOSE(h) != ZKW_OK) return {};
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {seconds, static_cast<int64_t>(std::filesystem::file_size(path))};
}

// Cuts the peer's command at its first space, so "pigz -1 -p %d" is looked up as "pigz", and takes
// the shell's exit status as the answer.
bool have(const char* command) {
  const std::string line = std::string("command -v ") +
                           std::string(command, std::strcspn(command, " ")) +
                           " > /dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

// Runs the peer through the shell with wc counting its output, so nothing is written to disk. The
// count arrives only once wc has seen the end of the stream, so the time spans the whole
// compression. The file name stands in single quotes and must not contain one.
Result peer_once(const std::string& command, const std::string& file) {
  const std::string line = command + " -c < '" + file + "' | wc -c";
  const auto start = Clock::now();
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return {};
  long long bytes = -1;
  const int read = std::fscanf(pipe, "%lld", &bytes);
  // pclose comes first in the test so that the pipe is closed and the shell waited for even when
  // no number was read.
  if (pclose(pipe) != 0 || read != 1) return {};
  return {std::chrono::duration<double>(Clock::now() - start).count(), bytes};
}

// Returns the quicker pass whole, so the seconds and the bytes come from the same run.
template <typename Run>
Result fastest(Run run) {
  Result best;
  for (int pass = 0; pass < PASSES; ++pass) {
    const Result r = run();
    if (r.seconds < 0) return {};
    if (best.seconds < 0 || r.seconds < best.seconds) best = r;
  }
  return best;
}

// The form of std::equal with both ends given also compares lengths, so a file that is a prefix of
// the other does not match.
bool same_bytes(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary);
  std::ifstream fb(b, std::ios::binary);
  return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

// base is the one-thread time of the same packer: with base 8 s and a run of 2 s the row shows
// 4.00x. The early return keeps the -1 of a failed run out of the divisions.
void print_row(const char* corpus, const std::string& what, int32_t threads, const Result& r,
               size_t content, double base, const char* same) {
  if (r.seconds < 0) {
    std::printf("%-9s %-18s %3d  %8s\n", corpus, what.c_str(), threads, "failed");
    return;
  }
  const double mbs = static_cast<double>(content) / 1e6 / r.seconds;
  std::printf("%-9s %-18s %3d  %8.1f  %6.1f%%  %5.2fx  %s\n", corpus, what.c_str(), threads,
              mbs, 100.0 * static_cast<double>(r.bytes) / static_cast<double>(content),
              base > 0 ? base / r.seconds : 1.0, same);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("behind_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string stream = (dir / "stream").string();
  const struct {
    const char* name;
    std::vector<std::string> dirs;
  } corpora[] = {{"text", {"/usr/share"}}, {"programs", {"/usr/bin", "/usr/lib"}}};
  std::printf("%-9s %-18s %3s  %8s  %7s  %6s  %s\n", "corpus", "packer", "thr", "MB/s", "size",
              "vs 1", "same as 0 threads");
  for (const auto& c : corpora) {
    std::vector<std::filesystem::path> files;
    for (const std::string& dir : c.dirs) {
      const auto found = revaro::inputs::regular_files(dir, 1);
      files.insert(files.end(), found.begin(), found.end());
    }
    const Bytes corpus = revaro::inputs::joined_files(
        files, PER_FILE_LIMIT, mib << 20, {".gz", ".xz", ".zst", ".bz2"}, true);
    if (corpus.empty()) continue;
    for (const Packer& p : PACKERS) {
      // The reference packed at 0 threads is made anew for each packer, since format, codec and
      // block size shape the file.
      const std::string alone = (dir / "alone.rvr").string();
      pack_once(corpus, alone, p, 0);
      double base = -1;
      // THREADS must start with 1: that run sets base, which the later rows divide by.
      for (const int32_t threads : THREADS) {
        const std::string path = (dir / "packed.rvr").string();
        const Result r = fastest([&] { return pack_once(corpus, path, p, threads); });
        if (threads == 1) base = r.seconds;
        print_row(c.name, p.name, threads, r, corpus.size(), base,
                  same_bytes(alone, path) ? "same" : "DIFFERENT");
      }
    }
    {
      // The inner block closes the stream, flushing it to disk before the peers read it.
      std::ofstream out(stream, std::ios::binary);
      out.write(reinterpret_cast<const char*>(corpus.data()),
                static_cast<std::streamsize>(corpus.size()));
    }
    for (const char* peer : PEERS) {
      if (!have(peer)) continue;
      double base = -1;
      for (const int32_t threads : THREADS) {
        char command[64];
        // The peer string is itself the format, so each entry of PEERS needs exactly one %d.
        std::snprintf(command, sizeof command, peer, threads);
        const Result r = fastest([&] { return peer_once(command, stream); });
        if (threads == 1) base = r.seconds;
        print_row(c.name, command, threads, r, corpus.size(), base, "-");
      }
    }
    // The overwrite runs use the text corpus alone. The std::string makes this a comparison of
    // characters, not of pointers.
    if (std::string(c.name) != "text") continue;
    // Overwrites: each run starts from the same packed file.
    for (const Packer& p : PACKERS) {
      const std::string start = (dir / "start.rvr").string();
      pack_once(corpus, start, p, 0);
      const std::string alone = (dir / "over0.rvr").string();
      std::filesystem::copy_file(start, alone, std::filesystem::copy_options::overwrite_existing);
      overwrite_once(alone, p, 0, corpus.size());
      double base = -1;
      for (const int32_t threads : {1, 4}) {
        const std::string path = (dir / "over.rvr").string();
        // Each pass gets a fresh copy, because a second round over an already changed file would
        // no longer match the reference. The copy is made before overwrite_once starts its clock,
        // so it is not timed.
        const Result r = fastest([&] {
          std::filesystem::copy_file(start, path,
                                     std::filesystem::copy_options::overwrite_existing);
          return overwrite_once(path, p, threads, corpus.size());
        });
        if (threads == 1) base = r.seconds;
        const double ops = OVERWRITES / r.seconds;
        std::printf("%-9s %-18s %3d  %8.0f writes/s  %5.2fx  %s\n", "overwrite", p.name,
                    threads, ops, base / r.seconds,
                    same_bytes(alone, path) ? "same" : "DIFFERENT");
        std::fflush(stdout);
      }
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
