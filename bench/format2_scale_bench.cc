// Format-2 files of growing logical sizes through revaro_open, each sparse:
// runs of text spread over the content and its last bytes, in blocks of
// 16 KiB and of 1 MiB. For each the program prints the bytes on disk, the
// file reads and the memory of a read-only revaro_open (which classifies
// the file first) and the most the handle held while reading, the rate of
// the writes that made it (commit included) and of reading the runs back,
// and the file reads and time of 200 random 4 KiB reads: reads per open
// and memory per handle must not grow with the file. Given --file, it
// measures an existing file instead: the file reads and memory of each of
// OPENS read-only opens, then the file reads, time and most memory held of
// READS random 4 KiB reads through one handle, beside the handle's cache.
//
//   format2_scale_bench [DIR]   (DIR: where the files go, default /tmp)
//   format2_scale_bench --file FILE [OPENS [READS]]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_map>

#include "base/memory.h"
#include "pager/store_fs.h"
#include "revaro/revaro.h"

namespace {

using namespace revaro;

// Reads of the file system beneath the pager.
long g_reads = 0;
STORE_FS g_counting;
const STORE_FS* g_below = nullptr;

int32_t counted_read_at(int32_t fd, void* buffer, uint32_t count,
                        int64_t offset) {
  ++g_reads;
  return g_below->read_at(fd, buffer, count, offset);
}

int32_t counted_read_two(int32_t fd, void* first, uint32_t first_count,
                         void* second, uint32_t second_count, int64_t offset) {
  ++g_reads;
  return g_below->read_two(fd, first, first_count, second, second_count,
                           offset);
}

// Live bytes of the library's allocations, and the most seen since reset.
std::unordered_map<void*, size_t>* g_blocks;
long g_live = 0;
long g_peak = 0;
MEM_HOOKS g_heap;

void note(void* block, size_t size) {
  if (block == nullptr) return;
  (*g_blocks)[block] = size;
  g_live += static_cast<long>(size);
  if (g_live > g_peak) g_peak = g_live;
}

void forget(void* block) {
  const auto it = g_blocks->find(block);
  if (it == g_blocks->end()) return;
  g_live -= static_cast<long>(it->second);
  g_blocks->erase(it);
}

void* counted_alloc(uint16_t size) {
  void* block = g_heap.alloc(size);
  note(block, size);
  return block;
}

void* counted_alloc_wide(size_t size) {
  void* block = g_heap.alloc_wide(size);
  note(block, size);
  return block;
}

void counted_free(void* block) {
  forget(block);
  g_heap.free(block);
}

void* counted_realloc(void* block, uint16_t size) {
  void* grown = g_heap.realloc(block, size);
  if (grown != nullptr) {
    forget(block);
    note(grown, size);
  }
  return grown;
}

std::string text_of(size_t bytes) {
  const std::string line =
      "a line of a log, number 0123456789, with some words\n";
  std::string out;
  while (out.size() < bytes) out += line;
  out.resize(bytes);
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                       start)
      .count();
}

struct ROW {
  int32_t block;     // file block size
  int64_t size;      // logical length
  int runs;          // runs of text spread over it
  size_t run_bytes;  // bytes of each
};

int16_t open_file(const std::string& path, uint32_t flags, int32_t block) {
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = flags | REVARO_FLAG_FORMAT2;
  o.file_block_size = block;
  int16_t h = -1;
  return revaro_open(&h, path.c_str(), &o) == ZKW_OK ? h : -1;
}

int64_t run_at(const ROW& row, int i) {
  return (row.size - static_cast<int64_t>(row.run_bytes) - 10) / row.runs * i;
}

// Writes the row's runs and its last 10 bytes: seconds, or -1.
double build(const std::string& path, const ROW& row, const std::string& run) {
  const auto start = std::chrono::steady_clock::now();
  const int16_t h = open_file(path, ZKW_FLAG_CREATE, row.block);
  if (h < 0) return -1;
  bool ok = true;
  for (int i = 0; i < row.runs && ok; ++i) {
    ok = revaro_seek64(h, run_at(row, i), ZKW_SEEK_SET, nullptr) == ZKW_OK &&
         revaro_write64(h, run.data(), run.size()) == ZKW_OK;
  }
  ok = ok && revaro_seek64(h, row.size - 10, ZKW_SEEK_SET, nullptr) == ZKW_OK &&
       revaro_write64(h, run.data(), 10) == ZKW_OK;
  ok = ZKW_CLOSE(h) == ZKW_OK && ok;
  return ok ? seconds_since(start) : -1;
}

// Reads the runs back through h, checking them: seconds, or -1.
double read_runs(int16_t h, const ROW& row, const std::string& run) {
  std::string back(run.size(), '\0');
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < row.runs; ++i) {
    size_t done = 0;
    if (revaro_seek64(h, run_at(row, i), ZKW_SEEK_SET, nullptr) != ZKW_OK ||
        revaro_read64(h, back.data(), back.size(), &done) != ZKW_OK ||
        back != run) {
      return -1;
    }
  }
  return seconds_since(start);
}

// Reads of the file system and bytes held by one read-only open of path.
bool measure_open(const std::string& path, long* reads, long* bytes) {
  const long base = g_live;
  g_reads = 0;
  int16_t h = -1;
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  if (revaro_open(&h, path.c_str(), &o) != ZKW_OK) return false;
  *reads = g_reads;
  *bytes = g_live - base;
  return ZKW_CLOSE(h) == ZKW_OK;
}

// Random 4 KiB reads of h over [0, size): file reads per read and
// microseconds per read, or false.
bool random_reads(int16_t h, int64_t size, int count, double* reads,
                  double* micros) {
  std::mt19937_64 random(5);
  static char buffer[4096];
  g_reads = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    const auto at = static_cast<int64_t>(
        random() % static_cast<uint64_t>(size - 4096));
    size_t done = 0;
    if (revaro_seek64(h, at, ZKW_SEEK_SET, nullptr) != ZKW_OK ||
        revaro_read64(h, buffer, sizeof buffer, &done) != ZKW_OK ||
        done != sizeof buffer) {
      return false;
    }
  }
  *micros = seconds_since(start) / count * 1e6;
  *reads = static_cast<double>(g_reads) / count;
  return true;
}

int measure_file(const std::string& path, int opens, int count) {
  long most_reads = 0;
  long most_bytes = 0;
  for (int i = 0; i < opens; ++i) {
    long reads = 0;
    long bytes = 0;
    if (!measure_open(path, &reads, &bytes)) return 1;
    most_reads = std::max(most_reads, reads);
    most_bytes = std::max(most_bytes, bytes);
  }
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  if (count == 0) {
    std::printf("%s: %d opens: at most %ld file reads and %ld bytes each\n",
                path.c_str(), opens, most_reads, most_bytes);
    return 0;
  }
  const long base = g_live;
  g_peak = g_live;
  int16_t h = -1;
  int64_t size = 0;
  if (revaro_open(&h, path.c_str(), &o) != ZKW_OK ||
      revaro_length64(h, &size) != ZKW_OK) {
    return 1;
  }
  double reads = 0;
  double micros = 0;
  if (!random_reads(h, size, count, &reads, &micros)) return 1;
  std::printf("%s: %lld bytes; %d opens: at most %ld file reads and %ld bytes "
              "each; %d random 4 KiB reads: %.2f file reads and %.1f us each, "
              "%ld bytes held at most (cache %d KB)\n",
              path.c_str(), static_cast<long long>(size), opens, most_reads,
              most_bytes, count, reads, micros, g_peak - base, o.cache_kb);
  return ZKW_CLOSE(h) == ZKW_OK ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool one_file = argc > 2 && std::string(argv[1]) == "--file";
  const std::string dir = argc > 1 && !one_file ? argv[1] : "/tmp";
  const std::string path = dir + "/format2_scale_bench.zkw";
  g_below = store_fs();
  g_counting = *g_below;
  g_counting.read_at = counted_read_at;
  g_counting.read_two =
      g_below->read_two != nullptr ? counted_read_two : nullptr;
  set_store_fs(&g_counting);
  g_blocks = new std::unordered_map<void*, size_t>;
  g_heap = mem_hooks();
  MEM_HOOKS counting = g_heap;
  counting.alloc = counted_alloc;
  counting.free = counted_free;
  counting.realloc = counted_realloc;
  counting.alloc_wide = counted_alloc_wide;
  set_mem_hooks(counting);
  if (one_file) {
    return measure_file(argv[2], argc > 3 ? std::atoi(argv[3]) : 100,
                        argc > 4 ? std::atoi(argv[4]) : 200);
  }

  std::printf("%8s %15s %11s %11s %11s %10s %10s %10s %10s %12s %12s\n",
              "block", "logical bytes", "written", "on disk", "open reads",
              "open bytes", "peak bytes", "write MB/s", "read MB/s", "random reads",
              "random us");
  constexpr int32_t MiB = 1 << 20;
  const ROW rows[] = {{16384, int64_t{16} << 20, 16, 65536},
                      {16384, int64_t{1} << 30, 16, 65536},
                      {16384, int64_t{64} << 30, 16, 65536},
                      {16384, int64_t{1} << 40, 16, 65536},
                      {16384, int64_t{5} << 30, 100, MiB},
                      {MiB, int64_t{1} << 40, 16, 65536},
                      {MiB, int64_t{5} << 30, 100, MiB}};
  for (const ROW& row : rows) {
    const std::string run = text_of(row.run_bytes);
    const double wrote = build(path, row, run);
    if (wrote < 0) {
      std::fprintf(stderr, "could not build a file of %lld bytes\n",
                   static_cast<long long>(row.size));
      return 1;
    }
    struct stat st = {};
    ::stat(path.c_str(), &st);
    const long base = g_live;
    g_peak = g_live;
    g_reads = 0;
    const int16_t h = open_file(path, 0, row.block);
    if (h < 0) return 1;
    const long open_reads = g_reads;
    const long open_bytes = g_live - base;
    const double read = read_runs(h, row, run);
    if (read < 0) return 1;
    double random_per_read = 0;
    double random_micros = 0;
    if (!random_reads(h, row.size, 200, &random_per_read, &random_micros)) {
      return 1;
    }
    const double written = static_cast<double>(row.runs) *
                           static_cast<double>(row.run_bytes);
    std::printf("%8d %15lld %11.0f %11lld %11ld %10ld %10ld %10.1f %10.1f %12.2f %12.1f\n",
                row.block, static_cast<long long>(row.size), written,
                static_cast<long long>(st.st_size), open_reads, open_bytes,
                g_peak - base,
                written / wrote / 1e6, written / read / 1e6,
                random_per_read, random_micros);
    ZKW_CLOSE(h);
  }
  std::remove(path.c_str());
  set_mem_hooks(g_heap);
  set_store_fs(g_below);
  return 0;
}
