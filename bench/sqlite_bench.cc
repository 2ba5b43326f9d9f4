// The SQLite workloads timed on SQLite's default VFS and on "revaro"
// (compressed, and plain) in one run, with the size of each database on
// disk; reads through an index as separate read transactions (on a file at
// rest, and on one just touched, where each transaction reopens revaro's
// handle) and inside one transaction.
//
// The workloads run with synchronous=OFF on every VFS, so that neither side
// waits for the disk; "small_transactions_full_sync" shows the same
// workload at synchronous=FULL. A closing table gives the best time of the
// repetitions, the ratio default/revaro (above 1: revaro is faster) and the
// sizes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "revaro/revaro_sqlite.h"
#include "sql.h"
#include "support/temp_dir.h"
#include "workload.h"

namespace {

using revaro::sqlite::test::Db;
using revaro::sqlite::test::uri;
using revaro::sqlite::test::Workload;

struct Target {
  const char* name;
  const char* vfs;
  const char* parameters;
};

const Target kTargets[] = {
    {"default", "", ""},
    {"revaro", "revaro", ""},
    {"revaro_plain", "revaro", "compressed=0"},
};

double disk_size(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<double>(info.st_size)
                                        : 0.0;
}

void run_workload(benchmark::State& state, const Workload* workload,
                  const Target* target, const char* sync) {
  double size = 0;
  for (auto _ : state) {
    state.PauseTiming();
    revaro::test::TempDir dir;
    const std::string path = dir.file("bench.db");
    state.ResumeTiming();
    {
      Db db(uri(path, target->vfs, target->parameters));
      if (!db.ok() || db.exec(std::string("PRAGMA synchronous=") + sync) != 0 ||
          workload->run(db.get()) != SQLITE_OK) {
        state.SkipWithError("the workload failed");
        break;
      }
    }
    state.PauseTiming();
    size = disk_size(path);
    state.ResumeTiming();
  }
  state.counters["disk_bytes"] = size;
}

// A database of the shared table for the index reads, made once per target.
const std::string& index_database(const Target* target) {
  static revaro::test::TempDir dir;
  static std::map<const Target*, std::string> made;
  auto found = made.find(target);
  if (found != made.end()) return found->second;
  const std::string path = dir.file(std::string(target->name) + ".db");
  Db db(uri(path, target->vfs, target->parameters));
  db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, v TEXT)");
  revaro::sqlite::test::fill_table(db.get(), revaro::sqlite::test::kRows, 9);
  db.exec("CREATE INDEX t_k ON t(k)");
  return made[target] = path;
}

constexpr int kLookups = 2000;

// How the index reads run: each lookup its own read transaction, on a file
// left alone (revaro keeps its handle) or just touched (its change time is
// too recent to prove anything, so every transaction reopens the handle),
// or all lookups in one transaction.
enum class Reads { kAutocommit, kAutocommitTouched, kOneTransaction };

void index_reads(benchmark::State& state, const Target* target, Reads reads) {
  const std::string& path = index_database(target);
  Db db(uri(path, target->vfs, target->parameters));
  uint32_t seed = 1;
  const bool one_transaction = reads == Reads::kOneTransaction;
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
    }
  }
  std::map<std::string, double> best;
  std::map<std::string, double> size;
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

  std::printf("\n%-30s %10s %10s %7s %10s %7s %11s %11s %9s\n", "workload",
              "default ms", "revaro ms", "ratio", "plain ms", "ratio",
              "default B", "revaro B", "size");
  for (const std::string& row : rows) {
    const double base = reporter.best[row + "/default"];
    const double ours = reporter.best[row + "/revaro"];
    const double plain = reporter.best[row + "/revaro_plain"];
    const double base_size = reporter.size[row + "/default"];
    const double our_size = reporter.size[row + "/revaro"];
    std::printf("%-30s %10.1f %10.1f %7.2f %10.1f %7.2f %11.0f %11.0f %9.3f\n",
                row.c_str(), base, ours, ours > 0 ? base / ours : 0.0, plain,
                plain > 0 ? base / plain : 0.0, base_size, our_size,
                base_size > 0 ? our_size / base_size : 0.0);
  }
  std::printf("ratio: default time / revaro time (at least 0.5 wanted for the "
              "index reads); size: revaro bytes / default bytes on disk\n");
  benchmark::Shutdown();
  return 0;
}
