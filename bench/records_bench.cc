// Device calls and time per hf_alloc and per hf_free in a record store
// holding 1 000 and 100 000 free chunks of random sizes, over the plain
// device. The calls must grow with the tree height, not with the number of
// free chunks.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/device.h"
#include "records/hf.h"

namespace {

using namespace revaro;

// ---- A vector-backed device, to lay out the stores quickly. ----

std::vector<uint8_t> g_image;
// One image and one position serve every handle, because the device functions ignore the handle
// they get. Only one file can be open on this device at a time.
int64_t g_image_pos = 0;

// Opening always discards the previous image, whatever the name or mode, so a finished layout must
// be copied out before the next open.
int16_t image_open(const char*, uint16_t, uint16_t) {
  g_image.clear();
  g_image_pos = 0;
  return 0;
}
int16_t image_close(int16_t) { return 0; }
int32_t image_seek(int16_t, int32_t offset, int16_t origin) {
  const int64_t base = origin == DEVICE_SEEK_END   ? int64_t(g_image.size())
                       : origin == DEVICE_SEEK_CUR ? g_image_pos
                                                   : 0;
  g_image_pos = base + offset;
  return static_cast<int32_t>(g_image_pos);
}
int32_t image_tell(int16_t) { return static_cast<int32_t>(g_image_pos); }
uint16_t image_read(int16_t, void* buffer, uint16_t count) {
  const int64_t avail = int64_t(g_image.size()) - g_image_pos;
  // A read at the end comes back short: with 100 bytes in the image and the position at 90, a
  // request for 16 yields 10. At or past the end it yields 0.
  const uint16_t n = static_cast<uint16_t>(avail < count ? (avail > 0 ? avail : 0) : count);
  std::memcpy(buffer, g_image.data() + g_image_pos, n);
  g_image_pos += n;
  return n;
}
uint16_t image_write(int16_t, const void* buffer, uint16_t count) {
  // A write past the end grows the image to the end of that write, and resize fills any gap left
  // by a seek with zeros.
  if (g_image.size() < size_t(g_image_pos) + count) g_image.resize(g_image_pos + count);
  std::memcpy(g_image.data() + g_image_pos, buffer, count);
  g_image_pos += count;
  return count;
}
const DEVICE_OPS IMAGE_DEVICE = {image_open, image_close, image_seek, image_tell,
                                 image_read, image_write, nullptr};

// ---- The plain device with every call counted. ----

long g_calls = 0;

// Each counted function adds one before it forwards, so calls that fail are counted too.
int16_t counted_open(const char* p, uint16_t m, uint16_t r) {
  ++g_calls;
  return plain_open(p, m, r);
}
int16_t counted_close(int16_t h) {
  ++g_calls;
  return plain_close(h);
}
int32_t counted_seek(int16_t h, int32_t o, int16_t w) {
  ++g_calls;
  return plain_seek(h, o, w);
}
int32_t counted_tell(int16_t h) {
  ++g_calls;
  return plain_tell(h);
}
uint16_t counted_read(int16_t h, void* b, uint16_t n) {
  ++g_calls;
  return plain_read(h, b, n);
}
uint16_t counted_write(int16_t h, const void* b, uint16_t n) {
  ++g_calls;
  return plain_write(h, b, n);
}
const DEVICE_OPS COUNTED_PLAIN = {counted_open, counted_close, counted_seek, counted_tell,
                                  counted_read, counted_write, nullptr};

// Record lengths drawn for the layout and for the measured requests.
uint32_t random_length(std::mt19937& rng) { return 1 + rng() % 1000; }

// Reads a little-endian 32-bit word that starts 4 bytes after p: bytes 78 56 34 12 at p + 4 give
// 0x12345678.
uint32_t word_at(const std::vector<uint8_t>& f, uint32_t p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | f[p + 4 + i];
  return v;
}

// Link 0 ends a branch, so a lone node has height 1. The two child links are read through word_at
// at n + 4 and n + 8, with the top bit masked off before they serve as positions.
int tree_height(const std::vector<uint8_t>& f, uint32_t n) {
  if (n == 0) return 0;
  const int l = tree_height(f, word_at(f, n + 4) & 0x7FFFFFFF);
  const int g = tree_height(f, word_at(f, n + 8) & 0x7FFFFFFF);
  return 1 + (l > g ? l : g);
}

// The image of a store with free_chunks free chunks of random sizes, each
// between two records, laid out once per size.
struct Fixture {
  std::vector<uint8_t> image;
  int height = 0;
};

// The returned reference stays valid as more sizes are added, since std::map does not move its
// elements. Seeding with the count makes each layout repeatable.
const Fixture& fixture(int free_chunks) {
  static std::map<int, Fixture> made;
  auto it = made.find(free_chunks);
  if (it != made.end()) return it->second;
  std::mt19937 rng(free_chunks);
  const int16_t h = hf_open("image", MODE_CREATE_FILE, PERM_CREATE_FILE, &IMAGE_DEVICE, 0);
  std::vector<uint32_t> records;
  for (int i = 0; i < 2 * free_chunks + 1; ++i)
    records.push_back(hf_alloc(h, 0, random_length(rng)));
  // Frees the odd indices only, so the first and last records stay. For 1000 chunks, 2001 records
  // are made, 1000 are freed and 1001 remain as separators.
  for (int i = 1; i < 2 * free_chunks + 1; i += 2) hf_free(h, records[i]);
  if (hf_check(h) != 0) std::abort();
  hf_close(h);
  Fixture& fx = made[free_chunks];
  // Copied after hf_close, so that anything written while closing is part of the image.
  fx.image = g_image;
  fx.height = tree_height(fx.image, word_at(fx.image, 8) & 0x7FFFFFFF);
  return fx;
}

// Writes the fixture to a fresh file and opens it over the counted plain
// device.
int16_t open_copy(const Fixture& fx, std::string* copy) {
  // mkstemp replaces the X characters in place, so the name must be a writable array.
  char name[] = "/tmp/records_bench.XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) std::abort();
  if (write(fd, fx.image.data(), fx.image.size()) != ssize_t(fx.image.size())) std::abort();
  close(fd);
  *copy = name;
  return hf_open(copy->c_str(), MODE_OPEN_WRITE, 0, &COUNTED_PLAIN, 0);
}

// The caller's total arrives by value, so the device calls made here by hf_check and hf_close do
// not enter the average per iteration.
void finish(benchmark::State& state, int16_t h, const std::string& copy, long calls,
            const Fixture& fx) {
  if (hf_check(h) != 0) state.SkipWithError("store inconsistent");
  hf_close(h);
  std::remove(copy.c_str());
  state.counters["device_calls"] =
      benchmark::Counter(double(calls), benchmark::Counter::kAvgIterations);
  state.counters["tree_height"] = fx.height;
}

void BM_HfAlloc(benchmark::State& state) {
  const Fixture& fx = fixture(int(state.range(0)));
  std::string copy;
  const int16_t h = open_copy(fx, &copy);
  // The fixed seed gives both benchmarks the same sequence of lengths in every run.
  std::mt19937 rng(42);
  long calls = 0;
  for (auto _ : state) {
    const uint32_t length = random_length(rng);
    // g_calls is never reset; the difference around the one measured call leaves out opening and
    // the untimed work.
    const long before = g_calls;
    const uint32_t r = hf_alloc(h, 0, length);
    calls += g_calls - before;
    state.PauseTiming();
    // Giving the record back with the timer paused keeps the store from filling up as iterations
    // go on. A failed allocation is not passed to hf_free.
    if (r == HF_FAILED || hf_free(h, r) == HF_FAILED) state.SkipWithError("failed");
    state.ResumeTiming();
  }
  finish(state, h, copy, calls, fx);
}

void BM_HfFree(benchmark::State& state) {
  const Fixture& fx = fixture(int(state.range(0)));
  std::string copy;
  const int16_t h = open_copy(fx, &copy);
  std::mt19937 rng(42);
  long calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const uint32_t r = hf_alloc(h, 0, random_length(rng));
    if (r == HF_FAILED) state.SkipWithError("failed");
    state.ResumeTiming();
    // Taken after the untimed allocation, so only the calls of hf_free are added.
    const long before = g_calls;
    if (hf_free(h, r) == HF_FAILED) state.SkipWithError("failed");
    calls += g_calls - before;
  }
  finish(state, h, copy, calls, fx);
}

// The argument is the number of free chunks. A binary tree needs at least 10 levels for 1000 nodes
// and 17 for 100000, so calls that follow the height grow far less than the hundredfold count.
BENCHMARK(BM_HfAlloc)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HfFree)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
