// What commits cost: writing compressed and plain files through the
// exported functions on real files (system headers), beside the codec's own
// compression of the same blocks, with and without ZKW_FLAG_DURABLE. The
// same source builds against an older library, so runs of both can be put
// side by side.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_inputs.h"
#include "revaro/revaro.h"

#ifndef ZKW_FLAG_DURABLE
#define ZKW_FLAG_DURABLE 8  // ignored by a library without it
#endif

namespace {

constexpr size_t CORPUS_BYTES = 16u << 20;
constexpr size_t PER_FILE_LIMIT = 256u << 10;
constexpr int32_t CALL_BYTES = 65536 - 4096;  // whole pages, within ZKW_MAX_TRANSFER
constexpr int32_t PAGE = 4096;
constexpr int16_t CACHE_KB = 256;

const std::string& corpus() {
  static const std::string bytes = [] {
    std::string all;
    for (const auto& p : revaro::inputs::regular_files("/usr/include", 0)) {
      if (all.size() >= CORPUS_BYTES) break;
      std::ifstream f(p, std::ios::binary);
      std::string data(PER_FILE_LIMIT, '\0');
      f.read(data.data(), static_cast<std::streamsize>(data.size()));
      data.resize(static_cast<size_t>(f.gcount()));
      all += data;
    }
    all.resize(std::min(all.size(), CORPUS_BYTES) / PAGE * PAGE);
    return all;
  }();
  return bytes;
}

std::string scratch(const char* name) {
  const char* dir = std::getenv("REVARO_BENCH_DIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/revaro-crash-bench-" +
         std::to_string(getpid()) + "-" + name;
}

bool write_all(int16_t h, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size(); at += CALL_BYTES) {
    const auto n = static_cast<int32_t>(std::min<size_t>(CALL_BYTES, bytes.size() - at));
    int32_t done = 0;
    if (ZKW_WRITE(h, bytes.data() + at, n, &done) != ZKW_OK || done != n) return false;
  }
  return true;
}

int16_t open_or_fail(benchmark::State& state, const std::string& path, int16_t flags,
                     int16_t compression, int16_t block) {
  int16_t h = -1;
  if (ZKW_OPEN(&h, path.c_str(), flags, compression, CACHE_KB, block) != ZKW_OK) {
    state.SkipWithError("open failed");
    return -1;
  }
  return h;
}

// The codec alone over the blocks a compressed file of block size would
// store.
void BM_CodecCompress(benchmark::State& state) {
  const auto block = static_cast<size_t>(state.range(0));
  const std::string& data = corpus();
  std::vector<uint8_t> out(block + 2048);
  for (auto _ : state) {
    size_t total = 0;
    for (size_t at = 0; at + block <= data.size(); at += block) {
      total += static_cast<uint16_t>(revaro::block_compress(
          out.data(), data.data() + at, static_cast<uint16_t>(block),
          static_cast<uint16_t>(out.size())));
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_CodecCompress)->Arg(4096)->Arg(16384)->UseRealTime()->Unit(benchmark::kMillisecond);

// A new file written whole in 64 KiB calls and closed: args block size,
// compressed (1) or plain (0), durable (1) or not.
void BM_SequentialWrite(benchmark::State& state) {
  const auto block = static_cast<int16_t>(state.range(0));
  const int16_t compression = state.range(1) != 0 ? ZKW_COMPRESSED : ZKW_PLAIN;
  const int16_t flags =
      static_cast<int16_t>(ZKW_FLAG_CREATE | (state.range(2) != 0 ? ZKW_FLAG_DURABLE : 0));
  const std::string path = scratch("seq");
  for (auto _ : state) {
    const int16_t h = open_or_fail(state, path, flags, compression, block);
    if (h < 0) break;
    if (!write_all(h, corpus()) || ZKW_CLOSE(h) != ZKW_OK) {
      state.SkipWithError("write failed");
      break;
    }
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().size()));
}
BENCHMARK(BM_SequentialWrite)
    ->ArgsProduct({{4096, 16384}, {1}, {0, 1}})
    ->ArgsProduct({{4096}, {0}, {0, 1}})
    ->UseRealTime()->Unit(benchmark::kMillisecond);

// 4 KiB overwrites at random page-aligned places of an existing file, a
// flush after every args(3) writes: args block size, compressed, durable,
// writes per flush.
void BM_RandomOverwrite(benchmark::State& state) {
  const auto block = static_cast<int16_t>(state.range(0));
  const int16_t compression = state.range(1) != 0 ? ZKW_COMPRESSED : ZKW_PLAIN;
  const int16_t flags =
      static_cast<int16_t>(ZKW_FLAG_WRITE | (state.range(2) != 0 ? ZKW_FLAG_DURABLE : 0));
  const int64_t per_flush = state.range(3);
  const std::string path = scratch("rand");
  const std::string& data = corpus();
  {
    const int16_t h = open_or_fail(state, path, ZKW_FLAG_CREATE, compression, block);
    if (h < 0 || !write_all(h, data) || ZKW_CLOSE(h) != ZKW_OK) {
      state.SkipWithError("set-up failed");
      return;
    }
  }
  const int16_t h = open_or_fail(state, path, flags, compression, block);
  if (h < 0) return;
  std::mt19937 rng(1);
  const auto pages = static_cast<uint32_t>(data.size() / PAGE);
  int64_t writes = 0;
  for (auto _ : state) {
    const uint32_t page = rng() % pages;
    const uint32_t from = rng() % pages;
    int32_t done = 0;
    ZKW_SEEK(h, static_cast<int32_t>(page) * PAGE, ZKW_SEEK_SET, nullptr);
    if (ZKW_WRITE(h, data.data() + static_cast<size_t>(from) * PAGE, PAGE, &done) != ZKW_OK) {
      state.SkipWithError("write failed");
      break;
    }
    if (++writes % per_flush == 0 && ZKW_FLUSH(h) != ZKW_OK) {
      state.SkipWithError("flush failed");
      break;
    }
  }
  ZKW_CLOSE(h);
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomOverwrite)
    ->ArgsProduct({{4096}, {1, 0}, {0, 1}, {100, 1}})
    ->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
