// Transfers of a plain file through the 64-bit calls beside the 32-bit
// ones: a 64 MiB file read and written whole (new bytes, then a commit) in
// 65,534-byte ZKW_READ and ZKW_WRITE steps and in revaro_read64 and
// revaro_write64 steps of 65,534 bytes and 1 MiB;
// and random 4 KiB reads of a sparse 6 GiB file below 2 GiB and past 4 GiB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "revaro/revaro.h"

namespace {

constexpr int64_t FILE_BYTES = 64 << 20;
constexpr int64_t SPARSE_BYTES = int64_t{6} << 30;
constexpr size_t WIDE_STEP = 1 << 20;
constexpr int32_t NARROW_STEP = ZKW_MAX_TRANSFER;

// A directory with a 64 MiB file and a sparse 6 GiB one, made once and
// removed at exit.
class BenchFiles {
 public:
  BenchFiles() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "revaro-wide-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    const std::vector<char> bytes(FILE_BYTES, 'x');
    int fd = ::open(dense().c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != FILE_BYTES) std::abort();
    ::close(fd);
    fd = ::open(sparse().c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, SPARSE_BYTES) != 0) std::abort();
    ::close(fd);
  }
  ~BenchFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string dense() const { return dir_ + "/dense"; }
  std::string sparse() const { return dir_ + "/sparse"; }

 private:
  std::string dir_;
};

const BenchFiles& files() {
  static const BenchFiles made;
  return made;
}

int16_t open_plain(const std::string& path, int16_t flags) {
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = static_cast<uint32_t>(flags);
  int16_t h = -1;
  if (revaro_open(&h, path.c_str(), &o) != ZKW_OK) std::abort();
  return h;
}

void BM_ReadWhole32(benchmark::State& state) {
  const int16_t h = open_plain(files().dense(), 0);
  std::vector<char> buffer(NARROW_STEP);
  for (auto _ : state) {
    ZKW_SEEK(h, 0, ZKW_SEEK_SET, nullptr);
    int32_t done = 0;
    do {
      ZKW_READ(h, buffer.data(), NARROW_STEP, &done);
    } while (done == NARROW_STEP);
  }
  state.SetBytesProcessed(state.iterations() * FILE_BYTES);
  ZKW_CLOSE(h);
}
BENCHMARK(BM_ReadWhole32)->Unit(benchmark::kMillisecond);

void BM_ReadWhole64(benchmark::State& state) {
  const int16_t h = open_plain(files().dense(), 0);
  std::vector<char> buffer(WIDE_STEP);
  for (auto _ : state) {
    revaro_seek64(h, 0, ZKW_SEEK_SET, nullptr);
    size_t done = 0;
    do {
      revaro_read64(h, buffer.data(), WIDE_STEP, &done);
    } while (done == WIDE_STEP);
  }
  state.SetBytesProcessed(state.iterations() * FILE_BYTES);
  ZKW_CLOSE(h);
}
BENCHMARK(BM_ReadWhole64)->Unit(benchmark::kMillisecond);

void BM_WriteWhole32(benchmark::State& state) {
  const int16_t h = open_plain(files().dense(), ZKW_FLAG_WRITE);
  std::vector<char> buffer(NARROW_STEP);
  char fill = 'a';
  for (auto _ : state) {
    // New bytes each time: the cache skips writing bytes already there.
    std::fill(buffer.begin(), buffer.end(), ++fill);
    ZKW_SEEK(h, 0, ZKW_SEEK_SET, nullptr);
    int32_t done = 0;
    for (int64_t at = 0; at + NARROW_STEP <= FILE_BYTES; at += NARROW_STEP) {
      ZKW_WRITE(h, buffer.data(), NARROW_STEP, &done);
    }
    ZKW_FLUSH(h);
  }
  state.SetBytesProcessed(state.iterations() * (FILE_BYTES / NARROW_STEP) * NARROW_STEP);
  ZKW_CLOSE(h);
}
BENCHMARK(BM_WriteWhole32)->Unit(benchmark::kMillisecond);

// In steps of the argument's bytes.
void BM_WriteWhole64(benchmark::State& state) {
  const int16_t h = open_plain(files().dense(), ZKW_FLAG_WRITE);
  const auto step = static_cast<size_t>(state.range(0));
  std::vector<char> buffer(step);
  char fill = 'a';
  for (auto _ : state) {
    std::fill(buffer.begin(), buffer.end(), ++fill);
    revaro_seek64(h, 0, ZKW_SEEK_SET, nullptr);
    for (int64_t at = 0; at + static_cast<int64_t>(step) <= FILE_BYTES;
         at += static_cast<int64_t>(step)) {
      revaro_write64(h, buffer.data(), step);
    }
    ZKW_FLUSH(h);
  }
  state.SetBytesProcessed(state.iterations() * (FILE_BYTES / static_cast<int64_t>(step)) *
                          static_cast<int64_t>(step));
  ZKW_CLOSE(h);
}
BENCHMARK(BM_WriteWhole64)->Arg(NARROW_STEP)->Arg(WIDE_STEP)->Unit(benchmark::kMillisecond);

// Random 4 KiB reads in the first 2 GiB (arg 0) or past 4 GiB (arg 1).
void BM_SparseRandomRead4K(benchmark::State& state) {
  const int16_t h = open_plain(files().sparse(), 0);
  const int64_t base = state.range(0) == 0 ? 0 : int64_t{4} << 30;
  std::mt19937_64 rng(7);
  char buffer[4096];
  for (auto _ : state) {
    const int64_t at = base + static_cast<int64_t>(rng() % ((int64_t{2} << 30) - 4096));
    revaro_seek64(h, at, ZKW_SEEK_SET, nullptr);
    size_t done = 0;
    revaro_read64(h, buffer, sizeof buffer, &done);
    benchmark::DoNotOptimize(buffer);
  }
  ZKW_CLOSE(h);
}
BENCHMARK(BM_SparseRandomRead4K)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
