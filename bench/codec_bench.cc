// The block codecs side by side, in one run on the same inputs: for each
// codec and level, compress and decompress MB/s (of uncompressed bytes) and
// the ratio, on text (/usr/share/doc), programs (/usr/bin) and an SQLite
// database made with sqlite3, cut into independent blocks of 4, 16 and 64
// KiB and 1 MiB, without a dictionary and with one trained from the same
// corpus's blocks. A block no codec form makes shorter is kept raw (counted
// at its size and copied back), as the compressed layer does.
//
// Each figure is the fastest of repeated passes over the whole corpus (at
// least BENCH_PASS_SECONDS of passes), the one least disturbed by other load.
// Usage: codec_bench [CORPUS_MIB]; the table goes to standard output.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/block_codec.h"
#include "codec/codec_inputs.h"

namespace {

using revaro::BC_DICT;
using revaro::BC_WORK;
using revaro::BLOCK_CODEC;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr double BENCH_PASS_SECONDS = 0.15;
constexpr uint32_t DICT_CAPACITY = 64u << 10;
constexpr uint32_t SAMPLE_LIMIT = 64u << 10;
constexpr size_t PER_FILE_LIMIT = 256u << 10;
const uint32_t BLOCK_SIZES[] = {4u << 10, 16u << 10, 64u << 10, 1u << 20};

struct Levels {
  const char* codec;
  std::vector<int16_t> levels;
};
const Levels LEVELS[] = {
    {"native", {0}},
    {"zstd", {-7, -3, -1, 1, 3, 6, 9, 12, 15, 19}},
    {"lz4", {-15, -7, -3, -1, 0, 3, 6, 9, 12}},
};



struct Corpus {
  const char* name;
  Bytes data;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// MB/s of the fastest of the passes of pass() over bytes.
template <typename Pass>
double best_rate(size_t bytes, Pass pass) {
  double best = 0;
  const Clock::time_point all = Clock::now();
  do {
    const Clock::time_point start = Clock::now();
    pass();
    const double took = seconds_since(start);
    if (took > 0) best = std::max(best, static_cast<double>(bytes) / took / 1e6);
  } while (seconds_since(all) < BENCH_PASS_SECONDS);
  return best;
}

struct Row {
  double compress = 0;
  double decompress = 0;
  double ratio = 0;
  bool ok = false;
};

// The corpus in blocks of block bytes (the last one whole: the corpus is
// cut to whole blocks) through codec at level, with dict (null: none).
Row measure(const BLOCK_CODEC& codec, int16_t level, const BC_DICT* dict, const Bytes& data,
            uint32_t block, BC_WORK* work) {
  const size_t count = data.size() / block;
  std::vector<Bytes> packed(count, Bytes(codec.bound(block)));
  std::vector<uint32_t> sizes(count, 0);
  Row row;
  bool failed = false;
  row.compress = best_rate(count * block, [&] {
    for (size_t i = 0; i < count; ++i) {
      uint32_t size = 0;
      const int16_t r = codec.compress(data.data() + i * block, block, packed[i].data(), level,
                                       dict, work, &size);
      if (r == revaro::BC_NOT_SHORTER) size = block;
      else if (r != revaro::BC_OK) failed = true;
      sizes[i] = size;
    }
    benchmark::ClobberMemory();
  });
  if (failed) return row;
  size_t stored = 0;
  for (const uint32_t size : sizes) stored += size;
  row.ratio = static_cast<double>(count * block) / static_cast<double>(stored);
  Bytes out(block);
  for (size_t i = 0; i < count; ++i) {
    if (sizes[i] == block) continue;
    if (codec.decompress(packed[i].data(), sizes[i], out.data(), block, dict, work) !=
            revaro::BC_OK ||
        std::memcmp(out.data(), data.data() + i * block, block) != 0)
      return row;
  }
  row.decompress = best_rate(count * block, [&] {
    for (size_t i = 0; i < count; ++i) {
      if (sizes[i] == block)
        std::memcpy(out.data(), data.data() + i * block, block);
      else
        codec.decompress(packed[i].data(), sizes[i], out.data(), block, dict, work);
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  });
  row.ok = true;
  return row;
}

// A dictionary of codec trained from the corpus's blocks (blocks above
// SAMPLE_LIMIT in samples of that size, so that a few large blocks still
// give the trainer enough samples); empty when the trainer finds none.
Bytes train(const BLOCK_CODEC& codec, const Bytes& data, uint32_t block) {
  const uint32_t sample = std::min(block, SAMPLE_LIMIT);
  const size_t count = data.size() / sample;
  std::vector<uint32_t> sizes(count, sample);
  Bytes dict(DICT_CAPACITY);
  uint32_t size = 0;
  if (codec.train(data.data(), sizes.data(), static_cast<uint32_t>(count), dict.data(),
                  DICT_CAPACITY, &size) != revaro::BC_OK)
    return {};
  dict.resize(size);
  return dict;
}

void print_row(const Corpus& corpus, uint32_t block, const BLOCK_CODEC& codec, int16_t level,
               const char* dict, const Row& row) {
  if (!row.ok) {
    std::printf("%-6s %5u %-6s %4d %-4s %10s %10s %7s\n", corpus.name, block >> 10, codec.name,
                level, dict, "-", "-", "-");
    return;
  }
  std::printf("%-6s %5u %-6s %4d %-4s %10.1f %10.1f %7.3f\n", corpus.name, block >> 10,
              codec.name, level, dict, row.compress, row.decompress, row.ratio);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4;
  const size_t limit = (mib == 0 ? 4 : mib) << 20;
  std::vector<Corpus> corpora;
  corpora.push_back({"text", revaro::inputs::joined_files(revaro::inputs::regular_files("/usr/share/doc", 1), PER_FILE_LIMIT, limit, {".gz"}, false)});
  corpora.push_back({"binary", revaro::inputs::joined_files(revaro::inputs::regular_files("/usr/bin", 1), PER_FILE_LIMIT, limit, {}, false)});
  corpora.push_back({"sqlite", revaro::inputs::orders_database(std::filesystem::temp_directory_path() / ("codec_bench_" + std::to_string(getpid()) + ".db"), limit)});

  for (const Corpus& c : corpora)
    std::printf("# %s: %zu bytes\n", c.name, c.data.size());
  std::printf("%-6s %5s %-6s %4s %-4s %10s %10s %7s\n", "corpus", "KiB", "codec", "lvl", "dict",
              "comp MB/s", "dec MB/s", "ratio");
  for (const Corpus& corpus : corpora) {
    for (const uint32_t block : BLOCK_SIZES) {
      if (corpus.data.size() < block) continue;
      const Bytes data(corpus.data.begin(),
                       corpus.data.begin() + static_cast<long>(corpus.data.size() / block * block));
      for (const Levels& entry : LEVELS) {
        const BLOCK_CODEC& codec = *revaro::block_codec_by_name(entry.codec);
        BC_WORK* work = revaro::block_codec_thread_work(&codec);
        if (work == nullptr) return 1;
        const Bytes dict = codec.train != nullptr ? train(codec, data, block) : Bytes{};
        for (const int16_t level : entry.levels) {
          print_row(corpus, block, codec, level, "no",
                    measure(codec, level, nullptr, data, block, work));
          if (codec.dict_prepare == nullptr) continue;
          BC_DICT* prepared = nullptr;
          if (dict.empty() ||
              codec.dict_prepare(dict.data(), static_cast<uint32_t>(dict.size()), level,
                                 revaro::BC_FOR_COMPRESS | revaro::BC_FOR_DECOMPRESS,
                                 &prepared) != revaro::BC_OK) {
            print_row(corpus, block, codec, level, "yes", Row{});
            continue;
          }
          print_row(corpus, block, codec, level, "yes",
                    measure(codec, level, prepared, data, block, work));
          codec.dict_release(prepared);
        }
      }
    }
  }
  revaro::block_codec_release_work();
  return 0;
}
