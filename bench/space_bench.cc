// Space inside a compressed file rewritten in place, with and without the
// commits giving space back. The corpora are system text (/usr/share/doc,
// packed documents left out) and binaries (/usr/bin), each joined in name
// order to 64 MiB (REVARO_CORPUS_MB). Each is packed with 4096- and with
// 16384-byte blocks, then a handle of revaro_open overwrites 20,000 pieces
// of 4 KiB at random positions with bytes from elsewhere in the corpus,
// committing every 100 overwrites. The timed part is the overwrites and
// their commits.
//
// After the runs a table gives, for each case, the file's size over a fresh
// pack of the same final content, the overwrite rate, and the largest
// commit's bytes written to the file over the block bytes it stored; then
// where the free space of the rewritten file lies, by cause, as shares of
// the fresh pack.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "codec/codec_inputs.h"
#include "compressed/cf_format.h"
#include "records/hf.h"
#include "records/hf_space.h"
#include "records/hf_walk.h"
#include "revaro/revaro.h"

namespace {

namespace fs = std::filesystem;

constexpr int OVERWRITES = 20000;
constexpr int COMMIT_EVERY = 100;
constexpr int32_t PIECE = 4096;
constexpr int16_t BLOCK_SIZES[] = {4096, 16384};

size_t corpus_limit() {
  const char* mb = std::getenv("REVARO_CORPUS_MB");
  return static_cast<size_t>(mb != nullptr ? std::atoi(mb) : 64) << 20;
}

std::string read_whole(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

bool write_whole(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

// The regular files under dir whose names do not end in skip_suffix (when
// given), joined in name order up to the corpus size.
std::string build_corpus(const std::string& dir, const std::string& skip) {
  std::string joined;
  const size_t limit = corpus_limit();
  for (const fs::path& p : revaro::inputs::regular_files(dir, 1)) {
    if (joined.size() >= limit) break;
    const std::string name = p.filename().string();
    if (!skip.empty() && name.size() >= skip.size() &&
        name.compare(name.size() - skip.size(), skip.size(), skip) == 0)
      continue;
    joined += read_whole(p);
  }
  joined.resize(std::min(joined.size(), limit));
  return joined;
}

struct Corpus {
  const char* name;
  std::string bytes;
};

std::vector<Corpus>& corpora() {
  static std::vector<Corpus> all;
  return all;
}

off_t disk_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

const std::string& run_dir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/revaro-space-XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return dir;
}

// A compressed file at path of content, as a fresh pack makes it.
off_t fresh_pack(const std::string& path, const std::string& content,
                 int16_t block_size) {
  write_whole(path, content);
  if (ZKW_COPY(path.c_str(), nullptr, block_size, ZKW_COMPRESSED, nullptr) !=
      ZKW_OK)
    return -1;
  return disk_size(path);
}

// Where the bytes of a compressed file's store that hold no block lie.
struct Causes {
  int64_t end_free = 0;     // a free chunk at the store end
  int64_t holes = 0;        // free chunks between records
  int64_t best_fit = 0;     // a chunk taken whole for a shorter record
  int64_t shrunk = 0;       // blocks rewritten shorter in their record
  int64_t past_map = 0;     // file bytes after the block map
  bool read = false;
};

struct Walked {
  std::map<uint64_t, uint64_t> records;  // record position -> chunk size
  uint64_t last_free = 0;                // size of a free last chunk
  uint64_t free_total = 0;
  uint64_t end = 0;
};

void visit(void* context, uint64_t position, uint64_t size, bool in_use) {
  auto* w = static_cast<Walked*>(context);
  if (in_use) {
    w->records[position + revaro::HF_WORD] = size;
    w->last_free = 0;
  } else {
    w->free_total += size;
    w->last_free = size;
  }
  w->end = position + size;
}

// Reads the store and map of the closed compressed file at path.
Causes causes_of(const std::string& path) {
  using namespace revaro;
  Causes c;
  const int16_t store = hf_open(path.c_str(), MODE_OPEN_READ, 0, nullptr, 0);
  if (store < 0) return c;
  Walked w;
  uint64_t at = 0;
  const uint32_t header_record = hf_get_client_word(store);
  uint8_t bytes[CF_HEADER_SIZE];
  if (hf_walk(store, visit, &w, &at) == HF_WALK_SOUND &&
      hf_seek(store, header_record, DEVICE_SEEK_SET) == header_record &&
      hf_read(store, CF_HEADER_SIZE, bytes) == CF_HEADER_SIZE) {
    const CF_HEADER header = cf_decode_header(bytes);
    const uint32_t end = hf_end(store);
    hf_seek(store, end, DEVICE_SEEK_SET);
    std::vector<uint8_t> map(static_cast<size_t>(header.block_count) *
                             CF_ENTRY_SIZE);
    {
      size_t done = 0;
      while (done < map.size()) {
        const auto piece =
            static_cast<uint16_t>(std::min<size_t>(map.size() - done, 60000));
        if (hf_read(store, piece, map.data() + done) != piece) break;
        done += piece;
      }
      for (uint16_t n = 0; n < header.block_count; ++n) {
        const CF_MAP_ENTRY e = cf_decode_entry(map.data() + n * CF_ENTRY_SIZE);
        if (e.record == 0) continue;
        const auto found = w.records.find(e.record);
        if (found == w.records.end()) continue;
        // A chunk a fresh pack would give the record: its need, plus a
        // remainder too small to split off when the store took it.
        const uint64_t room = found->second - HF_WORD;
        const uint64_t fresh = ((e.stored + HF_WORD + 3) / 4 * 4) - HF_WORD;
        const uint64_t fresh_room = std::max<uint64_t>(fresh, HF_MIN_CHUNK - HF_WORD);
        if (room <= fresh_room) continue;
        if (room - fresh_room < HF_MIN_CHUNK) {
          c.best_fit += static_cast<int64_t>(room - fresh_room);
        } else {
          c.shrunk += static_cast<int64_t>(room - fresh_room);
        }
      }
      c.end_free = static_cast<int64_t>(w.last_free);
      c.holes = static_cast<int64_t>(w.free_total - w.last_free);
      c.past_map = disk_size(path) -
                   static_cast<int64_t>(end + HF_ORIGIN + map.size());
      c.read = true;
    }
  }
  hf_close(store);
  return c;
}

struct Row {
  double ratio = 0;        // file size over a fresh pack of its content
  double per_second = 0;   // overwrites
  double per_cpu_second = 0;  // overwrites per second of the process's CPU
  double worst_commit = 0; // bytes written by the file / block bytes stored
  off_t fresh = 0;
  Causes causes;
};

std::map<std::string, Row>& rows() {
  static std::map<std::string, Row> all;
  return all;
}

std::string key(const Corpus& c, int16_t block_size, bool compacting) {
  return std::string(c.name) + "/" + std::to_string(block_size) + "/" +
         (compacting ? "on" : "off");
}

// CPU seconds the process has used so far (user and system).
double cpu_seconds() {
  rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Bytes the process has written so far (its I/O accounting), or -1.
int64_t written_bytes() {
  std::ifstream f("/proc/self/io");
  std::string name;
  int64_t value = 0;
  while (f >> name >> value) {
    if (name == "wchar:") return value;
  }
  return -1;
}

void BM_Overwrites(benchmark::State& state, const Corpus* corpus,
                   int16_t block_size, bool compacting) {
  const std::string& text = corpus->bytes;
  const std::string dir = run_dir();
  const std::string path = dir + "/work";
  const std::string fresh = dir + "/fresh";
  Row row;
  for (auto _ : state) {
    state.PauseTiming();
    fresh_pack(path, text, block_size);
    std::string content = text;
    REVARO_OPTIONS o;
    revaro_options_init(&o);
    o.flags = ZKW_FLAG_WRITE | (compacting ? 0 : REVARO_FLAG_NO_COMPACTING);
    int16_t h = -1;
    if (revaro_open(&h, path.c_str(), &o) != ZKW_OK) {
      state.SkipWithError("revaro_open failed");
      return;
    }
    std::mt19937 rng(42);
    const auto span = static_cast<uint32_t>(text.size() - PIECE);
    std::vector<std::pair<uint32_t, uint32_t>> moves(OVERWRITES);
    for (auto& m : moves) m = {rng() % span, rng() % span};
    double worst = 0;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_seconds();
    int64_t since = written_bytes();
    for (int i = 0; i < OVERWRITES; ++i) {
      int32_t done = 0;
      ZKW_SEEK(h, static_cast<int32_t>(moves[i].first), ZKW_SEEK_SET, nullptr);
      ZKW_WRITE(h, text.data() + moves[i].second, PIECE, &done);
      if ((i + 1) % COMMIT_EVERY == 0) {
        ZKW_FLUSH(h);
        const int64_t now = written_bytes();
        // What the commit wrote against the pieces it committed.
        const double share = static_cast<double>(now - since) /
                             (static_cast<double>(PIECE) * COMMIT_EVERY);
        worst = std::max(worst, share);
        since = now;
      }
    }
    ZKW_CLOSE(h);
    const double seconds = std::chrono::duration<double>(
                               std::chrono::steady_clock::now() - start)
                               .count();
    const double cpu = cpu_seconds() - cpu_start;
    state.PauseTiming();
    for (const auto& m : moves) content.replace(m.first, PIECE, text, m.second, PIECE);
    row.fresh = fresh_pack(fresh, content, block_size);
    row.ratio = static_cast<double>(disk_size(path)) /
                static_cast<double>(row.fresh);
    row.per_second = OVERWRITES / seconds;
    row.per_cpu_second = OVERWRITES / cpu;
    row.worst_commit = worst;
    row.causes = causes_of(path);
    state.ResumeTiming();
  }
  state.counters["size_ratio"] = row.ratio;
  state.counters["overwrites/s"] = row.per_second;
  rows()[key(*corpus, block_size, compacting)] = row;
}

double share(int64_t bytes, off_t fresh) {
  return 100.0 * static_cast<double>(bytes) / static_cast<double>(fresh);
}

}  // namespace

int main(int argc, char** argv) {
  corpora().push_back({"text", build_corpus("/usr/share/doc", ".gz")});
  corpora().push_back({"binary", build_corpus("/usr/bin", "")});
  for (const Corpus& c : corpora())
    for (const int16_t b : BLOCK_SIZES)
      for (const bool on : {false, true})
        benchmark::RegisterBenchmark(key(c, b, on).c_str(), BM_Overwrites, &c,
                                     b, on)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  std::printf("\n%-20s %8s %12s %12s %12s\n", "case", "size/fresh",
              "overwrites/s", "per CPU s", "commit w/b");
  for (const auto& [name, r] : rows())
    std::printf("%-20s %9.3fx %12.0f %12.0f %11.2fx\n", name.c_str(), r.ratio,
                r.per_second, r.per_cpu_second, r.worst_commit);
  std::printf("\nfree space by cause, %% of a fresh pack\n");
  std::printf("%-20s %8s %8s %8s %8s %9s\n", "case", "end", "holes",
              "best-fit", "shrunk", "past-map");
  for (const auto& [name, r] : rows()) {
    const Causes& c = r.causes;
    if (!c.read) continue;
    std::printf("%-20s %7.2f%% %7.2f%% %7.2f%% %7.2f%% %8.2f%%\n", name.c_str(),
                share(c.end_free, r.fresh), share(c.holes, r.fresh),
                share(c.best_fit, r.fresh), share(c.shrunk, r.fresh),
                share(c.past_map, r.fresh));
  }
  std::error_code ec;
  fs::remove_all(run_dir(), ec);
  return 0;
}
