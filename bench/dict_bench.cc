// A file's own dictionary in format 2 (zstd), on text (/usr/share/doc),
// programs (/usr/bin) and generated server logs, at blocks of 4, 8, 16 and
// 64 KiB:
//  1. the dictionary size: the whole corpus packed block by block with a
//     dictionary of each size trained as a copy trains one (blocks spread
//     evenly, at most 8 MiB), its bytes counted once, beside none;
//  2. through the library: the packed file's size made by revaro_copy with
//     and without REVARO_FLAG_DICTIONARY, the pack's speed, and random 4 KiB
//     reads a second through a fresh handle;
//  3. the file with a dictionary against zstd -1 of the whole stream.
// Times are the fastest of a few runs, the one least disturbed by other
// load. Usage: dict_bench [CORPUS_MIB]; the table goes to standard output.
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/block_codec.h"
#include "codec/codec_inputs.h"
#include "codec/dict_choice.h"
#include "revaro/revaro.h"

namespace {

using revaro::BC_DICT;
using revaro::BLOCK_CODEC;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int RUNS = 3;
constexpr int READS = 4000;
constexpr uint32_t READ_SIZE = 4096;
// Passed to both dict_prepare and compress in the first table. through_library sets no level, so
// the second table runs at whatever revaro_options_init leaves.
constexpr int16_t LEVEL = 3;
constexpr size_t PER_FILE_LIMIT = 256u << 10;
// In bytes, like DICT_SIZES; the tables shift right by 10 to print KiB.
const uint32_t BLOCK_SIZES[] = {4u << 10, 8u << 10, 16u << 10, 64u << 10};
const uint32_t DICT_SIZES[] = {16u << 10, 32u << 10, 64u << 10, 112u << 10};

// name is not owned; main passes string literals, which outlive the table.
struct Corpus {
  const char* name;
  Bytes data;
};



double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The corpus packed block by block by zstd at LEVEL with a dictionary of
// capacity bytes (0: none) chosen as a copy chooses one, the dictionary
// counted once.
uint64_t packed_with_capacity(const Bytes& data, uint32_t block, uint32_t capacity,
                              uint32_t* dict_size) {
  const BLOCK_CODEC& codec = *revaro::block_codec_by_name("zstd");
  // Whole blocks only: a tail shorter than one block is neither packed nor counted.
  const uint32_t blocks = static_cast<uint32_t>(data.size() / block);
  Bytes dict;
  *dict_size = 0;
  if (capacity != 0) {
    const uint32_t count = std::min<uint32_t>(blocks, revaro::DICT_SAMPLE_LIMIT / block);
    Bytes samples;
    std::vector<uint32_t> sizes;
    for (uint32_t i = 0; i < count; ++i) {
      // Multiplying before dividing spreads the samples over the whole corpus: with 1024 blocks
      // and a count of 512, i = 3 gives block 6, at byte 98304 for 16 KiB blocks. When count
      // equals blocks, each block is taken once. The 64-bit product keeps a large corpus from
      // wrapping.
      const uint64_t at = uint64_t{i} * blocks / count * block;
      samples.insert(samples.end(), data.begin() + static_cast<long>(at),
                     data.begin() + static_cast<long>(at + block));
      sizes.push_back(block);
    }
    // capacity is only the room offered; train reports the bytes it used, and the resize below
    // cuts the buffer to them. A failed training leaves an empty dictionary, so the blocks are
    // then packed without one.
    dict.resize(capacity);
    if (codec.train(samples.data(), sizes.data(), count, dict.data(), capacity,
                    dict_size) != revaro::BC_OK)
      *dict_size = 0;
    dict.resize(*dict_size);
  }
  // Stays null when there is no dictionary, and compress is then called with null.
  BC_DICT* prepared = nullptr;
  if (!dict.empty() && codec.dict_prepare(dict.data(), static_cast<uint32_t>(dict.size()), LEVEL,
                                          revaro::BC_FOR_COMPRESS, &prepared) != revaro::BC_OK)
    prepared = nullptr;
  revaro::BC_WORK* work = revaro::block_codec_thread_work(&codec);
  // One output buffer serves all blocks, since only the packed sizes are kept.
  Bytes out(revaro::bc_room(block));
  uint64_t total = dict.size();
  for (uint32_t i = 0; i < blocks; ++i) {
    uint32_t size = 0;
    const int16_t r = codec.compress(data.data() + uint64_t{i} * block, block, out.data(), LEVEL,
                                     prepared, work, &size);
    // A block that compress does not pack with BC_OK counts at its full length: a failed 4 KiB
    // block adds 4096.
    total += r == revaro::BC_OK ? size : block;
  }
  // Released only after the last compress, which still uses it.
  if (prepared != nullptr) codec.dict_release(prepared);
  return total;
}

// The zeros stand for what was not measured: a failed copy leaves all four at zero, a failed open
// keeps size and pack_mbs but reports no read rate.
struct FileFigures {
  uint64_t size = 0;
  uint32_t dict = 0;
  double pack_mbs = 0;
  double reads_per_second = 0;
};

// Truncates, because main reuses the same path for each corpus.
bool write_plain(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(f);
}

// Packs plain RUNS times to the same path, then times the random reads on the file the last pack
// left there. length must be the plain file's size and greater than READ_SIZE, as the read offsets
// are taken modulo their difference.
FileFigures through_library(const std::string& plain, const std::string& packed, size_t length,
                            uint32_t block, bool dictionary) {
  FileFigures f;
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = REVARO_FLAG_FORMAT2 | (dictionary ? REVARO_FLAG_DICTIONARY : 0u);
  o.codec = REVARO_CODEC_ZSTD;
  o.file_block_size = static_cast<int32_t>(block);
  // Larger than a real run takes, so the first run replaces it.
  double best = 1e30;
  for (int run = 0; run < RUNS; ++run) {
    const auto start = Clock::now();
    if (revaro_copy(plain.c_str(), packed.c_str(), &o, nullptr) != ZKW_OK) return f;
    best = std::min(best, seconds_since(start));
  }
  // Decimal megabytes of plain input: 16 MiB packed in 0.1 s gives 167.8.
  f.pack_mbs = static_cast<double>(length) / best / 1e6;
  f.size = std::filesystem::file_size(packed);
  Bytes buffer(READ_SIZE);
  best = 1e30;
  // Each run opens its own handle, so it cannot profit from what an earlier handle had cached; the
  // open stays outside the timed part.
  for (int run = 0; run < RUNS; ++run) {
    int16_t h = -1;
    if (revaro_open(&h, packed.c_str(), nullptr) != ZKW_OK) return f;
    if (run == 0) revaro_dictionary_size(h, &f.dict);
    // Restarting from the same seed gives each run the same offsets, and so also the files with
    // and without a dictionary, whose length is equal.
    uint32_t x = 99;
    const auto start = Clock::now();
    for (int i = 0; i < READS; ++i) {
      // Unsigned arithmetic wraps modulo 2^32, which keeps the sequence repeatable. For a 16 MiB
      // corpus the first x is 1178692198 and the first offset 4573798, which is not aligned, so
      // that read touches two 4 KiB blocks.
      x = x * 1664525 + 1013904223;
      // Offsets stay below length - READ_SIZE, so a full READ_SIZE bytes lie ahead of each one.
      const int64_t at = static_cast<int64_t>(x % (length - READ_SIZE));
      size_t done = 0;
      revaro_seek64(h, at, ZKW_SEEK_SET, nullptr);
      revaro_read64(h, buffer.data(), READ_SIZE, &done);
    }
    best = std::min(best, seconds_since(start));
    ZKW_CLOSE(h);
  }
  f.reads_per_second = READS / best;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  // An argument of 0, or one strtoul finds no number in, falls back to 16 MiB.
  const size_t limit = (mib == 0 ? 16 : mib) << 20;
  std::vector<Corpus> corpora;
  corpora.push_back({"text", revaro::inputs::joined_files(revaro::inputs::regular_files("/usr/share/doc", 1), PER_FILE_LIMIT, limit, {".gz"}, false)});
  corpora.push_back({"binary", revaro::inputs::joined_files(revaro::inputs::regular_files("/usr/bin", 1), PER_FILE_LIMIT, limit, {}, false)});
  corpora.push_back({"log", revaro::inputs::server_log(limit)});
  // The process id keeps runs at the same time out of each other's files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("dict_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string plain = (dir / "plain").string();
  const std::string packed = (dir / "packed.zkw").string();

  std::printf("# 1. packed size / corpus, zstd %d, dictionary counted once\n", LEVEL);
  std::printf("%-6s %5s %8s", "corpus", "KiB", "none");
  for (const uint32_t d : DICT_SIZES) std::printf(" %7uK", d >> 10);
  std::printf("\n");
  for (const Corpus& c : corpora) {
    for (const uint32_t block : BLOCK_SIZES) {
      // Receives the trained size, which this table does not print.
      uint32_t size = 0;
      const double whole = static_cast<double>(c.data.size());
      std::printf("%-6s %5u %8.4f", c.name, block >> 10,
                  static_cast<double>(packed_with_capacity(c.data, block, 0, &size)) / whole);
      for (const uint32_t d : DICT_SIZES)
        std::printf(" %8.4f",
                    static_cast<double>(packed_with_capacity(c.data, block, d, &size)) / whole);
      std::printf("\n");
    }
  }

  std::printf("\n# 2. through revaro_copy (dictionary as the library sizes it)\n");
  std::printf("%-6s %5s %6s %10s %10s %8s %8s %9s %9s %7s\n", "corpus", "KiB", "dict",
              "size none", "size dict", "pack MB/s", "(dict)", "reads/s", "(dict)", "/zstd-1");
  for (const Corpus& c : corpora) {
    if (!write_plain(plain, c.data)) return 1;
    // With ZSTD_compressBound bytes of room, the one-shot call cannot run out of output space.
    Bytes whole(ZSTD_compressBound(c.data.size()));
    const size_t zstd1 = ZSTD_compress(whole.data(), whole.size(), c.data.data(), c.data.size(), 1);
    std::printf("# %s: %zu bytes; zstd -1 of the whole stream %zu bytes\n", c.name,
                c.data.size(), zstd1);
    for (const uint32_t block : BLOCK_SIZES) {
      // Both calls write the same packed path; each takes its file size before returning, so the
      // second may replace the first's file.
      const FileFigures none = through_library(plain, packed, c.data.size(), block, false);
      const FileFigures with = through_library(plain, packed, c.data.size(), block, true);
      // The last column divides the size with a dictionary by the zstd -1 size: 1.100 means the
      // randomly readable file is 10% larger than the single stream.
      std::printf("%-6s %5u %5uK %10llu %10llu %8.1f %8.1f %9.0f %9.0f %7.3f\n", c.name,
                  block >> 10, with.dict >> 10, static_cast<unsigned long long>(none.size),
                  static_cast<unsigned long long>(with.size), none.pack_mbs, with.pack_mbs,
                  none.reads_per_second, with.reads_per_second,
                  static_cast<double>(with.size) / static_cast<double>(zstd1));
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
