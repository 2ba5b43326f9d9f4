// Reading remote objects over loopback, counted at the server: the open of
// compressed files of both formats and several sizes (requests and bytes),
// random 4 KiB reads through the smallest cache (requests and bytes per
// read; the aim is at most 1.2 requests and 2 x (block size + 2 KiB) bytes),
// a sequential read of 1 GiB beside curl fetching the object whole (from
// lighttpd), and random reads of a format-2 object of 64 GiB whose content
// is mostly holes.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "remote/server_process.h"
#include "revaro/revaro.h"
#include "support/temp_dir.h"

namespace {

// Ends the run, naming the step that failed.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "remote_bench: %s failed\n", what);
  std::abort();
}

using revaro::test::ServerProcess;
using revaro::test::TempDir;

constexpr int32_t BLOCK_SIZE = 16384;
constexpr size_t READ_SIZE = 4096;
// The cast comes before the shift because 64 << 30 does not fit in a 32-bit int.
constexpr int64_t HUGE_BYTES = int64_t{64} << 30;
constexpr int64_t SEQUENTIAL_BYTES = int64_t{1} << 30;
constexpr int HUGE_SPOTS = 256;
// The smallest block cache that holds one block of the default size.
constexpr int32_t SMALLEST_CACHE_KB = REVARO_DEFAULT_CACHE_BLOCK_SIZE / 1024;

// The same size and seed give the same bytes on every run. A line is at most 20 bytes, so the loop
// overshoots by at most 19 and the 32 spare bytes reserved save a reallocation; the resize then
// cuts the last line short.
std::string text(size_t bytes, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out;
  out.reserve(bytes + 32);
  while (out.size() < bytes) out += "line " + std::to_string(random() % 1000000) + " of text\n";
  out.resize(bytes);
  return out;
}

void create(const std::string& path, uint32_t flags, const std::string& content,
            int64_t at = 0) {
  REVARO_OPTIONS options;
  revaro_options_init(&options);
  options.flags = ZKW_FLAG_CREATE | ZKW_FLAG_WRITE | flags;
  options.file_block_size = BLOCK_SIZE;
  int16_t handle = -1;
  // A failing step ends the whole run, so callers can take the file as complete once this returns.
  // The close counts as one of those steps.
  if (revaro_open(&handle, path.c_str(), &options) != ZKW_OK) fail("create");
  int64_t position = 0;
  if (revaro_seek64(handle, at, ZKW_SEEK_SET, &position) != ZKW_OK ||
      revaro_write64(handle, content.data(), content.size()) != ZKW_OK ||
      ZKW_CLOSE(handle) != ZKW_OK) {
    fail("writing a file");
  }
}

// The served directory, its files and the tests' object server, made once.
struct Served {
  // Declared before the server so that it is destroyed after it: members go in reverse order.
  TempDir dir;
  ServerProcess server;
  std::vector<int64_t> huge_spots;
  Served() {
    std::string why;
    if (!server.start_object_server(dir.path(), &why)) {
      std::fprintf(stderr, "remote_bench: %s\n", why.c_str());
      fail("starting a server");
    }
    // The size is also the seed, so f1_16 and f2_16 hold identical text and differ only in format.
    // The benchmarks build these names from their arguments, so a size added there needs a file
    // here.
    for (int mib : {1, 16, 128}) {
      const std::string content = text(size_t(mib) << 20, mib);
      create(dir.file("f1_" + std::to_string(mib)), 0, content);
      create(dir.file("f2_" + std::to_string(mib)), REVARO_FLAG_FORMAT2, content);
    }
    // 64 GiB of content, holes but for 1 MiB at each of a few spots.
    REVARO_OPTIONS options;
    revaro_options_init(&options);
    options.flags = ZKW_FLAG_CREATE | ZKW_FLAG_WRITE | REVARO_FLAG_FORMAT2;
    options.file_block_size = BLOCK_SIZE;
    int16_t handle = -1;
    if (revaro_open(&handle, dir.file("huge").c_str(), &options) != ZKW_OK) fail("huge create");
    const std::string piece = text(1 << 20, 99);
    std::mt19937_64 random(1);
    for (int i = 0; i < HUGE_SPOTS; ++i) {
      // The modulo leaves room for a whole 1 MiB piece before the end, and the mask rounds down to
      // a multiple of 4096 (10000 becomes 8192), which cannot push the piece out of range. Spots
      // may overlap, yet each still has 1 MiB of written text after it.
      const int64_t at = int64_t(random() % uint64_t(HUGE_BYTES - (1 << 20))) & ~int64_t(4095);
      huge_spots.push_back(at);
      int64_t position = 0;
      if (revaro_seek64(handle, at, ZKW_SEEK_SET, &position) != ZKW_OK ||
          revaro_write64(handle, piece.data(), piece.size()) != ZKW_OK) {
        fail("huge spot");
      }
    }
    int64_t position = 0;
    // One byte at the last offset makes the content exactly 64 GiB long without writing the
    // stretch before it.
    if (revaro_seek64(handle, HUGE_BYTES - 1, ZKW_SEEK_SET, &position) != ZKW_OK ||
        revaro_write64(handle, "!", 1) != ZKW_OK || ZKW_CLOSE(handle) != ZKW_OK) {
      fail("huge end");
    }
  }
  std::string url(const std::string& name) const { return server.base() + "/ok/" + name; }
  void reset() const { revaro::test::http_get(server.base() + "/_reset"); }
  void counts(double* requests, double* bytes) const {
    long r = 0, b = 0;
    std::sscanf(revaro::test::http_get(server.base() + "/_counts").c_str(), "%ld %ld", &r, &b);
    *requests = double(r);
    *bytes = double(b);
  }
};

// Built at the first call, so a run filtered to other benchmarks does not make these files.
// Benchmarks call it ahead of their timed loop to keep the setup out of the measurement.
const Served& served() {
  static const Served made;
  return made;
}

// The caller owns the handle and must close it; it is always an open one, since a failed open ends
// the run.
int16_t open_url(const std::string& url, int32_t cache_kb) {
  REVARO_OPTIONS options;
  revaro_options_init(&options);
  options.cache_kb = cache_kb;
  int16_t handle = -1;
  if (revaro_open(&handle, url.c_str(), &options) != ZKW_OK) fail("remote open");
  return handle;
}

// Arguments 2 and 16 give "f2_16", which must be a name that Served created.
std::string name_of(const benchmark::State& state) {
  return "f" + std::to_string(state.range(0)) + "_" + std::to_string(state.range(1));
}

void BM_Open(benchmark::State& state) {
  const Served& s = served();
  const std::string url = s.url(name_of(state));
  double requests = 0, bytes = 0;
  int64_t opens = 0;
  for (auto _ : state) {
    s.reset();
    ZKW_CLOSE(open_url(url, SMALLEST_CACHE_KB));
    // Fetching the counts is itself a request to the server, so it stays outside the timed part.
    state.PauseTiming();
    double r, b;
    s.counts(&r, &b);
    requests += r;
    bytes += b;
    ++opens;
    state.ResumeTiming();
  }
  state.counters["requests_per_open"] = requests / double(opens);
  state.counters["bytes_per_open"] = bytes / double(opens);
}
BENCHMARK(BM_Open)->ArgsProduct({{1, 2}, {1, 16, 128}})->Iterations(5);

// With spots, each read falls inside one of those 1 MiB pieces and length is not used; without
// them, reads spread over the first length bytes.
void random_reads(benchmark::State& state, const std::string& url, int64_t length,
                  const std::vector<int64_t>* spots, int32_t cache_kb) {
  const Served& s = served();
  const int16_t handle = open_url(url, cache_kb);
  std::mt19937_64 random(7);
  char buffer[READ_SIZE];
  // Reset after the open, so the counts cover the reads and not the requests that opening took.
  s.reset();
  int64_t reads = 0;
  for (auto _ : state) {
    // Both ranges stop 4096 bytes early, so a full read always fits and a short one can be treated
    // as a failure. Positions are not aligned: about one read in four starts in the last 4095
    // bytes of a 16384-byte block and so needs two blocks.
    const int64_t at = spots != nullptr
                           ? (*spots)[random() % spots->size()] + int64_t(random() % ((1 << 20) - READ_SIZE))
                           : int64_t(random() % uint64_t(length - READ_SIZE));
    int64_t position = 0;
    size_t done = 0;
    if (revaro_seek64(handle, at, ZKW_SEEK_SET, &position) != ZKW_OK ||
        revaro_read64(handle, buffer, sizeof buffer, &done) != ZKW_OK || done != READ_SIZE) {
      fail("random read");
    }
    ++reads;
  }
  double requests, bytes;
  s.counts(&requests, &bytes);
  state.counters["requests_per_read"] = requests / double(reads);
  state.counters["bytes_per_read"] = bytes / double(reads);
  // 2 x (16384 + 2048) = 36864 bytes, reported beside the measured value for comparison; nothing
  // here enforces it.
  state.counters["bytes_aim"] = 2.0 * (BLOCK_SIZE + 2048);
  ZKW_CLOSE(handle);
}

// Arguments: format, MiB of content, KB of cache (the smallest, or the
// default, which holds a format-2 file's map pages as they are read).
void BM_RandomRead(benchmark::State& state) {
  random_reads(state, served().url(name_of(state)), state.range(1) << 20, nullptr,
               int32_t(state.range(2)));
}
BENCHMARK(BM_RandomRead)
    ->ArgsProduct({{1, 2}, {128}, {SMALLEST_CACHE_KB, REVARO_DEFAULT_CACHE_KB}})
    ->Iterations(500);

void BM_RandomReadHuge(benchmark::State& state) {
  // At most 256 MiB of the 64 GiB is written, 1 part in 256, so positions drawn from the whole
  // length would nearly all land in holes.
  random_reads(state, served().url("huge"), HUGE_BYTES, &served().huge_spots,
               int32_t(state.range(0)));
}
BENCHMARK(BM_RandomReadHuge)->Arg(SMALLEST_CACHE_KB)->Arg(REVARO_DEFAULT_CACHE_KB)->Iterations(500);

// 1 GiB of plain bytes under lighttpd, made once.
struct Big {
  TempDir dir;
  TempDir work;
  ServerProcess server;
  Big() {
    std::FILE* out = std::fopen(dir.file("big").c_str(), "wb");
    std::mt19937_64 random(3);
    // 131072 words of 8 bytes make the 1 MiB that each of the 1024 rounds writes.
    std::vector<uint64_t> chunk(1 << 17);
    for (int64_t done = 0; done < SEQUENTIAL_BYTES; done += 1 << 20) {
      for (uint64_t& word : chunk) word = random();
      std::fwrite(chunk.data(), 1, 1 << 20, out);
    }
    // Closing flushes the buffered tail, so the object is whole before the server starts.
    std::fclose(out);
    std::string why;
    if (!server.start_lighttpd(dir.path(), work.path(), &why)) {
      std::fprintf(stderr, "remote_bench: %s\n", why.c_str());
      fail("starting a server");
    }
  }
  std::string url() const { return server.base() + "/big"; }
  // Lines of the access log: one a request.
  double requests() const {
    // A log that cannot be opened counts as no requests. The count runs from the server's start,
    // so callers subtract an earlier reading.
    std::FILE* log = std::fopen(work.file("access.log").c_str(), "r");
    double lines = 0;
    for (int c; log != nullptr && (c = std::fgetc(log)) != EOF;) lines += c == '\n';
    if (log != nullptr) std::fclose(log);
    return lines;
  }
};

const Big& big() {
  static const Big made;
  return made;
}

// libcurl takes any other return value as a write error and stops the transfer.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_SequentialCurlWhole(benchmark::State& state) {
  const Big& b = big();
  // One handle serves all iterations, which lets libcurl reuse its connection.
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, b.url().c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  for (auto _ : state) {
    if (curl_easy_perform(curl) != CURLE_OK) fail("curl");
  }
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(state.iterations() * SEQUENTIAL_BYTES);
}
BENCHMARK(BM_SequentialCurlWhole)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SequentialRevaro(benchmark::State& state) {
  const Big& b = big();
  std::vector<char> buffer(1 << 20);
  const double before = b.requests();
  for (auto _ : state) {
    // A new handle for each pass, so no pass reads from a cache the one before it filled. The open
    // is part of the time and of the requests counted.
    const int16_t handle = open_url(b.url(), REVARO_DEFAULT_CACHE_KB);
    for (;;) {
      size_t done = 0;
      if (revaro_read64(handle, buffer.data(), buffer.size(), &done) != ZKW_OK) fail("sequential read");
      // A successful read of 0 bytes marks the end of the object.
      if (done == 0) break;
    }
    ZKW_CLOSE(handle);
  }
  state.SetBytesProcessed(state.iterations() * SEQUENTIAL_BYTES);
  // 1 GiB holds 128 pieces of 8 MiB, so 384 requests over 3 passes would give 128 a pass and
  // report 1.0.
  state.counters["requests_per_8MiB"] =
      (b.requests() - before) / double(state.iterations()) / double(SEQUENTIAL_BYTES >> 23);
}
// Wall time is used because much of a transfer is spent waiting on the server process, which this
// process's CPU time would leave out.
BENCHMARK(BM_SequentialRevaro)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
