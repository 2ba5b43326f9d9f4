// Packing a whole stream into a new format-2 file through revaro_open, by
// each block codec at its default level and at the block sizes format 2
// takes here (16 and 32 KiB, and 64 KiB where this build holds it), beside
// gzip -1 and zstd -1 of the same stream through a pipe, in the same run:
// MB/s of content and the size on disk as a share of the content, on text
// (/usr/share/doc) and programs (/usr/bin), MIB MiB of each (64 by default).
// Each figure is the fastest of PASSES passes, the one least disturbed by
// other load. The peers' times include their start and the pipe.
// Usage: pack_bench [MIB]; the table goes to standard output.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/codec_inputs.h"
#include "revaro/revaro.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int PASSES = 3;
constexpr size_t PER_FILE_LIMIT = 1u << 20;
constexpr size_t WRITE_STEP = 1u << 20;
const int32_t BLOCK_SIZES[] = {16384, 32768, 65536};

struct Codec {
  const char* name;
  int32_t id;
};
const Codec CODECS[] = {
    {"native", REVARO_CODEC_NATIVE},
    {"zstd", REVARO_CODEC_ZSTD},
    {"lz4", REVARO_CODEC_LZ4},
};
const char* const PEERS[] = {"gzip -1", "zstd -1"};


struct Result {
  double seconds = -1;  // the fastest pass; -1: not run
  int64_t bytes = 0;    // on disk, or out of the pipe
};

// One pack of corpus into path: its time and the file's size, or -1 when
// this build refuses the settings.
Result pack_once(const Bytes& corpus, const std::string& path, int32_t codec,
                 int32_t block_size) {
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = ZKW_FLAG_CREATE | REVARO_FLAG_FORMAT2;
  o.codec = codec;
  o.file_block_size = block_size;
  const auto start = Clock::now();
  int16_t h = -1;
  if (revaro_open(&h, path.c_str(), &o) != ZKW_OK) return {};
  for (size_t at = 0; at < corpus.size(); at += WRITE_STEP) {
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

// The peer command run on the stream in file: its time and output bytes.
Result peer_once(const std::string& command, const std::string& file) {
  const std::string line = command + " -c < '" + file + "' | wc -c";
  const auto start = Clock::now();
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return {};
  long long bytes = -1;
  const int read = std::fscanf(pipe, "%lld", &bytes);
  if (pclose(pipe) != 0 || read != 1) return {};
  return {std::chrono::duration<double>(Clock::now() - start).count(), bytes};
}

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

void print_row(const char* corpus, const std::string& what, const std::string& block,
               const Result& r, size_t content) {
  if (r.seconds < 0) {
    std::printf("%-9s %-10s %7s  %10s  %8s\n", corpus, what.c_str(), block.c_str(),
                "refused", "-");
    return;
  }
  std::printf("%-9s %-10s %7s  %10.1f  %7.1f%%\n", corpus, what.c_str(), block.c_str(),
              static_cast<double>(content) / 1e6 / r.seconds,
              100.0 * static_cast<double>(r.bytes) / static_cast<double>(content));
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pack_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string packed = (dir / "packed.rvr").string();
  const std::string stream = (dir / "stream").string();
  const struct {
    const char* name;
    const char* dir;
  } corpora[] = {{"text", "/usr/share/doc"}, {"programs", "/usr/bin"}};
  std::printf("%-9s %-10s %7s  %10s  %8s\n", "corpus", "packer", "block", "MB/s", "size");
  for (const auto& c : corpora) {
    const Bytes corpus = revaro::inputs::files_corpus(c.dir, PER_FILE_LIMIT, mib << 20);
    if (corpus.empty()) continue;
    for (const int32_t block : BLOCK_SIZES) {
      for (const Codec& codec : CODECS) {
        const Result r =
            fastest([&] { return pack_once(corpus, packed, codec.id, block); });
        print_row(c.name, codec.name, std::to_string(block / 1024) + " KiB", r,
                  corpus.size());
      }
    }
    {
      FILE* out = std::fopen(stream.c_str(), "wb");
      if (out == nullptr ||
          std::fwrite(corpus.data(), 1, corpus.size(), out) != corpus.size()) {
        if (out != nullptr) std::fclose(out);
        continue;
      }
      std::fclose(out);
    }
    for (const char* peer : PEERS) {
      print_row(c.name, peer, "stream", fastest([&] { return peer_once(peer, stream); }),
                corpus.size());
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
