// Codec speed and size beside two peers, on the same independent 4096-byte
// blocks as the compressed files use: a text corpus (C++ library headers)
// and a binary corpus (programs). Peers: raw deflate at level 1 through one
// stream reset per block, and LZ4's default block compressor. For every
// codec a block that does not shrink is kept raw (as the compressed layer
// does), counted at 4096 bytes and copied back on expansion.
//
// After the runs a table gives MB/s of uncompressed data for both
// directions, the packed sizes, and our figures relative to the deflate
// peer. A second table sets the decoder beside the one it replaced (kept
// among the tests) and the peers' decoders, on the same blocks; a third
// times the two revaro decoders in alternating passes over each corpus
// (fastest pass of each), which keeps their ratio steady on a busy machine.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_inputs.h"
#include "codec/reference_decoder.h"

namespace {

constexpr size_t BLOCK = 4096;
constexpr size_t CORPUS_LIMIT = 8u << 20;
constexpr size_t PER_FILE_LIMIT = 256u << 10;

using Bytes = std::vector<uint8_t>;

// Regular files under dir in name order, each cut to PER_FILE_LIMIT, joined
// up to CORPUS_LIMIT and trimmed to whole blocks.
Bytes build_corpus(const std::string& dir) {
  const auto paths = revaro::inputs::regular_files(dir, 0);
  Bytes corpus;
  for (const auto& p : paths) {
    if (corpus.size() >= CORPUS_LIMIT) break;
    std::ifstream f(p, std::ios::binary);
    Bytes data(PER_FILE_LIMIT);
    f.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<size_t>(f.gcount()));
    corpus.insert(corpus.end(), data.begin(), data.end());
  }
  corpus.resize(std::min(corpus.size(), CORPUS_LIMIT) / BLOCK * BLOCK);
  return corpus;
}

// One codec: compress a block into out (room for BLOCK + 1024 bytes),
// giving the packed length; expand it back.
struct Codec {
  const char* name;
  size_t (*compress)(uint8_t* out, const uint8_t* in);
  bool (*expand)(uint8_t* out, const uint8_t* in, size_t length);
};

size_t ours_compress(uint8_t* out, const uint8_t* in) {
  const int16_t r = revaro::block_compress(out, in, BLOCK, BLOCK);
  return static_cast<uint16_t>(r);
}
bool ours_expand(uint8_t* out, const uint8_t* in, size_t length) {
  return static_cast<uint16_t>(revaro::block_decompress(
             out, in, static_cast<uint16_t>(length), BLOCK)) == BLOCK;
}

z_stream g_deflate;
z_stream g_inflate;

size_t zlib_compress(uint8_t* out, const uint8_t* in) {
  deflateReset(&g_deflate);
  g_deflate.next_in = const_cast<Bytef*>(in);
  g_deflate.avail_in = BLOCK;
  g_deflate.next_out = out;
  g_deflate.avail_out = BLOCK + 1024;
  deflate(&g_deflate, Z_FINISH);
  return BLOCK + 1024 - g_deflate.avail_out;
}
bool zlib_expand(uint8_t* out, const uint8_t* in, size_t length) {
  inflateReset(&g_inflate);
  g_inflate.next_in = const_cast<Bytef*>(in);
  g_inflate.avail_in = static_cast<uInt>(length);
  g_inflate.next_out = out;
  g_inflate.avail_out = BLOCK;
  return inflate(&g_inflate, Z_FINISH) == Z_STREAM_END && g_inflate.avail_out == 0;
}

size_t lz4_compress(uint8_t* out, const uint8_t* in) {
  return static_cast<size_t>(LZ4_compress_default(reinterpret_cast<const char*>(in),
                                                  reinterpret_cast<char*>(out), BLOCK,
                                                  BLOCK + 1024));
}
bool lz4_expand(uint8_t* out, const uint8_t* in, size_t length) {
  return LZ4_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out),
                             static_cast<int>(length), BLOCK) == static_cast<int>(BLOCK);
}

// Today's stream through the decoder it replaced, with the same work area
// the block function hands over.
bool former_expand(uint8_t* out, const uint8_t* in, size_t length) {
  static uint8_t work[8];
  return static_cast<uint16_t>(revaro::reference::decompress(
             out, BLOCK, in, static_cast<uint16_t>(length), work, 5120)) == BLOCK;
}

const Codec CODECS[] = {
    {"revaro", ours_compress, ours_expand},
    {"zlib-1", zlib_compress, zlib_expand},
    {"lz4", lz4_compress, lz4_expand},
};
// Expanded only: the same packing as revaro's.
const Codec FORMER = {"former", ours_compress, former_expand};

struct Corpus {
  const char* name;
  Bytes data;
};

// A corpus packed by one codec: each block's bytes (raw when packing did
// not shrink it) and whether it is packed.
struct Packed {
  std::vector<Bytes> blocks;
  std::vector<bool> packed;
  size_t total = 0;
};

Packed pack(const Codec& codec, const Bytes& data) {
  Packed p;
  Bytes out(BLOCK + 1024);
  for (size_t at = 0; at < data.size(); at += BLOCK) {
    const size_t n = codec.compress(out.data(), data.data() + at);
    const bool shrunk = n < BLOCK;
    p.packed.push_back(shrunk);
    p.blocks.emplace_back(shrunk ? out.begin() : data.begin() + static_cast<long>(at),
                          shrunk ? out.begin() + static_cast<long>(n)
                                 : data.begin() + static_cast<long>(at + BLOCK));
    p.total += shrunk ? n : BLOCK;
  }
  return p;
}

std::vector<Corpus>& corpora() {
  static std::vector<Corpus> all;
  return all;
}

void bench_compress(benchmark::State& state, const Codec* codec, const Corpus* corpus) {
  Bytes out(BLOCK + 1024);
  size_t total = 0;
  for (auto _ : state) {
    total = 0;
    for (size_t at = 0; at < corpus->data.size(); at += BLOCK) {
      const size_t n = codec->compress(out.data(), corpus->data.data() + at);
      total += n < BLOCK ? n : BLOCK;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus->data.size()));
  state.counters["packed_bytes"] = static_cast<double>(total);
  state.counters["ratio"] = static_cast<double>(corpus->data.size()) / static_cast<double>(total);
}

void bench_expand(benchmark::State& state, const Codec* codec, const Corpus* corpus) {
  const Packed p = pack(*codec, corpus->data);
  Bytes out(BLOCK);
  // Check once that every block comes back.
  for (size_t i = 0; i < p.blocks.size(); ++i) {
    if (p.packed[i] && (!codec->expand(out.data(), p.blocks[i].data(), p.blocks[i].size()) ||
                        std::memcmp(out.data(), corpus->data.data() + i * BLOCK, BLOCK) != 0)) {
      state.SkipWithError("a block did not expand to its bytes");
      return;
    }
  }
  for (auto _ : state) {
    for (size_t i = 0; i < p.blocks.size(); ++i) {
      if (p.packed[i])
        codec->expand(out.data(), p.blocks[i].data(), p.blocks[i].size());
      else
        std::memcpy(out.data(), p.blocks[i].data(), BLOCK);
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus->data.size()));
  state.counters["packed_bytes"] = static_cast<double>(p.total);
}

// MB/s of the fastest of passes alternating between the two revaro
// decoders over all packed blocks of a corpus: {current, former}.
std::pair<double, double> duel(const Corpus& corpus, int passes) {
  const Packed p = pack(CODECS[0], corpus.data);
  Bytes out(BLOCK);
  auto pass = [&](const Codec& codec) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < p.blocks.size(); ++i) {
      if (p.packed[i])
        codec.expand(out.data(), p.blocks[i].data(), p.blocks[i].size());
      else
        std::memcpy(out.data(), p.blocks[i].data(), BLOCK);
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return static_cast<double>(corpus.data.size()) / took.count() / 1e6;
  };
  double now = 0, before = 0;
  for (int k = 0; k < passes; ++k) {
    now = std::max(now, pass(CODECS[0]));
    before = std::max(before, pass(FORMER));
  }
  return {now, before};
}

// Keeps every run's speed in MB/s for the closing table: the best of the
// repetitions, the figure least disturbed by other load on the machine.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      const auto it = r.counters.find("bytes_per_second");
      const std::string name = r.run_name.function_name;
      if (it != r.counters.end())
        speed[name] = std::max(speed[name], it->second.value / 1e6);
      const auto packed = r.counters.find("packed_bytes");
      if (packed != r.counters.end()) size[name] = packed->second.value;
    }
  }
  std::map<std::string, double> speed;
  std::map<std::string, double> size;
};

}  // namespace

int main(int argc, char** argv) {
  corpora().push_back({"text", build_corpus("/usr/include/c++")});
  corpora().push_back({"binary", build_corpus("/usr/bin")});
  if (revaro::get_work_buffer() != 0) return 1;

  deflateInit2(&g_deflate, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  inflateInit2(&g_inflate, -15);

  for (const Corpus& c : corpora())
    for (const Codec& k : CODECS) {
      benchmark::RegisterBenchmark(("compress/" + std::string(k.name) + "/" + c.name).c_str(),
                                   bench_compress, &k, &c);
      benchmark::RegisterBenchmark(("expand/" + std::string(k.name) + "/" + c.name).c_str(),
                                   bench_expand, &k, &c);
      if (&k == &CODECS[0])
        benchmark::RegisterBenchmark(("expand/" + std::string(FORMER.name) + "/" + c.name).c_str(),
                                     bench_expand, &FORMER, &c);
    }
  benchmark::Initialize(&argc, argv);
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-7s %-7s %10s %10s %12s %7s\n", "corpus", "codec", "comp MB/s", "exp MB/s",
              "packed", "ratio");
  for (const Corpus& c : corpora()) {
    for (const Codec& k : CODECS) {
      const std::string tail = std::string(k.name) + "/" + c.name;
      const double packed = reporter.size["compress/" + tail];
      std::printf("%-7s %-7s %10.1f %10.1f %12.0f %7.3f\n", c.name, k.name,
                  reporter.speed["compress/" + tail], reporter.speed["expand/" + tail], packed,
                  packed > 0 ? static_cast<double>(c.data.size()) / packed : 0.0);
    }
    const std::string ours = std::string("revaro/") + c.name;
    const std::string zlib = std::string("zlib-1/") + c.name;
    auto rel = [&](const std::string& what) {
      const double z = reporter.speed[what + zlib];
      return z > 0 ? reporter.speed[what + ours] / z : 0.0;
    };
    std::printf("%-7s revaro vs zlib-1: compress x%.2f, expand x%.2f, packed size x%.3f (%zu bytes in)\n",
                c.name, rel("compress/"), rel("expand/"),
                reporter.size["compress/" + zlib] > 0
                    ? reporter.size["compress/" + ours] / reporter.size["compress/" + zlib]
                    : 0.0,
                c.data.size());
  }

  // The decoders side by side: MB/s and the new one's speed relative to each.
  std::printf("\n%-7s %10s %10s %10s %10s %9s %9s %9s\n", "corpus", "revaro", "former",
              "inflate", "lz4", "x former", "x inflate", "x lz4");
  for (const Corpus& c : corpora()) {
    auto speed = [&](const char* codec) {
      return reporter.speed["expand/" + std::string(codec) + "/" + c.name];
    };
    auto ratio = [&](const char* codec) {
      return speed(codec) > 0 ? speed("revaro") / speed(codec) : 0.0;
    };
    std::printf("%-7s %10.1f %10.1f %10.1f %10.1f %9.2f %9.2f %9.2f\n", c.name, speed("revaro"),
                speed("former"), speed("zlib-1"), speed("lz4"), ratio("former"), ratio("zlib-1"),
                ratio("lz4"));
  }
  std::printf("\n%-7s %10s %10s %9s   (alternating passes, fastest of 40 each)\n", "corpus",
              "revaro", "former", "x former");
  for (const Corpus& c : corpora()) {
    const auto [now, before] = duel(c, 40);
    std::printf("%-7s %10.1f %10.1f %9.2f\n", c.name, now, before, before > 0 ? now / before : 0.0);
  }
  deflateEnd(&g_deflate);
  inflateEnd(&g_inflate);
  benchmark::Shutdown();
  return 0;
}
