// Format 2 beside the blocked files other programs make of the same content,
// on MIB MiB (64 by default) of text (/usr/share/doc) and of programs
// (/usr/bin), for the tool's settings (zstd 3, 64 KiB blocks, a dictionary
// where it pays) and the mount's (zstd 1, 16 KiB blocks):
//   rand/s  4 KiB reads at random places through revaro_read64 on a
//           read-only handle (default cache, the file in the kernel's
//           cache), against the content cut into 64 KiB frames each packed
//           alone by libzstd at level 3 or by liblz4, with an index of the
//           frames in memory: a read is a pread of the frames it touches
//           and their decompression (one context kept for all);
//   read    MB/s of the whole file through revaro_read64 in 1 MiB calls,
//           against `zstd -dc` of the `zstd -3` stream to /dev/null;
//   pack    MB/s of revaro_copy of the plain file on the caller's thread,
//           against `zstd -1` and `zstd -3` of the stream on one thread.
// The commands are run here, their start and pipes counted. Every contender
// runs once per repetition, in turn, so that a change in the machine's load
// falls on all of them; the best and median of the repetitions are printed,
// then the ratios of the medians against the targets.
// Usage: peers_bench [MIB [REPETITIONS]]; the table goes to standard output.
#include <fcntl.h>
#include <lz4.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codec/codec_inputs.h"
#include "revaro/revaro.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr size_t PER_FILE_LIMIT = 1u << 20;
constexpr size_t READ_STEP = 1u << 20;
constexpr size_t PIECE = 4096;
constexpr size_t FRAME = 65536;
constexpr int FRAME_ZSTD_LEVEL = 3;
constexpr int RANDOM_READS = 4000;
constexpr int DEFAULT_REPETITIONS = 5;

// A format 2 setting measured.
struct Setting {
  const char* name;
  int32_t level;
  int32_t block;
  bool dictionary;
};
const Setting SETTINGS[] = {
    {"tool (zstd 3, 64K, dict)", 3, 65536, true},
    {"mount (zstd 1, 16K)", 1, 16384, false},
    // The tool's without its dictionary: what the dictionary costs a read.
    {"zstd 3, 64K, no dict", 3, 65536, false},
};
constexpr size_t SETTING_COUNT = sizeof SETTINGS / sizeof SETTINGS[0];

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "peers_bench: %s\n", what);
  std::exit(1);
}


void write_file(const std::string& path, const void* data, size_t size) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr || std::fwrite(data, 1, size, out) != size) die("cannot write a file");
  if (std::fclose(out) != 0) die("cannot write a file");
}

double seconds(const std::function<void()>& pass) {
  const Clock::time_point start = Clock::now();
  pass();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Offsets of 4 KiB reads anywhere in length, the same for every contender.
std::vector<int64_t> places(int64_t length, uint32_t seed) {
  std::vector<int64_t> out;
  const auto span = static_cast<uint64_t>(length) - PIECE;
  for (int i = 0; i < RANDOM_READS; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const uint64_t x = (static_cast<uint64_t>(seed) << 16) ^ (seed >> 7);
    out.push_back(static_cast<int64_t>(x % span));
  }
  return out;
}

// A file of frames packed alone, with the index a reader keeps in memory.
struct Framed {
  std::string path;
  std::vector<uint64_t> offsets;  // of each frame, then the file's end
  int64_t length = 0;
};

// Packs corpus in FRAME-byte frames by pack (bound, compress) to path.
Framed make_framed(const std::string& path, const Bytes& corpus,
                   const std::function<size_t(const uint8_t*, size_t, Bytes*)>& pack) {
  Framed f;
  f.path = path;
  f.length = static_cast<int64_t>(corpus.size());
  Bytes file, frame;
  for (size_t at = 0; at < corpus.size(); at += FRAME) {
    f.offsets.push_back(file.size());
    const size_t n = pack(corpus.data() + at, std::min(FRAME, corpus.size() - at), &frame);
    file.insert(file.end(), frame.begin(), frame.begin() + static_cast<ptrdiff_t>(n));
  }
  f.offsets.push_back(file.size());
  write_file(path, file.data(), file.size());
  return f;
}

// Random reads of the framed file through unpack (packed, size, out,
// capacity) -> bytes made, or a negative on failure.
using Unpack = std::function<long(const uint8_t*, size_t, uint8_t*, size_t)>;
void framed_reads(const Framed& f, const std::vector<int64_t>& at, const Unpack& unpack) {
  const int fd = open(f.path.c_str(), O_RDONLY);
  if (fd < 0) die("cannot open a framed file");
  Bytes packed, plain(FRAME), out(PIECE);
  for (const int64_t start : at) {
    size_t made = 0;
    while (made < PIECE) {
      const auto pos = static_cast<uint64_t>(start) + made;
      const size_t i = pos / FRAME;
      const uint64_t from = f.offsets[i], size = f.offsets[i + 1] - from;
      packed.resize(size);
      if (pread(fd, packed.data(), size, static_cast<off_t>(from)) != static_cast<ssize_t>(size))
        die("short pread");
      const long n = unpack(packed.data(), size, plain.data(), plain.size());
      if (n < 0) die("frame did not unpack");
      const size_t in_frame = pos % FRAME;
      const size_t take = std::min(PIECE - made, static_cast<size_t>(n) - in_frame);
      std::memcpy(out.data() + made, plain.data() + in_frame, take);
      made += take;
    }
  }
  close(fd);
}

int16_t open_read(const std::string& path) {
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  int16_t h = -1;
  if (revaro_open(&h, path.c_str(), &o) != ZKW_OK) die("cannot open the packed file");
  return h;
}

void revaro_reads(const std::string& path, const std::vector<int64_t>& at) {
  const int16_t h = open_read(path);
  Bytes buffer(PIECE);
  for (const int64_t start : at) {
    size_t done = 0;
    if (revaro_seek64(h, start, ZKW_SEEK_SET, nullptr) != ZKW_OK ||
        revaro_read64(h, buffer.data(), PIECE, &done) != ZKW_OK || done != PIECE)
      die("random read failed");
  }
  ZKW_CLOSE(h);
}

void revaro_read_all(const std::string& path, int64_t length) {
  const int16_t h = open_read(path);
  Bytes buffer(READ_STEP);
  int64_t total = 0;
  for (;;) {
    size_t done = 0;
    if (revaro_read64(h, buffer.data(), buffer.size(), &done) != ZKW_OK) die("read failed");
    if (done == 0) break;
    total += static_cast<int64_t>(done);
  }
  ZKW_CLOSE(h);
  if (total != length) die("short read");
}

void revaro_pack(const std::string& plain, const std::string& packed, const Setting& s) {
  std::filesystem::remove(packed);
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = REVARO_FLAG_FORMAT2 | (s.dictionary ? REVARO_FLAG_DICTIONARY : 0u);
  o.codec = REVARO_CODEC_ZSTD;
  o.level = s.level;
  o.file_block_size = s.block;
  o.threads = 0;
  if (revaro_copy(plain.c_str(), packed.c_str(), &o, nullptr) != ZKW_OK) die("pack failed");
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) die(command.c_str());
}

// The seconds of every repetition of one contender.
struct Times {
  std::string name;
  double work = 0;  // the units one pass does (MB or reads)
  std::function<void()> pass;
  std::vector<double> runs;
  double best() const { return work / *std::min_element(runs.begin(), runs.end()); }
  double median() const {
    std::vector<double> r = runs;
    std::sort(r.begin(), r.end());
    return work / r[r.size() / 2];
  }
};

void measure(std::vector<Times>& all, int repetitions) {
  for (int rep = 0; rep < repetitions; ++rep)
    for (Times& t : all) t.runs.push_back(seconds(t.pass));
}

void print_rows(const char* corpus, const char* what, const std::vector<Times>& all) {
  for (const Times& t : all)
    std::printf("%-6s %-7s %-34s %10.1f %10.1f\n", corpus, what, t.name.c_str(), t.best(),
                t.median());
}

// The ratio of the medians, judged against target where it is above 0.
void print_ratio(const char* corpus, const Times& ours, const Times& peer, double target) {
  const double ratio = ours.median() / peer.median();
  std::printf("%-6s %-26s / %-26s %5.2fx", corpus, ours.name.c_str(), peer.name.c_str(), ratio);
  if (target > 0)
    std::printf(" (target %.1fx: %s)\n", target, ratio >= target ? "met" : "NOT met");
  else
    std::printf(" (for reference)\n");
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : DEFAULT_REPETITIONS;
  const size_t limit = (mib == 0 ? 64 : mib) << 20;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("peers_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string plain = (dir / "plain").string();
  const std::string stream = (dir / "plain.zst").string();
  std::printf("%d repetitions, rates of the best and median; rand in reads/s, others MB/s\n",
              reps);
  std::printf("%-6s %-7s %-34s %10s %10s\n", "corpus", "measure", "contender", "best",
              "median");
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  const struct {
    const char* name;
    const char* dir;
  } corpora[] = {{"text", "/usr/share/doc"}, {"binary", "/usr/bin"}};
  for (const auto& corpus_of : corpora) {
    const Bytes corpus = revaro::inputs::files_corpus(corpus_of.dir, PER_FILE_LIMIT, limit);
    if (corpus.size() < (1u << 20)) continue;
    write_file(plain, corpus.data(), corpus.size());
    const auto length = static_cast<int64_t>(corpus.size());
    const double mb = static_cast<double>(length) / 1e6;
    const char* name = corpus_of.name;
    std::printf("# %s: %lld bytes\n", name, static_cast<long long>(length));

    std::vector<std::string> packed;
    for (const Setting& s : SETTINGS) {
      packed.push_back((dir / ("packed" + std::to_string(packed.size()) + ".rvr")).string());
      revaro_pack(plain, packed.back(), s);
      std::printf("# %s %s: %.1f%% of the content\n", name, s.name,
                  100.0 * static_cast<double>(std::filesystem::file_size(packed.back())) / mb /
                      1e6);
    }
    const Framed zf = make_framed((dir / "frames.zst").string(), corpus,
                                  [&](const uint8_t* p, size_t n, Bytes* out) {
                                    out->resize(ZSTD_compressBound(n));
                                    const size_t r = ZSTD_compressCCtx(
                                        cctx, out->data(), out->size(), p, n, FRAME_ZSTD_LEVEL);
                                    if (ZSTD_isError(r)) die("zstd frame");
                                    return r;
                                  });
    const Framed lf = make_framed((dir / "frames.lz4").string(), corpus,
                                  [&](const uint8_t* p, size_t n, Bytes* out) {
                                    out->resize(static_cast<size_t>(LZ4_compressBound(static_cast<int>(n))));
                                    const int r = LZ4_compress_default(
                                        reinterpret_cast<const char*>(p),
                                        reinterpret_cast<char*>(out->data()), static_cast<int>(n),
                                        static_cast<int>(out->size()));
                                    if (r <= 0) die("lz4 frame");
                                    return static_cast<size_t>(r);
                                  });
    std::printf("# %s zstd 3 frames %.1f%%, lz4 frames %.1f%% of the content\n", name,
                100.0 * static_cast<double>(zf.offsets.back()) / mb / 1e6,
                100.0 * static_cast<double>(lf.offsets.back()) / mb / 1e6);
    run("zstd -q -f -3 -T1 -o '" + stream + "' '" + plain + "'");

    // Random reads; every file read once first, so the kernel holds it.
    const std::vector<int64_t> at = places(length, 2027);
    const auto reads = static_cast<double>(RANDOM_READS);
    std::vector<Times> rand;
    for (size_t i = 0; i < packed.size(); ++i)
      rand.push_back({SETTINGS[i].name, reads, [&, i] { revaro_reads(packed[i], at); }, {}});
    rand.push_back({"zstd 3 frames of 64K", reads, [&] {
                      framed_reads(zf, at, [&](const uint8_t* p, size_t n, uint8_t* o, size_t c) {
                        const size_t r = ZSTD_decompressDCtx(dctx, o, c, p, n);
                        return ZSTD_isError(r) ? -1L : static_cast<long>(r);
                      });
                    }, {}});
    rand.push_back({"lz4 frames of 64K", reads, [&] {
                      framed_reads(lf, at, [](const uint8_t* p, size_t n, uint8_t* o, size_t c) {
                        return static_cast<long>(LZ4_decompress_safe(
                            reinterpret_cast<const char*>(p), reinterpret_cast<char*>(o),
                            static_cast<int>(n), static_cast<int>(c)));
                      });
                    }, {}});
    for (Times& t : rand) t.pass();  // warms the kernel's cache
    measure(rand, reps);
    print_rows(name, "rand", rand);

    std::vector<Times> read;
    for (size_t i = 0; i < packed.size(); ++i)
      read.push_back({SETTINGS[i].name, mb, [&, i] { revaro_read_all(packed[i], length); }, {}});
    read.push_back({"zstd -dc of zstd -3 stream", mb,
                    [&] { run("zstd -q -dc '" + stream + "' > /dev/null"); }, {}});
    measure(read, reps);
    print_rows(name, "read", read);

    const std::string scratch = (dir / "scratch.rvr").string();
    std::vector<Times> pack;
    for (const Setting& s : SETTINGS)
      pack.push_back({s.name, mb, [&, s] { revaro_pack(plain, scratch, s); }, {}});
    for (const char* level : {"-1", "-3"})
      pack.push_back({std::string("zstd ") + level + " -T1 of the stream", mb, [&, level] {
                        run(std::string("zstd -q -c -T1 ") + level + " < '" + plain +
                            "' > /dev/null");
                      }, {}});
    measure(pack, reps);
    print_rows(name, "pack", pack);

    // The peers follow the settings in each list.
    const size_t first_peer = SETTING_COUNT, second_peer = SETTING_COUNT + 1;
    for (size_t s = 0; s < SETTING_COUNT; ++s) {
      print_ratio(name, rand[s], rand[first_peer], 3.0);
      print_ratio(name, rand[s], rand[second_peer], 1.5);
      print_ratio(name, read[s], read[first_peer], 1.0);
      print_ratio(name, pack[s], pack[first_peer], 0.8);
      print_ratio(name, pack[s], pack[second_peer], 0.0);
    }
    std::fflush(stdout);
  }
  ZSTD_freeCCtx(cctx);
  ZSTD_freeDCtx(dctx);
  std::filesystem::remove_all(dir);
  return 0;
}
