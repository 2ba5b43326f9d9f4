// The cost of an open: revaro_open, a 1-byte read and ZKW_CLOSE of an
// existing file, for reading and for writing, on a plain file and on
// compressed files of both formats (each 64 KiB of content). An open looks
// at the file to tell its kind, then opens its layer; the figure is the
// whole of both.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "revaro/revaro.h"

namespace {

constexpr int32_t CONTENT_BYTES = 64 * 1024;
constexpr int32_t STEP = 16 * 1024;

// The kinds of file measured, made once in a directory removed at exit.
enum Kind { kPlain, kFormat1, kFormat2, kKinds };
const char* const kNames[kKinds] = {"plain", "format1", "format2"};

class OpenFiles {
 public:
  OpenFiles() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "revaro-open-XXXXXX")
            .string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    for (int k = 0; k < kKinds; ++k) make(static_cast<Kind>(k));
  }
  ~OpenFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string path(Kind kind) const { return dir_ + "/" + kNames[kind]; }

 private:
  void make(Kind kind) const {
    REVARO_OPTIONS options;
    revaro_options_init(&options);
    options.flags = ZKW_FLAG_CREATE | (kind == kFormat2 ? REVARO_FLAG_FORMAT2 : 0);
    options.compression = kind == kPlain ? ZKW_PLAIN : ZKW_COMPRESSED;
    int16_t h = -1;
    if (revaro_open(&h, path(kind).c_str(), &options) != ZKW_OK) std::abort();
    const std::string bytes(STEP, 'o');
    for (int32_t at = 0; at < CONTENT_BYTES; at += STEP) {
      int32_t done = 0;
      if (ZKW_WRITE(h, bytes.data(), STEP, &done) != ZKW_OK) std::abort();
    }
    if (ZKW_CLOSE(h) != ZKW_OK) std::abort();
  }

  std::string dir_;
};

const OpenFiles& open_files() {
  static const OpenFiles files;
  return files;
}

// state.range(0): the kind; state.range(1): 1 to open for writing.
void BM_OpenReadClose(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  const std::string path = open_files().path(kind);
  REVARO_OPTIONS options;
  revaro_options_init(&options);
  options.flags = state.range(1) != 0 ? ZKW_FLAG_WRITE : 0;
  char byte = 0;
  for (auto _ : state) {
    int16_t h = -1;
    int32_t done = 0;
    if (revaro_open(&h, path.c_str(), &options) != ZKW_OK ||
        ZKW_READ(h, &byte, 1, &done) != ZKW_OK || ZKW_CLOSE(h) != ZKW_OK) {
      state.SkipWithError("open, read or close failed");
      return;
    }
    benchmark::DoNotOptimize(byte);
  }
  state.SetLabel(std::string(kNames[kind]) +
                 (state.range(1) != 0 ? " write" : " read"));
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_OpenReadClose)
    ->ArgsProduct({{kPlain, kFormat1, kFormat2}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
