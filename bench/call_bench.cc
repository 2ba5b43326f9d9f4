// The cost of an exported call's locks: a 1-byte read of a cached block
// through ZKW_READ (argument checks, the locks) beside the same read through
// the cache alone, on one thread and on several threads that each read a
// file of their own; and how threads scale on compressed files: random 4 KiB
// reads and 4 KiB overwrites (a commit every 100) on 1, 4 and 8 threads with
// a file each, and 1 or 4 threads reading one file through handles of their
// own.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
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

// Compressed files of text-like bytes for the scaling runs: one per thread
// and one that several threads read, made once through the library.
constexpr int32_t BIG_BYTES = 4 << 20;
constexpr int16_t BIG_BLOCK = 4096;
constexpr int16_t BIG_CACHE_KB = 64;  // far less than a file: reads expand
constexpr int32_t PAGE = 4096;
constexpr int COMMIT_EVERY = 100;

class CompressedFiles {
 public:
  CompressedFiles() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "revaro-bench-XXXXXX")
            .string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    static const char* const WORDS[] = {"block ", "cache ", "the ", "of ",
                                        "record ", "file\n", "write ", "42 ",
                                        "compressed ", "and "};
    std::mt19937 random(1);
    std::string bytes;
    while (bytes.size() < static_cast<size_t>(BIG_BYTES)) {
      bytes += WORDS[random() % 10];
    }
    bytes.resize(BIG_BYTES);
    for (int i = 0; i <= BenchFiles::MAX_THREADS; ++i) {
      int16_t h = -1;
      if (ZKW_OPEN(&h, path(i).c_str(), ZKW_FLAG_CREATE, ZKW_COMPRESSED,
                   BIG_CACHE_KB, BIG_BLOCK) != ZKW_OK) {
        std::abort();
      }
      for (int32_t at = 0; at < BIG_BYTES; at += PAGE) {
        int32_t done = 0;
        if (ZKW_WRITE(h, bytes.data() + at, PAGE, &done) != ZKW_OK) std::abort();
      }
      if (ZKW_CLOSE(h) != ZKW_OK) std::abort();
    }
  }
  ~CompressedFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // File i of a thread; the one read by several is number MAX_THREADS.
  std::string path(int i) const { return dir_ + "/c" + std::to_string(i); }

 private:
  std::string dir_;
};

const CompressedFiles& compressed_files() {
  static const CompressedFiles files;
  return files;
}

// Random 4 KiB reads of file, at page boundaries, through a handle of the
// thread's own.
void random_reads(benchmark::State& state, const std::string& file) {
  int16_t h = -1;
  if (ZKW_OPEN(&h, file.c_str(), 0, 0, BIG_CACHE_KB, BIG_BLOCK) != ZKW_OK) {
    state.SkipWithError("open failed");
    return;
  }
  std::mt19937 random(static_cast<uint32_t>(state.thread_index()) + 1);
  char page[PAGE];
  int32_t done = 0;
  for (auto _ : state) {
    const int32_t at = static_cast<int32_t>(random() % (BIG_BYTES / PAGE)) * PAGE;
    ZKW_SEEK(h, at, ZKW_SEEK_SET, nullptr);
    if (ZKW_READ(h, page, PAGE, &done) != ZKW_OK || done != PAGE) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(page);
  }
  ZKW_CLOSE(h);
  state.SetItemsProcessed(state.iterations());
}

void BM_RandomRead4K(benchmark::State& state) {
  random_reads(state, compressed_files().path(state.thread_index()));
}

void BM_RandomRead4KOneFile(benchmark::State& state) {
  random_reads(state, compressed_files().path(BenchFiles::MAX_THREADS));
}

// Random 4 KiB overwrites of the thread's own file, committed every 100.
void BM_Overwrite4K(benchmark::State& state) {
  int16_t h = -1;
  if (ZKW_OPEN(&h, compressed_files().path(state.thread_index()).c_str(),
               ZKW_FLAG_WRITE, 0, BIG_CACHE_KB, BIG_BLOCK) != ZKW_OK) {
    state.SkipWithError("open failed");
    return;
  }
  std::mt19937 random(static_cast<uint32_t>(state.thread_index()) + 1);
  std::string page(PAGE, 'w');
  int32_t done = 0;
  int writes = 0;
  for (auto _ : state) {
    const int32_t at = static_cast<int32_t>(random() % (BIG_BYTES / PAGE)) * PAGE;
    page[static_cast<size_t>(writes) % PAGE] = static_cast<char>('a' + writes % 26);
    ZKW_SEEK(h, at, ZKW_SEEK_SET, nullptr);
    if (ZKW_WRITE(h, page.data(), PAGE, &done) != ZKW_OK) {
      state.SkipWithError("write failed");
      break;
    }
    if (++writes % COMMIT_EVERY == 0 && ZKW_FLUSH(h) != ZKW_OK) {
      state.SkipWithError("commit failed");
      break;
    }
  }
  ZKW_CLOSE(h);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CacheRead1);
BENCHMARK(BM_ExportedRead1)->ThreadRange(1, BenchFiles::MAX_THREADS)->UseRealTime();
BENCHMARK(BM_RandomRead4K)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_Overwrite4K)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_RandomRead4KOneFile)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
