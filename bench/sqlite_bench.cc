// The SQLite workloads timed on SQLite's default VFS and on "revaro"
// (compressed, plain, and compressed in 64512-byte blocks; both VFSs in WAL
// mode too) in one run, with
// the size of each database on disk; reads through an index as separate
// read transactions (on a file at rest, and on one just touched, whose
// change time proves nothing, so that revaro goes by the bytes every commit
// rewrites) and inside one transaction.
//
// The workloads run with synchronous=OFF on every VFS, so that neither side
// waits for the disk; "small_transactions_full_sync" shows the same
// workload at synchronous=FULL. A closing table gives the best time of the
// repetitions, the ratio default/revaro (above 1: revaro is faster) and the
// sizes on disk, and a second table of the files each run opened.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "revaro/revaro.h"
#include "revaro/revaro_sqlite.h"
#include "sql.h"
#include "support/temp_dir.h"
#include "workload.h"

// Every open(2) of the process, SQLite's and the library's alike, counted
// on its way to the system: the files a run opens are what a VFS costs
// beyond its reads and writes.
std::atomic<long> g_opens{0};

namespace {

int counted_open(const char* path, int flags, va_list arguments) {
  g_opens.fetch_add(1, std::memory_order_relaxed);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0
                          ? static_cast<mode_t>(va_arg(arguments, int))
                          : 0;
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int fd = counted_open(path, flags, arguments);
  va_end(arguments);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int fd = counted_open(path, flags, arguments);
  va_end(arguments);
  return fd;
}

namespace {

using revaro::sqlite::test::Db;
using revaro::sqlite::test::uri;
using revaro::sqlite::test::Workload;

struct Target {
  const char* name;
  const char* vfs;
  const char* parameters;
  const char* setup;  // run as the database is made
};

// The first is the reference of every ratio.
const Target kTargets[] = {
    {"default", "", "", ""},
    {"revaro", "revaro", "", ""},
    {"revaro_plain", "revaro", "compressed=0", ""},
    {"revaro_64k", "revaro", "block=64512", ""},
    {"revaro_f2", "revaro", "format=2", ""},
    // Format 2 in one-page blocks, zstd and native (the codec before it).
    {"revaro_f2_4k", "revaro", "format=2&block=4096", ""},
    {"revaro_f2_native_4k", "revaro", "format=2&codec=native&block=4096", ""},
    {"default_wal", "", "", "PRAGMA journal_mode=WAL"},
    {"revaro_wal", "revaro", "", "PRAGMA journal_mode=WAL"},
};

double disk_size(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<double>(info.st_size)
                                        : 0.0;
}

// The size of a fresh pack of the compressed file at path (a copy of it
// compacted), 0 for another kind of file.
double fresh_size(const std::string& path) {
  int16_t kind = 0;
  if (ZKW_EXISTS(path.c_str(), &kind, nullptr, nullptr) != ZKW_OK ||
      kind == ZKW_KIND_PLAIN) {
    return 0.0;
  }
  const std::string copy = path + ".fresh";
  {
    std::ifstream in(path, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
  }
  const double size =
      revaro_compact(copy.c_str(), 0, nullptr) == ZKW_OK ? disk_size(copy) : 0;
  std::remove(copy.c_str());
  return size;
}

void run_workload(benchmark::State& state, const Workload* workload,
                  const Target* target, const char* sync) {
  double size = 0;
  const long opens_before = g_opens.load();
  double fresh = 0;
  for (auto _ : state) {
    state.PauseTiming();
    revaro::test::TempDir dir;
    const std::string path = dir.file("bench.db");
    state.ResumeTiming();
    {
      Db db(uri(path, target->vfs, target->parameters));
      if (!db.ok() || db.exec(target->setup) != 0 ||
          db.exec(std::string("PRAGMA synchronous=") + sync) != 0 ||
          workload->run(db.get()) != SQLITE_OK) {
        state.SkipWithError("the workload failed");
        break;
      }
    }
    state.PauseTiming();
    size = disk_size(path);
    fresh = fresh_size(path);
    state.ResumeTiming();
  }
  state.counters["disk_bytes"] = size;
  state.counters["opens"] = static_cast<double>(g_opens.load() - opens_before) /
                            static_cast<double>(state.iterations());
  state.counters["fresh_bytes"] = fresh;
}

// Waits until the change time of path lies kRestSeconds in the past, so
// that a file left alone from now on is one at rest: a change time within
// a second of a look proves nothing, and revaro reads the content's marks.
constexpr time_t kRestSeconds = 2;
void let_rest(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return;
  timespec now{};
  while (clock_gettime(CLOCK_REALTIME, &now) == 0 &&
         now.tv_sec < info.st_ctim.tv_sec + kRestSeconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// A database of the shared table for the index reads, made once per target
// and left to rest.
const std::string& index_database(const Target* target) {
  static revaro::test::TempDir dir;
  static std::map<const Target*, std::string> made;
  auto found = made.find(target);
  if (found != made.end()) return found->second;
  const std::string path = dir.file(std::string(target->name) + ".db");
  {
    Db db(uri(path, target->vfs, target->parameters));
    db.exec(target->setup);
    db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, v TEXT)");
    revaro::sqlite::test::fill_table(db.get(), revaro::sqlite::test::kRows, 9);
    db.exec("CREATE INDEX t_k ON t(k)");
  }
  let_rest(path);
  return made[target] = path;
}

constexpr int kLookups = 2000;

// How the index reads run: each lookup its own read transaction, on a file
// left alone (revaro keeps its handle on the change time alone) or just
// touched (its change time is too recent to prove anything, so every
// transaction reads the content's marks), or all lookups in one
// transaction.
enum class Reads { kAutocommit, kAutocommitTouched, kOneTransaction };

void index_reads(benchmark::State& state, const Target* target, Reads reads) {
  const std::string& path = index_database(target);
  Db db(uri(path, target->vfs, target->parameters));
  uint32_t seed = 1;
  const bool one_transaction = reads == Reads::kOneTransaction;
  const long opens_before = g_opens.load();
  for (auto _ : state) {
    if (reads == Reads::kAutocommitTouched) {
      state.PauseTiming();
      utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
      state.ResumeTiming();
    }
    if (one_transaction) db.exec("BEGIN");
    const long found =
        revaro::sqlite::test::index_lookups(db.get(), kLookups, seed++);
    if (one_transaction) db.exec("COMMIT");
    if (found < 0) {
      state.SkipWithError("the lookups failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
  state.counters["disk_bytes"] = disk_size(path);
  state.counters["opens"] = static_cast<double>(g_opens.load() - opens_before) /
                            static_cast<double>(state.iterations());
}

// Keeps the best time of each benchmark and its size for the table.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      const std::string name = r.run_name.function_name;
      const double ms = r.GetAdjustedRealTime() *
                        (r.time_unit == benchmark::kMillisecond ? 1.0 : 1e-6);
      if (best.count(name) == 0 || ms < best[name]) best[name] = ms;
      const auto disk = r.counters.find("disk_bytes");
      if (disk != r.counters.end()) size[name] = disk->second.value;
      const auto opened = r.counters.find("opens");
      if (opened != r.counters.end()) opens[name] = opened->second.value;
      const auto packed = r.counters.find("fresh_bytes");
      if (packed != r.counters.end()) fresh[name] = packed->second.value;
    }
  }
  std::map<std::string, double> best;
  std::map<std::string, double> size;
  std::map<std::string, double> opens;
  std::map<std::string, double> fresh;
};

}  // namespace

int main(int argc, char** argv) {
  if (revaro_sqlite_register(0) != SQLITE_OK) return 1;
  std::vector<std::string> rows;
  for (const Workload& w : revaro::sqlite::test::workloads()) {
    rows.push_back(w.name);
    for (const Target& t : kTargets) {
      benchmark::RegisterBenchmark((std::string(w.name) + "/" + t.name).c_str(),
                                   run_workload, &w, &t, "OFF")
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->UseRealTime();
    }
  }
  const Workload& small = revaro::sqlite::test::workloads().back();
  rows.push_back("small_transactions_full_sync");
  for (const Target& t : kTargets) {
    benchmark::RegisterBenchmark(
        ("small_transactions_full_sync/" + std::string(t.name)).c_str(),
        run_workload, &small, &t, "FULL")
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
  }
  const std::pair<Reads, const char*> kReads[] = {
      {Reads::kAutocommit, "index_reads_autocommit"},
      {Reads::kAutocommitTouched, "index_reads_autocommit_touched"},
      {Reads::kOneTransaction, "index_reads_one_transaction"}};
  for (const auto& [reads, row] : kReads) {
    rows.push_back(row);
    for (const Target& t : kTargets) {
      benchmark::RegisterBenchmark((std::string(row) + "/" + t.name).c_str(),
                                   index_reads, &t, reads)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-30s", "workload (ms; ratio)");
  for (const Target& t : kTargets) std::printf(" %19s", t.name);
  std::printf("   bytes on disk (size)\n");
  for (const std::string& row : rows) {
    const double base = reporter.best[row + "/" + kTargets[0].name];
    if (base == 0) continue;  // filtered out
    std::printf("%-30s", row.c_str());
    for (const Target& t : kTargets) {
      const double ms = reporter.best[row + "/" + t.name];
      std::printf(" %10.1f %8.2f", ms, ms > 0 ? base / ms : 0.0);
    }
    const double base_size = reporter.size[row + "/" + kTargets[0].name];
    for (const Target& t : kTargets) {
      const double size = reporter.size[row + "/" + t.name];
      std::printf(" %10.0f (%.3f)", size,
                  base_size > 0 ? size / base_size : 0.0);
    }
    std::printf("\n");
  }
  std::printf("ratio: %s time / this time (above 1: faster; at least 0.5 "
              "wanted for the index reads); size: these bytes / %s bytes\n",
              kTargets[0].name, kTargets[0].name);

  std::printf("\n%-30s", "files opened per run");
  for (const Target& t : kTargets) std::printf(" %19s", t.name);
  std::printf("\n");
  for (const std::string& row : rows) {
    if (reporter.opens.count(row + "/" + kTargets[0].name) == 0) continue;
    std::printf("%-30s", row.c_str());
    const double base = reporter.opens[row + "/" + kTargets[0].name];
    for (const Target& t : kTargets) {
      const double opened = reporter.opens[row + "/" + t.name];
      std::printf(" %10.1f %8.2f", opened, base > 0 ? opened / base : 0.0);
    }
    std::printf("\n");
  }
  std::printf("opens: every open(2) of the run, the database's, its journals' "
              "and the library's; ratio: these / %s's\n",
              kTargets[0].name);
  std::printf("\n%-30s", "size over a fresh pack");
  for (const Target& t : kTargets) std::printf(" %12s", t.name);
  std::printf("\n");
  for (const std::string& row : rows) {
    if (reporter.best[row + "/" + kTargets[0].name] == 0) continue;
    std::printf("%-30s", row.c_str());
    for (const Target& t : kTargets) {
      const double fresh = reporter.fresh[row + "/" + t.name];
      if (fresh > 0) {
        std::printf(" %11.3fx", reporter.size[row + "/" + t.name] / fresh);
      } else {
        std::printf(" %12s", "-");
      }
    }
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
