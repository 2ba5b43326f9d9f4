// Block size of a compressed file against ratio and speed, on a few hundred
// MB of system text: C and C++ headers under /usr/include and the text files
// under /usr/share (documentation, scripts, data), with zlib level 1 over the
// whole corpus as the peer in the same run. Each case writes the corpus into
// a new compressed file through the compressed layer, in the largest writes
// it takes, reads it back and checks every byte, then reads 100 bytes at
// each of 2000 random positions: the price of random access, one block
// expanded per read.
//
// REVARO_CORPUS_MB sets the corpus size (default 250, which 4096-byte
// blocks can still hold: 65535 of them are 256 MiB). After the runs a
// table gives MB/s of content both ways and the size on disk as a share of
// the content.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/device.h"
#include "codec/codec.h"
#include "compressed/cf.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr size_t PER_FILE_LIMIT = 4u << 20;
constexpr uint16_t WRITE_CHUNK = 65534;
constexpr int RANDOM_READS = 2000;
constexpr uint16_t RANDOM_READ_BYTES = 100;

size_t corpus_limit() {
  const char* mb = std::getenv("REVARO_CORPUS_MB");
  return static_cast<size_t>(mb != nullptr ? std::atoi(mb) : 250) << 20;
}

// Text: no zero byte in its first 8 KiB, and not a compressed or image file.
bool looks_like_text(const fs::path& p, Bytes* data) {
  static const char* const skipped[] = {".gz", ".xz", ".bz2", ".zst", ".png",
                                        ".jpg", ".gif", ".mo", ".ico", ".svgz"};
  const std::string ext = p.extension().string();
  for (const char* s : skipped)
    if (ext == s) return false;
  std::ifstream f(p, std::ios::binary);
  data->resize(PER_FILE_LIMIT);
  f.read(reinterpret_cast<char*>(data->data()), static_cast<std::streamsize>(data->size()));
  data->resize(static_cast<size_t>(f.gcount()));
  const size_t head = std::min<size_t>(data->size(), 8192);
  return !data->empty() && std::memchr(data->data(), 0, head) == nullptr;
}

// The text files under the roots in name order, joined up to the limit.
const Bytes& corpus() {
  static Bytes all = [] {
    Bytes joined;
    const size_t limit = corpus_limit();
    for (const char* root : {"/usr/include", "/usr/share"}) {
      std::vector<fs::path> paths;
      std::error_code ec;
      for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
           it != end; it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) paths.push_back(it->path());
      }
      std::sort(paths.begin(), paths.end());
      Bytes data;
      for (const auto& p : paths) {
        if (joined.size() >= limit) break;
        if (looks_like_text(p, &data)) joined.insert(joined.end(), data.begin(), data.end());
      }
    }
    joined.resize(std::min(joined.size(), limit));
    return joined;
  }();
  return all;
}

struct Figures {
  double pack_mbs = 0;
  double read_mbs = 0;
  double share = 0;  // size on disk / content
  double random_us = 0;  // per random read
};
std::map<std::string, Figures> g_figures;

// Keeps the best of the repetitions: the machine is shared and noisy.
void record(const std::string& name, const Figures& f) {
  auto [it, fresh] = g_figures.emplace(name, f);
  if (fresh) return;
  Figures& best = it->second;
  best.pack_mbs = std::max(best.pack_mbs, f.pack_mbs);
  best.read_mbs = std::max(best.read_mbs, f.read_mbs);
  best.random_us = std::min(best.random_us, f.random_us);
  best.share = f.share;
}

double mb_per_s(size_t bytes, double seconds) { return bytes / 1e6 / seconds; }

std::string work_file() {
  return (fs::temp_directory_path() / ("revaro_block_bench." + std::to_string(getpid()))).string();
}

void BM_Revaro(benchmark::State& state) {
  const auto block = static_cast<uint16_t>(state.range(0));
  const Bytes& text = corpus();
  const std::string path = work_file();
  Bytes back(WRITE_CHUNK);
  Figures fig;
  int16_t h = -1;
  // A failed case leaves no handle and no file behind for the next one.
  auto fail = [&](const char* why) {
    if (h >= 0) revaro::cf_close(h);
    fs::remove(path);
    state.SkipWithError(why);
  };
  for (auto _ : state) {
    revaro::cf_configure(block, revaro::block_compress, revaro::block_decompress);
    auto t0 = std::chrono::steady_clock::now();
    h = revaro::cf_open(path.c_str(), revaro::MODE_CREATE_FILE, revaro::PERM_CREATE_FILE);
    if (h < 0) return fail("cannot create the file");
    for (size_t at = 0; at < text.size(); at += WRITE_CHUNK) {
      const auto n = static_cast<uint16_t>(std::min<size_t>(WRITE_CHUNK, text.size() - at));
      if (revaro::cf_write(h, text.data() + at, n) != n) return fail("write failed");
    }
    const int16_t closed = revaro::cf_close(h);
    h = -1;
    if (closed != 0) return fail("close failed");
    auto t1 = std::chrono::steady_clock::now();
    h = revaro::cf_open(path.c_str(), revaro::MODE_OPEN_READ, 0);
    if (h < 0) return fail("cannot open the file");
    for (size_t at = 0; at < text.size(); at += WRITE_CHUNK) {
      const auto n = static_cast<uint16_t>(std::min<size_t>(WRITE_CHUNK, text.size() - at));
      if (revaro::cf_read(h, back.data(), n) != n ||
          std::memcmp(back.data(), text.data() + at, n) != 0)
        return fail("read back differs");
    }
    auto t2 = std::chrono::steady_clock::now();
    uint64_t seed = 12345;
    for (int i = 0; i < RANDOM_READS; ++i) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      const auto at = static_cast<int32_t>((seed >> 33) % (text.size() - RANDOM_READ_BYTES));
      if (revaro::cf_seek(h, at, revaro::DEVICE_SEEK_SET) != at ||
          revaro::cf_read(h, back.data(), RANDOM_READ_BYTES) != RANDOM_READ_BYTES ||
          std::memcmp(back.data(), text.data() + at, RANDOM_READ_BYTES) != 0)
        return fail("random read differs");
    }
    auto t3 = std::chrono::steady_clock::now();
    revaro::cf_close(h);
    h = -1;
    const double random_us =
        std::chrono::duration<double, std::micro>(t3 - t2).count() / RANDOM_READS;
    fig.random_us = fig.random_us == 0 ? random_us : std::min(fig.random_us, random_us);
    fig.pack_mbs = std::max(fig.pack_mbs, mb_per_s(text.size(), std::chrono::duration<double>(t1 - t0).count()));
    fig.read_mbs = std::max(fig.read_mbs, mb_per_s(text.size(), std::chrono::duration<double>(t2 - t1).count()));
    fig.share = static_cast<double>(fs::file_size(path)) / static_cast<double>(text.size());
  }
  fs::remove(path);
  char name[32];
  std::snprintf(name, sizeof name, "revaro %5u", block);
  record(name, fig);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Revaro)->Arg(4096)->Arg(16384)->Arg(32768)->Arg(64512)
    ->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_Zlib1(benchmark::State& state) {
  const Bytes& text = corpus();
  Bytes packed(compressBound(static_cast<uLong>(text.size())));
  Bytes back(text.size());
  Figures fig;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    uLongf n = static_cast<uLongf>(packed.size());
    compress2(packed.data(), &n, text.data(), static_cast<uLong>(text.size()), 1);
    auto t1 = std::chrono::steady_clock::now();
    uLongf m = static_cast<uLongf>(back.size());
    uncompress(back.data(), &m, packed.data(), n);
    auto t2 = std::chrono::steady_clock::now();
    if (m != text.size() || back != text) return state.SkipWithError("zlib round trip");
    fig.pack_mbs = std::max(fig.pack_mbs, mb_per_s(text.size(), std::chrono::duration<double>(t1 - t0).count()));
    fig.read_mbs = std::max(fig.read_mbs, mb_per_s(text.size(), std::chrono::duration<double>(t2 - t1).count()));
    fig.share = static_cast<double>(n) / static_cast<double>(text.size());
  }
  record("zlib -1 (whole corpus)", fig);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Zlib1)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("corpus: %.1f MB of text\n", corpus().size() / 1e6);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n%-24s %12s %12s %10s %16s\n", "case", "pack MB/s", "read MB/s", "on disk",
              "random read us");
  for (const auto& [name, f] : g_figures)
    std::printf("%-24s %12.1f %12.1f %9.1f%% %16.1f\n", name.c_str(), f.pack_mbs, f.read_mbs,
                100 * f.share, f.random_us);
  benchmark::Shutdown();
  return 0;
}
