// Reading ahead on threads against none, in one run, page cache warm, best
// of three: per file block size and thread count, sequential reads of
// 64 KiB calls (MB/s), random 4 KiB reads (reads/s), and the CPU seconds
// (every thread of the process, from getrusage) per GB read. The corpus is
// 64 MiB of the system's headers, repeated when they hold less.
//
//   read_ahead_bench [DIR [BLOCK [THREADS]]]
//
// DIR is a scratch directory (the default is the system's); BLOCK and
// THREADS keep to the one block size, resp. thread count, given.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "revaro/revaro.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t CORPUS_BYTES = 64u << 20;
constexpr int32_t CALL_BYTES = 65534;
constexpr int32_t RANDOM_BYTES = 4096;
constexpr int RANDOM_READS = 20000;
constexpr int RUNS = 3;
constexpr int32_t BLOCK_SIZES[] = {4096, 16384, 32768, 64512};
constexpr int32_t THREADS[] = {0, 1, 2, 4};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "read_ahead_bench: %s\n", what.c_str());
  std::exit(1);
}

std::string corpus() {
  std::string bytes;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           "/usr/include", fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator() && bytes.size() < CORPUS_BYTES;
       it.increment(ec)) {
    if (ec || it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    bytes.append(std::istreambuf_iterator<char>(in), {});
  }
  if (bytes.empty()) die("no headers under /usr/include");
  const size_t have = std::min(bytes.size(), CORPUS_BYTES);
  bytes.resize(CORPUS_BYTES);
  for (size_t i = have; i < CORPUS_BYTES; ++i) bytes[i] = bytes[i % have];
  return bytes;
}

REVARO_OPTIONS options(int32_t block, int32_t threads, uint32_t flags) {
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = flags;
  o.file_block_size = block;
  o.threads = threads;
  return o;
}

int16_t open_file(const std::string& path, const REVARO_OPTIONS& o) {
  int16_t h = -1;
  if (revaro_open(&h, path.c_str(), &o) != ZKW_OK) die("cannot open " + path);
  return h;
}

void make_file(const std::string& path, const std::string& bytes,
               int32_t block) {
  const int16_t h = open_file(path, options(block, 0, ZKW_FLAG_CREATE));
  for (size_t done = 0; done < bytes.size();) {
    const auto put = static_cast<int32_t>(
        std::min<size_t>(bytes.size() - done, CALL_BYTES));
    int32_t moved = 0;
    if (ZKW_WRITE(h, bytes.data() + done, put, &moved) != ZKW_OK ||
        moved != put) {
      die("write failed");
    }
    done += static_cast<size_t>(put);
  }
  if (ZKW_CLOSE(h) != ZKW_OK) die("close failed");
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
  double seconds;
  double cpu;
};

// Opens the file with threads, does the job on the handle, closes it: the
// wall and CPU seconds of the best of RUNS (the one of least wall time).
template <typename Job>
Run best(const std::string& path, int32_t threads, Job job) {
  Run best_run{1e30, 0};
  for (int r = 0; r < RUNS; ++r) {
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    const int16_t h = open_file(path, options(0, threads, 0));
    job(h);
    if (ZKW_CLOSE(h) != ZKW_OK) die("close failed");
    const std::chrono::duration<double> wall =
        std::chrono::steady_clock::now() - t0;
    if (wall.count() < best_run.seconds) {
      best_run = Run{wall.count(), cpu_seconds() - cpu0};
    }
  }
  return best_run;
}

void read_all(int16_t h) {
  std::vector<char> buffer(CALL_BYTES);
  size_t total = 0;
  for (;;) {
    int32_t got = 0;
    if (ZKW_READ(h, buffer.data(), CALL_BYTES, &got) != ZKW_OK) {
      die("read failed");
    }
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  if (total != CORPUS_BYTES) die("short sequential read");
}

void read_random(int16_t h, const std::vector<int32_t>& at) {
  std::vector<char> buffer(RANDOM_BYTES);
  for (const int32_t a : at) {
    int32_t p = 0;
    int32_t got = 0;
    if (ZKW_SEEK(h, a, ZKW_SEEK_SET, &p) != ZKW_OK ||
        ZKW_READ(h, buffer.data(), RANDOM_BYTES, &got) != ZKW_OK ||
        got != RANDOM_BYTES) {
      die("random read failed");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const std::string path = (dir / "read_ahead_bench.rv").string();
  const std::string bytes = corpus();
  std::mt19937 rng(42);
  std::vector<int32_t> at(RANDOM_READS);
  for (int32_t& a : at) {
    a = static_cast<int32_t>(rng() % (CORPUS_BYTES - RANDOM_BYTES));
  }
  const int32_t only_block = argc > 2 ? std::atoi(argv[2]) : 0;
  const int32_t only_threads = argc > 3 ? std::atoi(argv[3]) : -1;
  const double gb = static_cast<double>(CORPUS_BYTES) / 1e9;
  std::printf("%6s %7s %9s %6s %8s %9s %6s %8s\n", "block", "threads",
              "seq MB/s", "x", "CPU s/GB", "random/s", "x", "CPU s/GB");
  for (const int32_t block : BLOCK_SIZES) {
    if (only_block != 0 && block != only_block) continue;
    make_file(path, bytes, block);
    best(path, 0, read_all);  // the file into the page cache
    double seq0 = 0;
    double random0 = 0;
    for (const int32_t threads : THREADS) {
      if (only_threads >= 0 && threads != only_threads && threads != 0) {
        continue;
      }
      const Run seq = best(path, threads, read_all);
      const Run random = best(path, threads, [&](int16_t h) {
        read_random(h, at);
      });
      const double seq_rate = gb * 1e3 / seq.seconds;
      const double random_rate = RANDOM_READS / random.seconds;
      if (threads == 0) {
        seq0 = seq_rate;
        random0 = random_rate;
      }
      const double random_gb = RANDOM_READS * double{RANDOM_BYTES} / 1e9;
      std::printf("%6d %7d %9.0f %6.2f %8.2f %9.0f %6.2f %8.2f\n", block,
                  threads, seq_rate, seq_rate / seq0, seq.cpu / gb,
                  random_rate, random_rate / random0,
                  random.cpu / random_gb);
      std::fflush(stdout);
    }
  }
  fs::remove(path);
  return 0;
}
