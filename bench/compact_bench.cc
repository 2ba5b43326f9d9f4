// Compaction of a compressed file grown by rewriting, against a copy of the
// same file into a new compressed file (what `revaro cp --compressed` does)
// in the same run. The corpus is system text (the headers under
// /usr/include, joined in name order); it is packed with 4096-byte blocks,
// then 20,000 pieces of 4 KiB at random positions are overwritten with text
// from elsewhere in the corpus, so that blocks move and leave free space.
// Each iteration starts from that rewritten file.
//
// REVARO_CORPUS_MB sets the corpus size (default 64). After the runs a table
// gives the size on disk of the fresh pack, the rewritten file and the
// compacted one, as shares of the content.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "revaro/revaro.h"

namespace {

namespace fs = std::filesystem;

constexpr int OVERWRITES = 20000;
constexpr int32_t PIECE = 4096;
constexpr int16_t BLOCK_SIZE = 4096;

size_t corpus_limit() {
  const char* mb = std::getenv("REVARO_CORPUS_MB");
  return static_cast<size_t>(mb != nullptr ? std::atoi(mb) : 64) << 20;
}

std::string read_whole(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

const std::string& corpus() {
  static const std::string all = [] {
    std::vector<fs::path> paths;
    std::error_code ec;
    for (fs::recursive_directory_iterator
             it("/usr/include", fs::directory_options::skip_permission_denied,
                ec),
         end;
         it != end; it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
        paths.push_back(it->path());
      }
    }
    std::sort(paths.begin(), paths.end());
    std::string joined;
    const size_t limit = corpus_limit();
    for (const fs::path& p : paths) {
      if (joined.size() >= limit) break;
      joined += read_whole(p);
    }
    joined.resize(std::min(joined.size(), limit));
    return joined;
  }();
  return all;
}

off_t disk_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

bool write_whole(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

// The files of the run: the fresh pack, the rewritten file kept aside, and
// the working file each iteration starts from.
struct Files {
  std::string dir;
  std::string fresh;
  std::string rewritten;
  std::string work;
  std::string target;
  off_t fresh_size = 0;
  off_t rewritten_size = 0;
  off_t compacted_size = 0;
  bool compacted_as_fresh = false;
  std::string rewritten_bytes;
};

Files& files() {
  static Files f = [] {
    Files s;
    char pattern[] = "/tmp/revaro-compact-XXXXXX";
    s.dir = mkdtemp(pattern);
    s.fresh = s.dir + "/fresh";
    s.rewritten = s.dir + "/rewritten";
    s.work = s.dir + "/work";
    s.target = s.dir + "/target";
    const std::string& text = corpus();
    std::string content = text;
    write_whole(s.rewritten, text);
    ZKW_COPY(s.rewritten.c_str(), nullptr, BLOCK_SIZE, ZKW_COMPRESSED,
             nullptr);
    int16_t h = -1;
    ZKW_OPEN(&h, s.rewritten.c_str(), ZKW_FLAG_WRITE, 0, 1024, BLOCK_SIZE);
    std::mt19937 rng(42);
    const auto span = static_cast<uint32_t>(text.size() - PIECE);
    for (int i = 0; i < OVERWRITES; ++i) {
      const uint32_t at = rng() % span;
      const uint32_t from = rng() % span;
      int32_t done = 0;
      ZKW_SEEK(h, static_cast<int32_t>(at), ZKW_SEEK_SET, nullptr);
      ZKW_WRITE(h, text.data() + from, PIECE, &done);
      content.replace(at, PIECE, text, from, PIECE);
    }
    ZKW_CLOSE(h);
    s.rewritten_size = disk_size(s.rewritten);
    s.rewritten_bytes = read_whole(s.rewritten);
    write_whole(s.fresh, content);
    ZKW_COPY(s.fresh.c_str(), nullptr, BLOCK_SIZE, ZKW_COMPRESSED, nullptr);
    s.fresh_size = disk_size(s.fresh);
    return s;
  }();
  return f;
}

void restore(const Files& f) { write_whole(f.work, f.rewritten_bytes); }

void BM_Compact(benchmark::State& state) {
  Files& f = files();
  for (auto _ : state) {
    state.PauseTiming();
    restore(f);
    state.ResumeTiming();
    if (revaro_compact(f.work.c_str(), 0, nullptr) != ZKW_OK) {
      state.SkipWithError("revaro_compact failed");
      return;
    }
  }
  f.compacted_size = disk_size(f.work);
  f.compacted_as_fresh = read_whole(f.work) == read_whole(f.fresh);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(corpus().size()));
}

// The same content copied into a new compressed file with the same block
// size and made durable, as the tool's cp to a compressed target does
// before it renames the copy over the target.
void BM_CopyCompressed(benchmark::State& state) {
  Files& f = files();
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.file_block_size = BLOCK_SIZE;
  for (auto _ : state) {
    state.PauseTiming();
    restore(f);
    std::remove(f.target.c_str());
    state.ResumeTiming();
    if (revaro_copy(f.work.c_str(), f.target.c_str(), &o, nullptr) !=
        ZKW_OK) {
      state.SkipWithError("revaro_copy failed");
      return;
    }
    const int fd = open(f.target.c_str(), O_RDONLY);
    fsync(fd);
    close(fd);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(corpus().size()));
}

BENCHMARK(BM_Compact)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyCompressed)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Files& f = files();
  const double content = static_cast<double>(corpus().size());
  std::printf("\ncontent %zu bytes, %d overwrites of %d bytes, blocks of %d\n",
              corpus().size(), OVERWRITES, PIECE, BLOCK_SIZE);
  std::printf("%-12s %12s %8s\n", "file", "bytes", "share");
  std::printf("%-12s %12lld %8.4f\n", "fresh pack",
              static_cast<long long>(f.fresh_size), f.fresh_size / content);
  std::printf("%-12s %12lld %8.4f\n", "rewritten",
              static_cast<long long>(f.rewritten_size),
              f.rewritten_size / content);
  std::printf("%-12s %12lld %8.4f\n", "compacted",
              static_cast<long long>(f.compacted_size),
              f.compacted_size / content);
  std::printf("compacted bytes %s the fresh pack's\n",
              f.compacted_as_fresh ? "equal" : "DIFFER FROM");
  fs::remove_all(f.dir);
  return 0;
}
