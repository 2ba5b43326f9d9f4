// The cost of an exported call's lock: a 1-byte read of a cached block
// through ZKW_READ (argument checks, the process-wide lock) beside the same
// read through the cache alone, on one thread and on several threads that
// each read a file of their own.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/device.h"
#include "cache/lru.h"
#include "revaro/revaro.h"

namespace {

using namespace revaro;

constexpr int32_t FILE_BYTES = 4096;
constexpr int16_t BLOCK_SIZE = 4096;
constexpr int16_t CACHE_KB = 16;

// A directory of small plain files, one for each thread, made once and
// removed at exit.
class BenchFiles {
 public:
  BenchFiles() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "revaro-bench-XXXXXX")
            .string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    const std::string bytes(FILE_BYTES, 'x');
    for (int i = 0; i < MAX_THREADS; ++i) {
      FILE* f = std::fopen(path(i).c_str(), "wb");
      if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) !=
                              bytes.size()) {
        std::abort();
      }
      std::fclose(f);
    }
  }
  ~BenchFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string path(int i) const { return dir_ + "/f" + std::to_string(i); }

  static constexpr int MAX_THREADS = 8;

 private:
  std::string dir_;
};

const BenchFiles& bench_files() {
  static const BenchFiles files;
  return files;
}

// Exported calls: open, then 1-byte reads at position 0 of the cached block.
void BM_ExportedRead1(benchmark::State& state) {
  int16_t h = -1;
  if (ZKW_OPEN(&h, bench_files().path(state.thread_index()).c_str(), 0, 0,
               CACHE_KB, BLOCK_SIZE) != ZKW_OK) {
    state.SkipWithError("open failed");
    return;
  }
  char byte = 0;
  int32_t done = 0;
  for (auto _ : state) {
    ZKW_SEEK(h, 0, ZKW_SEEK_SET, nullptr);
    ZKW_READ(h, &byte, 1, &done);
    benchmark::DoNotOptimize(byte);
  }
  ZKW_CLOSE(h);
  state.SetItemsProcessed(state.iterations());
}

// The same through the cache's own functions, which take no lock (one
// thread only: the cache is not safe to share).
void BM_CacheRead1(benchmark::State& state) {
  lru_configure(BLOCK_SIZE, CACHE_KB, &PLAIN_DEVICE);
  const int16_t h = lru_open(bench_files().path(0).c_str(), MODE_OPEN_READ, 0);
  if (h < 0) {
    state.SkipWithError("open failed");
    return;
  }
  char byte = 0;
  for (auto _ : state) {
    lru_set_position(h, 0);
    lru_read(h, &byte, 1);
    benchmark::DoNotOptimize(byte);
  }
  lru_close(h);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CacheRead1);
BENCHMARK(BM_ExportedRead1)->ThreadRange(1, BenchFiles::MAX_THREADS)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
