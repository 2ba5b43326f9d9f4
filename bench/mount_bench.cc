// The same file operations through a mount, through the library's own calls
// and on a plain directory, in one run: sequential writes and reads in
// 64 KiB calls and 4 KiB random reads (anywhere, and each one a miss) of
// 64 MiB of system headers, stored compressed (4096-byte blocks); then
// random 4 KiB reads on 1 and 4 threads, each with a file of its own or all
// in one file; then 1 MiB writes at
// random offsets of a sparse file of 1 TiB, of the second compressed format
// (through a second mount that makes new files so). The benchmark makes its
// own mounts, in a mount namespace of its own, and ends with a table of
// rates and ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "revaro/revaro.h"

#ifndef REVARO_MOUNT_PATH
#define REVARO_MOUNT_PATH ""
#endif

namespace {

namespace fs = std::filesystem;

constexpr size_t CORPUS_BYTES = 64 << 20;
constexpr size_t CALL_BYTES = 64 << 10;
constexpr size_t RANDOM_BYTES = 4096;
constexpr int RANDOM_READS = 20000;
// The reads that each miss every cache, one per slot of this many bytes.
constexpr int MISS_READS = 2000;
constexpr size_t MISS_SLOT = 16 << 10;
constexpr int16_t FILE_BLOCK = 4096;
constexpr int16_t CACHE_KB = 1024;
// The sparse file: its length, and the writes at random offsets in it.
constexpr int64_t SPARSE_LENGTH = int64_t{1} << 40;
constexpr size_t SPARSE_BYTES = 1 << 20;
constexpr int SPARSE_WRITES = 100;

// 64 MiB of the system's headers, end to end, repeated as needed.
std::vector<char> make_corpus() {
  std::vector<char> corpus;
  corpus.reserve(CORPUS_BYTES);
  std::error_code ec;
  while (corpus.size() < CORPUS_BYTES) {
    const size_t before = corpus.size();
    for (auto it = fs::recursive_directory_iterator("/usr/include", ec);
         it != fs::recursive_directory_iterator() && corpus.size() < CORPUS_BYTES;
         it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
      const size_t take = std::min(bytes.size(), CORPUS_BYTES - corpus.size());
      corpus.insert(corpus.end(), bytes.begin(), bytes.begin() + take);
    }
    if (corpus.size() == before) std::abort();
  }
  return corpus;
}

const std::vector<char>& corpus() {
  static const std::vector<char> bytes = make_corpus();
  return bytes;
}

struct Places {
  std::string source;  // what the mount shows
  std::string mount;   // the mount point
  std::string mount2;  // the mount point of the second format's new files
  std::string plain;   // an ordinary directory beside them
};
Places g_places;
// write(2) of the corpus to path in 64 KiB calls.
void system_write(const std::string& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) std::abort();
  const auto& c = corpus();
  for (size_t at = 0; at < c.size(); at += CALL_BYTES) {
    if (::write(fd, c.data() + at, CALL_BYTES) != static_cast<ssize_t>(CALL_BYTES)) std::abort();
  }
  if (::close(fd) != 0) std::abort();
}

void system_read(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  std::vector<char> buffer(CALL_BYTES);
  size_t total = 0;
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += n;
  ::close(fd);
  if (total != CORPUS_BYTES) std::abort();
}

// The offsets of the random reads with a seed: anywhere in the corpus, so
// that later reads find pages earlier ones brought in.
std::vector<int64_t> random_offsets(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<int64_t> offsets(RANDOM_READS);
  for (int64_t& at : offsets) at = rng() % (CORPUS_BYTES - RANDOM_BYTES);
  return offsets;
}

// The offsets of reads that each find nothing read before, by the kernel
// or the library: one read in the first half of each of MISS_READS distinct
// MISS_SLOT-byte slots, so that no two reads share a block or a page, and
// no read lies just past the pages of another.
std::vector<int64_t> miss_offsets() {
  std::vector<int64_t> slots(CORPUS_BYTES / MISS_SLOT);
  for (size_t i = 0; i < slots.size(); ++i) slots[i] = static_cast<int64_t>(i);
  std::mt19937 rng(5);
  std::shuffle(slots.begin(), slots.end(), rng);
  slots.resize(MISS_READS);
  for (int64_t& at : slots) at = at * MISS_SLOT + rng() % (MISS_SLOT / 2);
  return slots;
}

void system_random(const std::string& path, const std::vector<int64_t>& offsets) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  std::vector<char> buffer(RANDOM_BYTES);
  for (const int64_t at : offsets) {
    if (::pread(fd, buffer.data(), RANDOM_BYTES, at) != RANDOM_BYTES) std::abort();
  }
  ::close(fd);
}

void library_write(const std::string& path) {
  int16_t h = -1;
  if (ZKW_OPEN(&h, path.c_str(), ZKW_FLAG_CREATE, ZKW_COMPRESSED, CACHE_KB, FILE_BLOCK) != ZKW_OK) std::abort();
  const auto& c = corpus();
  for (size_t at = 0; at < c.size();) {
    const int32_t want = static_cast<int32_t>(std::min<size_t>(ZKW_MAX_TRANSFER, c.size() - at));
    int32_t done = 0;
    if (ZKW_WRITE(h, c.data() + at, want, &done) != ZKW_OK) std::abort();
    at += static_cast<size_t>(done);
  }
  if (ZKW_CLOSE(h) != ZKW_OK) std::abort();
}

void library_read(const std::string& path) {
  int16_t h = -1;
  if (ZKW_OPEN(&h, path.c_str(), 0, ZKW_COMPRESSED, CACHE_KB, FILE_BLOCK) != ZKW_OK) std::abort();
  std::vector<char> buffer(CALL_BYTES);
  size_t total = 0;
  for (;;) {
    int32_t done = 0;
    if (ZKW_READ(h, buffer.data(), ZKW_MAX_TRANSFER, &done) != ZKW_OK) std::abort();
    if (done == 0) break;
    total += static_cast<size_t>(done);
  }
  ZKW_CLOSE(h);
  if (total != CORPUS_BYTES) std::abort();
}

void library_random(const std::string& path, const std::vector<int64_t>& offsets) {
  int16_t h = -1;
  if (ZKW_OPEN(&h, path.c_str(), 0, ZKW_COMPRESSED, CACHE_KB, FILE_BLOCK) != ZKW_OK) std::abort();
  std::vector<char> buffer(RANDOM_BYTES);
  for (const int64_t at : offsets) {
    int32_t position = 0;
    int32_t done = 0;
    if (ZKW_SEEK(h, static_cast<int32_t>(at), ZKW_SEEK_SET, &position) != ZKW_OK ||
        ZKW_READ(h, buffer.data(), RANDOM_BYTES, &done) != ZKW_OK || done != RANDOM_BYTES) {
      std::abort();
    }
  }
  ZKW_CLOSE(h);
}

// The offsets of the sparse file's writes: distinct, on SPARSE_BYTES
// edges, each followed by a hole.
std::vector<int64_t> sparse_offsets() {
  std::mt19937_64 rng(3);
  std::vector<int64_t> offsets;
  const uint64_t slots = SPARSE_LENGTH / (2 * SPARSE_BYTES);
  while (offsets.size() < static_cast<size_t>(SPARSE_WRITES)) {
    const auto at = static_cast<int64_t>(rng() % slots * 2 * SPARSE_BYTES);
    if (std::find(offsets.begin(), offsets.end(), at) == offsets.end()) offsets.push_back(at);
  }
  return offsets;
}

// The corpus's bytes of the sparse file's i-th write.
const char* sparse_bytes(size_t i) {
  return corpus().data() + (i * SPARSE_BYTES) % (CORPUS_BYTES - SPARSE_BYTES);
}

void system_sparse(const std::string& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0 || ::ftruncate(fd, SPARSE_LENGTH) != 0) std::abort();
  const std::vector<int64_t> offsets = sparse_offsets();
  for (size_t i = 0; i < offsets.size(); ++i) {
    if (::pwrite(fd, sparse_bytes(i), SPARSE_BYTES, offsets[i]) !=
        static_cast<ssize_t>(SPARSE_BYTES)) {
      std::abort();
    }
  }
  if (::close(fd) != 0) std::abort();
}

void library_sparse(const std::string& path) {
  REVARO_OPTIONS options;
  revaro_options_init(&options);
  options.flags = ZKW_FLAG_CREATE | REVARO_FLAG_FORMAT2;
  options.cache_kb = CACHE_KB;
  int16_t h = -1;
  if (revaro_open(&h, path.c_str(), &options) != ZKW_OK ||
      revaro_truncate64(h, SPARSE_LENGTH) != ZKW_OK) {
    std::abort();
  }
  const std::vector<int64_t> offsets = sparse_offsets();
  for (size_t i = 0; i < offsets.size(); ++i) {
    if (revaro_seek64(h, offsets[i], ZKW_SEEK_SET, nullptr) != ZKW_OK ||
        revaro_write64(h, sparse_bytes(i), SPARSE_BYTES) != ZKW_OK) {
      std::abort();
    }
  }
  if (ZKW_CLOSE(h) != ZKW_OK) std::abort();
}

// One case: the operation on the file that belongs to the place. MOUNT
// reads go through the mount program every time (the kernel's copy is
// dropped before each round); MOUNT_CACHED lets the kernel keep its pages,
// as it does for a file nobody changes.
enum class Place { LIBRARY, MOUNT, PLAIN, MOUNT_CACHED };

std::string file_of(Place place, const char* name) {
  switch (place) {
    case Place::LIBRARY: return g_places.source + "/api-" + name;
    case Place::MOUNT:
    case Place::MOUNT_CACHED: return g_places.mount + "/mnt-" + name;
    case Place::PLAIN: return g_places.plain + "/" + name;
  }
  return {};
}

void BM_SequentialWrite(benchmark::State& state) {
  const Place place = static_cast<Place>(state.range(0));
  const std::string path = file_of(place, "write");
  for (auto _ : state) {
    if (place == Place::LIBRARY) library_write(path); else system_write(path);
  }
  state.SetBytesProcessed(static_cast<int64_t>(CORPUS_BYTES) * state.iterations());
}

// Makes the kernel drop its pages of a file of the mount, so that the next
// read goes through the mount program.
void drop_kernel_pages(benchmark::State& state, Place place, const char* name) {
  if (place != Place::MOUNT) return;
  state.PauseTiming();
  const std::string path = g_places.mount + "/mnt-" + name;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) std::abort();
  ::close(fd);
  state.ResumeTiming();
}

// The file read by the read cases, written once by the same place.
std::string read_file(Place place, const char* name = "read") {
  const std::string path = file_of(place, name);
  if (!fs::exists(path)) {
    if (place == Place::LIBRARY) library_write(path); else system_write(path);
  }
  return path;
}

void BM_SequentialRead(benchmark::State& state) {
  const Place place = static_cast<Place>(state.range(0));
  const std::string path = read_file(place);
  for (auto _ : state) {
    drop_kernel_pages(state, place, "read");
    if (place == Place::LIBRARY) library_read(path); else system_read(path);
  }
  state.SetBytesProcessed(static_cast<int64_t>(CORPUS_BYTES) * state.iterations());
}

// Random 4 KiB reads at the offsets given, the kernel's copy dropped before
// each round.
void random_reads(benchmark::State& state, const std::vector<int64_t>& offsets) {
  const Place place = static_cast<Place>(state.range(0));
  const std::string path = read_file(place);
  for (auto _ : state) {
    drop_kernel_pages(state, place, "read");
    if (place == Place::LIBRARY) library_random(path, offsets); else system_random(path, offsets);
  }
  state.SetItemsProcessed(static_cast<int64_t>(offsets.size()) * state.iterations());
}

// 20000 reads anywhere: later ones find pages that earlier ones brought in.
void BM_RandomRead4K(benchmark::State& state) { random_reads(state, random_offsets(1)); }

// 2000 reads that each miss: the cost of one read that no cache serves.
void BM_RandomMisses4K(benchmark::State& state) { random_reads(state, miss_offsets()); }

// Files of their own for the readers on several threads.
constexpr const char* READER_FILES[] = {"read", "read-1", "read-2", "read-3"};
constexpr int READERS_MAX = 4;

// Random 4 KiB reads on range(1) threads at once, each with a file of its
// own, or all in the first file when range(2) is 1; through the library
// (place 0) or the mount (place 1), the kernel's copy dropped first.
void BM_ParallelRandom4K(benchmark::State& state) {
  const Place place = static_cast<Place>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const bool one_file = state.range(2) == 1;
  std::vector<std::string> paths;
  for (int i = 0; i < threads; ++i) paths.push_back(read_file(place, READER_FILES[one_file ? 0 : i]));
  for (auto _ : state) {
    for (int i = 0; i < threads; ++i) drop_kernel_pages(state, place, READER_FILES[one_file ? 0 : i]);
    std::vector<std::thread> readers;
    for (int i = 0; i < threads; ++i) {
      readers.emplace_back([&, i] {
        const std::vector<int64_t> offsets = random_offsets(static_cast<unsigned>(i + 1));
        if (place == Place::LIBRARY) library_random(paths[i], offsets); else system_random(paths[i], offsets);
      });
    }
    for (std::thread& reader : readers) reader.join();
  }
  state.SetItemsProcessed(static_cast<int64_t>(RANDOM_READS) * threads * state.iterations());
}
BENCHMARK(BM_ParallelRandom4K)
    ->ArgNames({"place", "threads", "one_file"})
    ->Args({0, 1, 0})->Args({1, 1, 0})->Args({0, READERS_MAX, 0})->Args({1, READERS_MAX, 0})
    ->Args({0, READERS_MAX, 1})->Args({1, READERS_MAX, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

void places(benchmark::internal::Benchmark* b) {
  b->ArgName("place")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
}
// The sparse file written anew each round: through the library (place 0),
// the mount of the second format (1), or on the plain directory (2).
void BM_SparseWrite1M(benchmark::State& state) {
  const auto place = static_cast<int>(state.range(0));
  const std::string path = place == 0   ? g_places.source + "/api-sparse"
                           : place == 1 ? g_places.mount2 + "/mnt-sparse"
                                        : g_places.plain + "/sparse";
  for (auto _ : state) {
    if (place == 0) library_sparse(path); else system_sparse(path);
  }
  state.SetBytesProcessed(static_cast<int64_t>(SPARSE_BYTES) * SPARSE_WRITES *
                          state.iterations());
}
BENCHMARK(BM_SparseWrite1M)
    ->ArgName("place")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_SequentialWrite)->Apply(places);
BENCHMARK(BM_SequentialRead)->Apply(places);
BENCHMARK(BM_RandomRead4K)->Apply(places);
BENCHMARK(BM_RandomMisses4K)->Apply(places);

// Collects each case's rate, then prints rates and ratios side by side.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const auto it = run.counters.find("items_per_second");
      const auto bt = run.counters.find("bytes_per_second");
      double rate = 0;
      if (it != run.counters.end()) rate = it->second.value;
      else if (bt != run.counters.end()) rate = bt->second.value / 1e6;
      rates_[run.benchmark_name()] = rate;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-18s %12s %12s %12s %12s %10s %10s\n", "case", "library", "mount",
                "mount,cached", "plain dir", "mnt/lib", "mnt/plain");
    for (const char* name : {"BM_SequentialWrite", "BM_SequentialRead", "BM_RandomRead4K",
                             "BM_RandomMisses4K"}) {
      const double lib = rates_[std::string(name) + "/place:0/real_time"];
      const double mnt = rates_[std::string(name) + "/place:1/real_time"];
      const double pln = rates_[std::string(name) + "/place:2/real_time"];
      const double hot = rates_[std::string(name) + "/place:3/real_time"];
      std::printf("%-18s %12.1f %12.1f %12.1f %12.1f %10.2f %10.2f\n", name + 3, lib, mnt, hot,
                  pln, lib > 0 ? mnt / lib : 0, pln > 0 ? mnt / pln : 0);
    }
    std::printf("(MB/s for the sequential cases, reads per second for the random ones:\n"
                " RandomMisses4K's reads each miss every cache; the ratios compare the\n"
                " uncached mount)\n");
    std::printf("\n%-26s %12s %12s %10s %10s\n", "random 4 KiB reads", "library", "mount",
                "mnt/lib", "x 1 thread");
    const auto parallel = [&](int place, int threads, int one_file) {
      return rates_["BM_ParallelRandom4K/place:" + std::to_string(place) + "/threads:" +
                    std::to_string(threads) + "/one_file:" + std::to_string(one_file) +
                    "/real_time"];
    };
    const double one_mnt = parallel(1, 1, 0);
    for (const auto& [label, threads, one_file] :
         {std::tuple{"1 thread", 1, 0}, std::tuple{"4 threads, 4 files", READERS_MAX, 0},
          std::tuple{"4 threads, 1 file", READERS_MAX, 1}}) {
      const double lib = parallel(0, threads, one_file);
      const double mnt = parallel(1, threads, one_file);
      std::printf("%-26s %12.1f %12.1f %10.2f %10.2f\n", label, lib, mnt, lib > 0 ? mnt / lib : 0,
                  one_mnt > 0 ? mnt / one_mnt : 0);
    }
    std::printf("(reads per second in all; the last column compares the mount with its own\n"
                " rate on one thread)\n");
    const auto sparse = [&](int place) {
      return rates_["BM_SparseWrite1M/place:" + std::to_string(place) + "/real_time"];
    };
    std::printf("\n%-26s %12s %12s %12s %10s\n", "1 MiB writes in 1 TiB", "library", "mount",
                "plain dir", "mnt/lib");
    std::printf("%-26s %12.1f %12.1f %12.1f %10.2f\n", "second format", sparse(0), sparse(1),
                sparse(2), sparse(0) > 0 ? sparse(1) / sparse(0) : 0);
    std::printf("(MB/s; the plain directory's file is a plain sparse one)\n");
  }

 private:
  std::map<std::string, double> rates_;
};

// Makes the mount in a new mount namespace; false when the machine cannot.
bool make_mount() {
  if (std::strlen(REVARO_MOUNT_PATH) == 0 || access("/dev/fuse", R_OK | W_OK) != 0) return false;
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  std::string base = (fs::temp_directory_path() / "revaro-mount-bench-XXXXXX").string();
  if (mkdtemp(base.data()) == nullptr) return false;
  g_places = {base + "/src", base + "/mnt", base + "/mnt2", base + "/plain"};
  for (const std::string& dir : {g_places.source, g_places.mount, g_places.mount2, g_places.plain}) {
    fs::create_directory(dir);
  }
  // Both mounts show the same source tree; only their new files differ.
  for (const auto& [point, settings] : {std::pair{g_places.mount, "block=4096"},
                                        std::pair{g_places.mount2, "format=2"}}) {
    const pid_t child = fork();
    if (child == 0) {
      execl(REVARO_MOUNT_PATH, REVARO_MOUNT_PATH, g_places.source.c_str(), point.c_str(), "-o",
            settings, static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  }
  return true;
}

void remove_mount() {
  const std::string base = fs::path(g_places.source).parent_path();
  for (const std::string& point : {g_places.mount, g_places.mount2}) {
    if (std::system(("fusermount3 -u " + point).c_str()) != 0) std::perror("unmount");
  }
  std::error_code ignored;
  fs::remove_all(base, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!make_mount()) {
    std::fprintf(stderr, "mount_bench: this machine cannot make the mount; nothing measured\n");
    return 0;
  }
  corpus();
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  remove_mount();
  benchmark::Shutdown();
  return 0;
}
