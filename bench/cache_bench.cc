// Sequential reads and writes of a 64 MB file through the block cache over
// the plain device (block size 4096, cache 256 KB) against plain read(2) and
// write(2) of the same file, at 4096-byte and at 100-byte calls; and the hit
// path, repeated 1-byte reads inside one cached block.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/device.h"
#include "cache/lru.h"

namespace {

using namespace revaro;

// A whole number of 4096-byte calls (16384) but not of 100-byte calls: 671088 full ones leave 64
// bytes over, so the loops must cope with a short last call.
constexpr int64_t FILE_BYTES = 64 << 20;
constexpr uint16_t BLOCK_SIZE = 4096;
// The file is 256 times this size, so a sequential pass keeps moving on to blocks the cache does
// not yet hold.
constexpr uint16_t CACHE_KB = 256;

// A 64 MB file of varied bytes in a fresh directory, made once and removed
// at exit.
class BenchFile {
 public:
  BenchFile() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "revaro-bench-XXXXXX")
            .string();
    // mkdtemp replaces the X's in place, which is why the pattern is a mutable string and is
    // copied to dir_ only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    path_ = dir_ + "/data";
    std::vector<uint8_t> chunk(1 << 20);
    // The product's low byte repeats every 256 bytes; the shifted term adds 1 every 512, so byte 0
    // is 0 and byte 512 is 1.
    for (size_t i = 0; i < chunk.size(); ++i)
      chunk[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    const int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0) std::abort();
    for (int64_t done = 0; done < FILE_BYTES; done += chunk.size()) {
      if (::write(fd, chunk.data(), chunk.size()) !=
          static_cast<ssize_t>(chunk.size()))
        std::abort();
    }
    ::close(fd);
  }
  ~BenchFile() {
    // The error_code overload reports a failed removal instead of throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const char* path() const { return path_.c_str(); }

 private:
  std::string dir_;
  std::string path_;
};

const BenchFile& bench_file() {
  // Built on the first call and destroyed at normal exit, so all benchmarks share one file.
  static BenchFile file;
  return file;
}

int16_t open_cache(uint16_t mode) {
  // The settings go in before the open that is to use them, and again for each handle.
  lru_configure(BLOCK_SIZE, CACHE_KB, &PLAIN_DEVICE);
  return lru_open(bench_file().path(), mode, 0);
}

void finish(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * FILE_BYTES);
}

void BM_PlainRead(benchmark::State& state) {
  const auto call = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> buffer(call);
  const int fd = ::open(bench_file().path(), O_RDONLY);
  for (auto _ : state) {
    ::lseek(fd, 0, SEEK_SET);
    int64_t total = 0;
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), call)) > 0) total += n;
    // read ends the loop with 0 at the end of the file and -1 on an error; the total tells them
    // apart.
    if (total != FILE_BYTES) state.SkipWithError("short file");
    benchmark::DoNotOptimize(buffer.data());
  }
  ::close(fd);
  finish(state);
}

void BM_CacheRead(benchmark::State& state) {
  const auto call = static_cast<uint16_t>(state.range(0));
  std::vector<uint8_t> buffer(call);
  for (auto _ : state) {
    const int16_t h = open_cache(MODE_OPEN_READ);
    int64_t total = 0;
    uint16_t n;
    // The result is unsigned, so 0xFFFF would pass the > 0 test and be added to the total; it
    // needs its own check.
    while ((n = lru_read(h, buffer.data(), call)) > 0 && n != 0xFFFF)
      total += n;
    if (total != FILE_BYTES) state.SkipWithError("short file");
    benchmark::DoNotOptimize(buffer.data());
    lru_close(h);
  }
  finish(state);
}

void BM_PlainWrite(benchmark::State& state) {
  const auto call = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> buffer(call, 0x3C);
  // Without O_TRUNC the file is overwritten in place and keeps its length, which the read
  // benchmarks check. Its bytes become 0x3C, but they compare no content.
  const int fd = ::open(bench_file().path(), O_WRONLY);
  for (auto _ : state) {
    ::lseek(fd, 0, SEEK_SET);
    for (int64_t done = 0; done < FILE_BYTES;) {
      const size_t n = static_cast<size_t>(
          std::min<int64_t>(static_cast<int64_t>(call), FILE_BYTES - done));
      if (::write(fd, buffer.data(), n) != static_cast<ssize_t>(n)) {
        state.SkipWithError("write failed");
        break;
      }
      done += static_cast<int64_t>(n);
    }
  }
  ::close(fd);
  finish(state);
}

// The cache's write includes the close, which writes the last blocks back.
void BM_CacheWrite(benchmark::State& state) {
  const auto call = static_cast<uint16_t>(state.range(0));
  std::vector<uint8_t> buffer(call, 0x3C);
  for (auto _ : state) {
    const int16_t h = open_cache(MODE_OPEN_WRITE);
    for (int64_t done = 0; done < FILE_BYTES;) {
      // With 100-byte calls the last one is cut to 64 bytes, so the file does not grow.
      const auto n = static_cast<uint16_t>(
          std::min<int64_t>(call, FILE_BYTES - done));
      if (lru_write(h, buffer.data(), n) != n) {
        state.SkipWithError("write failed");
        break;
      }
      done += n;
    }
    if (lru_close(h) != 0) state.SkipWithError("close failed");
  }
  finish(state);
}

void BM_CacheHitRead1(benchmark::State& state) {
  const int16_t h = open_cache(MODE_OPEN_READ);
  uint8_t byte = 0;
  // Loads the first block before timing starts.
  lru_read(h, &byte, 1);
  int32_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(lru_read(h, &byte, 1));
    // Going back to 0 after 4096 reads stops the position from walking on through the file, at the
    // cost of one extra call per 4096 iterations.
    if (++at == BLOCK_SIZE) {
      at = 0;
      lru_set_position(h, 0);
    }
  }
  lru_close(h);
}

BENCHMARK(BM_PlainRead)->Arg(4096)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheRead)->Arg(4096)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWrite)->Arg(4096)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheWrite)->Arg(4096)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheHitRead1);

}  // namespace

BENCHMARK_MAIN();
