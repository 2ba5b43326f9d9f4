// Readers beside a live writer: a writer overwrites random 4 KiB slots and
// now and then appends one, committing every few writes, while 0 or 3
// reader processes read windows of slots, each in one call, through fresh
// handles or handles kept open. Every slot says which slot it is and in
// which commit it was written, and the writer's commits follow a sequence
// every reader can compute, so each read is judged against the commits
// that may have been the last while it ran. Counters: the writer's
// overwrites per second, and the reads, wrong reads and refused reads of
// the readers. REVARO_READER_BENCH_SECONDS sets how long each case writes
// (60 unless set).
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "revaro/revaro.h"

namespace {

constexpr int32_t SLOT = 4096;
constexpr uint32_t FIRST_SLOTS = 256;
constexpr uint32_t MAX_SLOTS = 512;
constexpr uint32_t WINDOW = 15;  // slots of one read: within one call
constexpr int WRITES_PER_COMMIT = 4;
constexpr int READERS = 3;

// What the processes share: commits done, the stop flag and the counts.
struct SHARED {
  std::atomic<uint64_t> commits;
  std::atomic<bool> stop;
  std::atomic<uint64_t> reads;
  std::atomic<uint64_t> wrong;
  std::atomic<uint64_t> refused;
};

uint32_t next_random(uint64_t* x) {
  *x = *x * 6364136223846793005ull + 1442695040888963407ull;
  return static_cast<uint32_t>(*x >> 33);
}

// The bytes of slot as commit generation writes it: slot, generation,
// then bytes derived from both.
void slot_bytes(uint32_t slot, uint32_t generation, uint8_t* out) {
  uint64_t x = slot * 0x9E3779B97F4A7C15ull ^ generation;
  std::memcpy(out, &slot, 4);
  std::memcpy(out + 4, &generation, 4);
  for (int32_t i = 8; i < SLOT; i += 4) {
    const uint32_t v = next_random(&x);
    std::memcpy(out + i, &v, 4);
  }
}

// The writes of commit k (from 1): a slot each, at the end for an append.
struct HISTORY {
  uint32_t slots = FIRST_SLOTS;
  uint64_t known = 0;  // commits replayed
  // Per slot, the commits that wrote it, ascending.
  std::vector<std::vector<uint32_t>> written =
      std::vector<std::vector<uint32_t>>(MAX_SLOTS);
  std::vector<uint32_t> length_after{FIRST_SLOTS};  // slots after commit k

  // The slots commit k writes, in order, growing the history to it.
  void writes_of(uint64_t k, uint32_t out[WRITES_PER_COMMIT]) {
    uint64_t x = k * 0xD1B54A32D192ED03ull;
    for (int i = 0; i < WRITES_PER_COMMIT; ++i) {
      const bool append = next_random(&x) % 16 == 0 && slots < MAX_SLOTS;
      out[i] = append ? slots++ : next_random(&x) % slots;
    }
  }

  void replay_to(uint64_t k) {
    while (known < k) {
      ++known;
      uint32_t w[WRITES_PER_COMMIT];
      writes_of(known, w);
      for (const uint32_t s : w) {
        if (written[s].empty() || written[s].back() != known) {
          written[s].push_back(static_cast<uint32_t>(known));
        }
      }
      length_after.push_back(slots);
    }
  }

  // The generation of slot after commit k, or -1 when the file is shorter.
  int64_t generation(uint32_t slot, uint64_t k) const {
    if (slot >= length_after[k]) return -1;
    const auto& w = written[slot];
    auto it = std::upper_bound(w.begin(), w.end(), static_cast<uint32_t>(k));
    return it == w.begin() ? 0 : *(it - 1);
  }
};

void make_file(const std::string& path, int16_t compression,
               int16_t block_size, int16_t flags) {
  int16_t h = -1;
  if (ZKW_OPEN(&h, path.c_str(), ZKW_FLAG_CREATE | flags, compression, 64,
               block_size) != ZKW_OK) {
    std::abort();
  }
  std::vector<uint8_t> slot(SLOT);
  for (uint32_t s = 0; s < FIRST_SLOTS; ++s) {
    slot_bytes(s, 0, slot.data());
    int32_t done = 0;
    if (ZKW_WRITE(h, slot.data(), SLOT, &done) != ZKW_OK) std::abort();
  }
  if (ZKW_CLOSE(h) != ZKW_OK) std::abort();
}

// Whether the window read at slot first matches commit k.
bool matches(const HISTORY& h, uint64_t k, uint32_t first,
             const std::vector<uint8_t>& bytes, int32_t got) {
  const uint32_t length = h.length_after[k];
  const uint32_t want = first >= length ? 0 : std::min(WINDOW, length - first);
  if (got != static_cast<int32_t>(want * SLOT)) return false;
  for (uint32_t i = 0; i < want; ++i) {
    uint32_t generation = 0;
    std::memcpy(&generation, bytes.data() + i * SLOT + 4, 4);
    if (h.generation(first + i, k) != generation) return false;
  }
  return true;
}

// Opens a reader, reading a compressed file ahead on threads threads.
ZKW_STATUS open_reader(const std::string& path, int32_t threads,
                       int16_t* handle) {
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.cache_kb = 64;
  o.cache_block_size = threads > 0 ? 16384 : 512;
  o.threads = threads;
  return revaro_open(handle, path.c_str(), &o);
}

void run_reader(const std::string& path, bool kept, int32_t threads,
                SHARED* shared, uint32_t seed) {
  HISTORY history;
  std::vector<uint8_t> bytes(WINDOW * SLOT);
  std::vector<uint8_t> expect(SLOT);
  uint64_t x = seed;
  int16_t handle = -1;
  if (kept && open_reader(path, threads, &handle) != ZKW_OK) std::abort();
  while (!shared->stop.load()) {
    const uint64_t before = shared->commits.load();
    const uint32_t first = next_random(&x) % MAX_SLOTS;
    int16_t h = handle;
    ZKW_STATUS status = ZKW_OK;
    int32_t got = 0;
    if (!kept) status = open_reader(path, threads, &h);
    if (status == ZKW_OK) {
      status = ZKW_SEEK(h, static_cast<int32_t>(first) * SLOT, ZKW_SEEK_SET,
                        nullptr);
    }
    if (status == ZKW_OK) {
      status = ZKW_READ(h, bytes.data(), static_cast<int32_t>(bytes.size()),
                        &got);
    }
    if (!kept && h >= 0) ZKW_CLOSE(h);
    // A commit may have returned before the count grew.
    const uint64_t after = shared->commits.load() + 1;
    shared->reads.fetch_add(1);
    if (status != ZKW_OK) {
      shared->refused.fetch_add(1);
      continue;
    }
    history.replay_to(after);
    bool whole = true;
    for (int32_t i = 0; i + SLOT <= got && whole; i += SLOT) {
      uint32_t slot = 0;
      uint32_t generation = 0;
      std::memcpy(&slot, bytes.data() + i, 4);
      std::memcpy(&generation, bytes.data() + i + 4, 4);
      slot_bytes(slot, generation, expect.data());
      whole = slot == first + static_cast<uint32_t>(i / SLOT) &&
              std::memcmp(expect.data(), bytes.data() + i, SLOT) == 0;
    }
    bool found = false;
    for (uint64_t k = before; whole && !found && k <= after; ++k) {
      found = matches(history, k, first, bytes, got);
    }
    if (!found) shared->wrong.fetch_add(1);
  }
  if (kept) ZKW_CLOSE(handle);
}

double bench_seconds() {
  const char* s = std::getenv("REVARO_READER_BENCH_SECONDS");
  return s != nullptr ? std::atof(s) : 60.0;
}

// Args: layout (0 plain, 1 compressed 512, 2 compressed 16384 with
// checksums, 3 plain with a durable writer, 4 compressed 16384 with
// checksums and readers reading ahead on two threads), readers kept open
// (0/1), readers (0 or 3).
void BM_WriterBesideReaders(benchmark::State& state) {
  const int layout = static_cast<int>(state.range(0));
  const bool compressed = layout == 1 || layout == 2 || layout == 4;
  const bool large = layout == 2 || layout == 4;
  const int32_t threads = layout == 4 ? 2 : 0;
  const bool kept = state.range(1) != 0;
  const int readers = static_cast<int>(state.range(2));
  char dir[] = "/tmp/revaro-reader-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  const std::string path = std::string(dir) + "/slots";
  auto* shared = static_cast<SHARED*>(mmap(nullptr, sizeof(SHARED),
                                           PROT_READ | PROT_WRITE,
                                           MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  for (auto _ : state) {
    make_file(path, compressed ? ZKW_COMPRESSED : ZKW_PLAIN,
              large ? 16384 : 512, large ? ZKW_FLAG_CHECKSUMS : 0);
    new (shared) SHARED{};
    std::vector<pid_t> pids;
    for (int r = 0; r < readers; ++r) {
      const pid_t pid = fork();
      if (pid == 0) {
        run_reader(path, kept, threads, shared, static_cast<uint32_t>(r + 1));
        _exit(0);
      }
      pids.push_back(pid);
    }
    int16_t h = -1;
    const int16_t durable = layout == 3 ? ZKW_FLAG_DURABLE : 0;
    if (ZKW_OPEN(&h, path.c_str(), ZKW_FLAG_WRITE | durable, ZKW_PLAIN, 64,
                 512) != ZKW_OK) {
      std::abort();
    }
    HISTORY plan;
    std::vector<uint8_t> slot(SLOT);
    uint64_t overwrites = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(bench_seconds());
    uint64_t k = 0;
    while (std::chrono::steady_clock::now() < end) {
      ++k;
      const uint32_t before = plan.slots;
      uint32_t w[WRITES_PER_COMMIT];
      plan.writes_of(k, w);
      for (const uint32_t s : w) {
        slot_bytes(s, static_cast<uint32_t>(k), slot.data());
        int32_t done = 0;
        if (ZKW_SEEK(h, static_cast<int32_t>(s) * SLOT, ZKW_SEEK_SET,
                     nullptr) != ZKW_OK ||
            ZKW_WRITE(h, slot.data(), SLOT, &done) != ZKW_OK) {
          std::abort();
        }
        if (s < before) ++overwrites;
      }
      if (ZKW_FLUSH(h) != ZKW_OK) std::abort();
      shared->commits.store(k);
    }
    const double elapsed = std::chrono::duration<double>(
                               std::chrono::steady_clock::now() - start)
                               .count();
    shared->stop.store(true);
    for (const pid_t pid : pids) waitpid(pid, nullptr, 0);
    ZKW_CLOSE(h);
    state.counters["overwrites_per_s"] = static_cast<double>(overwrites) / elapsed;
    state.counters["reads"] = static_cast<double>(shared->reads.load());
    state.counters["wrong"] = static_cast<double>(shared->wrong.load());
    state.counters["refused"] = static_cast<double>(shared->refused.load());
    unlink(path.c_str());
  }
  munmap(shared, sizeof(SHARED));
  rmdir(dir);
}

BENCHMARK(BM_WriterBesideReaders)
    ->ArgNames({"layout", "kept", "readers"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}, {0, READERS}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
