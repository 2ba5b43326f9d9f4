// Compaction of a compressed file grown by rewriting, against a copy of the
// same file into a new compressed file (what `revaro cp --compressed` does)
// in the same run. The corpus is system text (the headers under
// /usr/include, joined in name order); it is packed with 4096- and with
// 16384-byte blocks, then 20,000 pieces of 4 KiB at random positions are
// overwritten with text from elsewhere in the corpus, so that blocks move
// and leave free space. Each iteration starts from that rewritten file.
//
// REVARO_CORPUS_MB sets the corpus size (default 64). After the runs a table
// gives, for each block size, the size on disk of a fresh pack of the
// original content, the rewritten file (and the free space inside it), the
// compacted one and a fresh pack of the rewritten content, as shares of the
// content.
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
#include <map>
#include <random>
#include <string>
#include <vector>

#include "revaro/revaro.h"

namespace {

namespace fs = std::filesystem;

constexpr int OVERWRITES = 20000;
constexpr int32_t PIECE = 4096;
constexpr int16_t BLOCK_SIZES[] = {4096, 16384};

size_t corpus_limit() {
  const char *mb = std::getenv("REVARO_CORPUS_MB");
  return static_cast<size_t>(mb != nullptr ? std::atoi(mb) : 64) << 20;
}

std::string read_whole(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

const std::string &corpus() {
  static const std::string all = [] {
    std::vector<fs::path> paths;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(
             "/usr/include", fs::directory_options::skip_permission_denied, ec),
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
    for (const fs::path &p : paths) {
      if (joined.size() >= limit) break;
      joined += read_whole(p);
    }
    joined.resize(std::min(joined.size(), limit));
    return joined;
  }();
  return all;
}

off_t disk_size(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

bool write_whole(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

// The free space inside the compressed file at path, or -1.
int64_t free_space(const std::string &path) {
  int16_t h = -1;
  if (revaro_open(&h, path.c_str(), nullptr) != ZKW_OK) return -1;
  int32_t bytes = -1;
  const ZKW_STATUS status = revaro_free_space(h, &bytes);
  ZKW_CLOSE(h);
  return status == ZKW_OK ? bytes : -1;
}

// The files of the run for one block size: the fresh packs, the rewritten
// file kept aside, and the working file each iteration starts from.
struct Files {
  std::string dir;
  std::string original;
  std::string fresh;
  std::string rewritten;
  std::string work;
  std::string target;
  off_t original_size = 0;
  off_t fresh_size = 0;
  off_t rewritten_size = 0;
  int64_t rewritten_free = 0;
  off_t compacted_size = 0;
  bool compacted_as_fresh = false;
  std::string rewritten_bytes;
};

const std::string &run_dir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/revaro-compact-XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return dir;
}

Files make_files(int16_t block_size) {
  Files s;
  s.dir = run_dir() + "/" + std::to_string(block_size);
  fs::create_directory(s.dir);
  s.original = s.dir + "/original";
  s.fresh = s.dir + "/fresh";
  s.rewritten = s.dir + "/rewritten";
  s.work = s.dir + "/work";
  s.target = s.dir + "/target";
  const std::string &text = corpus();
  std::string content = text;
  write_whole(s.original, text);
  ZKW_COPY(s.original.c_str(), nullptr, block_size, ZKW_COMPRESSED, nullptr);
  s.original_size = disk_size(s.original);
  write_whole(s.rewritten, text);
  ZKW_COPY(s.rewritten.c_str(), nullptr, block_size, ZKW_COMPRESSED, nullptr);
  int16_t h = -1;
  ZKW_OPEN(&h, s.rewritten.c_str(), ZKW_FLAG_WRITE, 0, 1024, block_size);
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
  s.rewritten_free = free_space(s.rewritten);
  s.rewritten_bytes = read_whole(s.rewritten);
  write_whole(s.fresh, content);
  ZKW_COPY(s.fresh.c_str(), nullptr, block_size, ZKW_COMPRESSED, nullptr);
  s.fresh_size = disk_size(s.fresh);
  return s;
}

Files &files(int16_t block_size) {
  static std::map<int16_t, Files> all;
  auto found = all.find(block_size);
  if (found == all.end()) {
    found = all.emplace(block_size, make_files(block_size)).first;
  }
  return found->second;
}

void restore(const Files &f) { write_whole(f.work, f.rewritten_bytes); }

void BM_Compact(benchmark::State &state) {
  Files &f = files(static_cast<int16_t>(state.range(0)));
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
void BM_CopyCompressed(benchmark::State &state) {
  const auto block_size = static_cast<int16_t>(state.range(0));
  Files &f = files(block_size);
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.file_block_size = block_size;
  for (auto _ : state) {
    state.PauseTiming();
    restore(f);
    std::remove(f.target.c_str());
    state.ResumeTiming();
    if (revaro_copy(f.work.c_str(), f.target.c_str(), &o, nullptr) != ZKW_OK) {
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

BENCHMARK(BM_Compact)
    ->Arg(4096)
    ->Arg(16384)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CopyCompressed)
    ->Arg(4096)
    ->Arg(16384)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double content = static_cast<double>(corpus().size());
  std::printf("\ncontent %zu bytes, %d overwrites of %d bytes\n",
              corpus().size(), OVERWRITES, PIECE);
  auto row = [content](const char *what, int64_t bytes) {
    std::printf("  %-34s %12lld %8.4f\n", what, static_cast<long long>(bytes),
                static_cast<double>(bytes) / content);
  };
  for (const int16_t block_size : BLOCK_SIZES) {
    Files &f = files(block_size);
    std::printf("blocks of %d%*s %12s %8s\n", block_size, 22, "", "bytes",
                "share");
    row("fresh pack of the original", f.original_size);
    row("rewritten", f.rewritten_size);
    row("  free inside it", f.rewritten_free);
    row("compacted", f.compacted_size);
    row("fresh pack of the rewritten content", f.fresh_size);
    std::printf(
        "  compacted bytes %s the fresh pack's; compacted / fresh %.4f\n",
        f.compacted_as_fresh ? "equal" : "DIFFER FROM",
        static_cast<double>(f.compacted_size) /
            static_cast<double>(f.fresh_size));
  }
  fs::remove_all(run_dir());
  return 0;
}
