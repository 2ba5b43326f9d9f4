// Format-2 files of growing logical sizes, each sparse: 16 runs of 64 KiB
// of text spread over the content and its last bytes. For each size the
// program prints the bytes on disk, the file reads and the memory a
// read-only open of the layer takes, the file reads of a read-only
// revaro_open (which classifies the file first), and the memory and file
// reads of 200 random 4 KiB reads after it: memory per handle and reads per
// open must not grow with the file.
//
//   format2_scale_bench [DIR]   (DIR: where the files go, default /tmp)
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_map>

#include "base/memory.h"
#include "codec/codec.h"
#include "compressed/cf.h"
#include "compressed/cf2.h"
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
std::unordered_map<void*, uint32_t>* g_blocks;
long g_live = 0;
long g_peak = 0;
MEM_HOOKS g_heap;

void note(void* block, uint16_t size) {
  if (block == nullptr) return;
  (*g_blocks)[block] = size;
  g_live += size;
  if (g_live > g_peak) g_peak = g_live;
}

void forget(void* block) {
  const auto it = g_blocks->find(block);
  if (it == g_blocks->end()) return;
  g_live -= it->second;
  g_blocks->erase(it);
}

void* counted_alloc(uint16_t size) {
  void* block = g_heap.alloc(size);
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

bool build(const std::string& path, int64_t size) {
  const int16_t h = cf2_open(path.c_str(), MODE_CREATE_FILE, PERM_CREATE_FILE);
  if (h < 0) return false;
  const std::string run = text_of(65536);
  bool ok = true;
  for (int i = 0; i < 16 && ok; ++i) {
    const int64_t at = size / 16 * i;
    ok = cf2_seek_wide(h, at, DEVICE_SEEK_SET) == at &&
         cf2_write_wide(h, run.data(), static_cast<uint32_t>(run.size())) ==
             static_cast<int64_t>(run.size());
  }
  ok = ok && cf2_seek_wide(h, size - 10, DEVICE_SEEK_SET) == size - 10 &&
       cf2_write_wide(h, run.data(), 10) == 10;
  return cf2_close(h) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  const std::string path = dir + "/format2_scale_bench.zkw";
  cf_configure(4096, block_compress, block_decompress);
  cf2_configure(16384);
  g_below = store_fs();
  g_counting = *g_below;
  g_counting.read_at = counted_read_at;
  g_counting.read_two =
      g_below->read_two != nullptr ? counted_read_two : nullptr;
  set_store_fs(&g_counting);
  g_blocks = new std::unordered_map<void*, uint32_t>;
  g_heap = mem_hooks();
  MEM_HOOKS counting = g_heap;
  counting.alloc = counted_alloc;
  counting.free = counted_free;
  counting.realloc = counted_realloc;
  set_mem_hooks(counting);

  std::printf("%14s %12s %11s %11s %11s %13s %13s %14s\n", "logical bytes",
              "on disk", "open reads", "open bytes", "API reads",
              "handle bytes", "peak bytes", "reads per read");
  const int64_t sizes[] = {int64_t{1} << 20, int64_t{64} << 20,
                           int64_t{1} << 30, int64_t{8} << 30,
                           int64_t{50} << 30};
  for (const int64_t size : sizes) {
    if (!build(path, size)) {
      std::fprintf(stderr, "could not build a file of %lld bytes\n",
                   static_cast<long long>(size));
      return 1;
    }
    struct stat st = {};
    ::stat(path.c_str(), &st);
    // The cache above the layer measures a file with the 32-bit seek: it
    // opens none whose content passes 2^31 - 1 bytes (-1 below).
    g_reads = 0;
    int16_t api = -1;
    const bool api_opened = revaro_open(&api, path.c_str(), nullptr) == ZKW_OK;
    const long api_reads = api_opened ? g_reads : -1;
    if (api_opened) ZKW_CLOSE(api);
    const long base = g_live;
    g_reads = 0;
    g_peak = g_live;
    const int16_t h = cf2_open(path.c_str(), MODE_OPEN_READ, 0);
    if (h < 0) return 1;
    const long open_reads = g_reads;
    const long open_bytes = g_live - base;
    std::mt19937_64 random(5);
    static char buffer[4096];
    g_reads = 0;
    for (int i = 0; i < 200; ++i) {
      const auto at =
          static_cast<int64_t>(random() % static_cast<uint64_t>(size - 4096));
      cf2_seek_wide(h, at, DEVICE_SEEK_SET);
      if (cf2_read_wide(h, buffer, sizeof buffer) != 4096) return 1;
    }
    std::printf("%14lld %12lld %11ld %11ld %11ld %13u %13ld %14.2f\n",
                static_cast<long long>(size),
                static_cast<long long>(st.st_size), open_reads, open_bytes,
                api_reads, cf2_handle_bytes(h), g_peak - base,
                static_cast<double>(g_reads) / 200);
    cf2_close(h);
  }
  std::remove(path.c_str());
  set_mem_hooks(g_heap);
  set_store_fs(g_below);
  return 0;
}
