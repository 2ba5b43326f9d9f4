// Reading through the library beside its peers, in one run, page cache warm,
// medians of three: sequential 64 KiB reads of a compressed file (several
// block sizes, with and without read-ahead threads) against blocked gzip
// level 1 with its index, zstd level 1 and LZ4 in 64 KiB blocks; random
// 4 KiB reads of a compressed file against blocked gzip with its index; and
// plain files against read(2), pread(2) and write(2). Each corpus is 64 MiB:
// the system's headers, and its binaries.
//
//   read_bench [DIR]   (a scratch directory; the default is the system's)
#include <fcntl.h>
#include <htslib/bgzf.h>
#include <lz4.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "revaro/revaro.h"

namespace {

namespace fs = std::filesystem;

// The size is a whole number of 64 KiB calls (67,108,864 / 65,536 = 1024). The write loops that
// pass CALL_BYTES unconditionally rely on this to stay inside the corpus, and the sequential
// readers compare their totals with it exactly.
constexpr size_t CORPUS_BYTES = 64u << 20;
constexpr size_t CALL_BYTES = 64u << 10;
constexpr size_t RANDOM_BYTES = 4096;
constexpr int RANDOM_READS = 20000;
constexpr int RUNS = 3;
constexpr size_t LZ4_BLOCK = 64u << 10;
constexpr int32_t CACHE_KB = 1024;
constexpr int32_t CACHE_BLOCK = 16384;
constexpr int32_t THREADS = 4;

// Ends the whole run with status 1. Since it does not return, callers go on after a check without
// handling the failed case again.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "read_bench: %s\n", what.c_str());
  std::exit(1);
}

// The first CORPUS_BYTES of the regular files below the roots, repeated
// when they hold less.
std::vector<char> gather(const std::vector<std::string>& roots,
                         const std::function<bool(const fs::path&)>& take) {
  std::vector<char> bytes;
  bytes.reserve(CORPUS_BYTES);
  for (const std::string& root : roots) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator() && bytes.size() < CORPUS_BYTES;
         it.increment(ec)) {
      // is_regular_file follows symbolic links, so the separate link test is what keeps a linked
      // file from being added beside its target.
      if (ec || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      if (!take(it->path())) continue;
      FILE* f = std::fopen(it->path().c_str(), "rb");
      if (f == nullptr) continue;
      char chunk[1 << 16];
      size_t n;
      // The size is tested before the read, so a full corpus stops at once. The last chunk is cut
      // to what is missing, which leaves the vector at exactly CORPUS_BYTES.
      while (bytes.size() < CORPUS_BYTES && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + std::min(n, CORPUS_BYTES - bytes.size()));
      std::fclose(f);
    }
  }
  // An empty corpus has to stop here, because the loop below takes a remainder by its length.
  if (bytes.empty()) die("no corpus under " + roots.front());
  const size_t have = bytes.size();
  // Repeats the bytes from the start: with 10 bytes gathered, byte 10 copies byte 0 and byte 11
  // copies byte 1, until the size is CORPUS_BYTES.
  while (bytes.size() < CORPUS_BYTES)
    bytes.push_back(bytes[bytes.size() % have]);
  return bytes;
}

void write_file(const std::string& path, const std::vector<char>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
    die("cannot write " + path);
  std::fclose(f);
}

// Uses the steady clock, so an adjustment of the system time during a job cannot distort the
// result.
double seconds(const std::function<void()>& job) {
  const auto start = std::chrono::steady_clock::now();
  job();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The median time of RUNS runs, after one run that warms the page cache.
double median(const std::function<void()>& job) {
  job();
  std::vector<double> t;
  for (int i = 0; i < RUNS; ++i) t.push_back(seconds(job));
  std::sort(t.begin(), t.end());
  // With 3 sorted times this is t[1], the middle one. RUNS has to stay odd for a single element to
  // be the median.
  return t[RUNS / 2];
}

// The median times of PAIRED_RUNS runs of each job, the two taking turns
// after one run of each that warms the page cache: on a busy machine their
// ratio is steadier than that of two medians taken one after the other.
constexpr int PAIRED_RUNS = 7;

std::pair<double, double> paired_medians(const std::function<void()>& a,
                                         const std::function<void()>& b) {
  a();
  b();
  std::vector<double> ta, tb;
  for (int i = 0; i < PAIRED_RUNS; ++i) {
    ta.push_back(seconds(a));
    tb.push_back(seconds(b));
  }
  std::sort(ta.begin(), ta.end());
  std::sort(tb.begin(), tb.end());
  // Element 3 of 7 in each sorted list. The two medians may come from different rounds, and the
  // pair keeps the order of the arguments.
  return {ta[PAIRED_RUNS / 2], tb[PAIRED_RUNS / 2]};
}

// The library's initialiser runs first, and the benchmark's settings then replace some of its
// values. The flags stay as initialised, so callers that create a file set them on the returned
// copy.
REVARO_OPTIONS options(int32_t compression, int32_t file_block, int32_t threads) {
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.compression = compression;
  o.cache_kb = CACHE_KB;
  o.cache_block_size = CACHE_BLOCK;
  o.file_block_size = file_block;
  o.threads = threads;
  return o;
}

// The caller owns the handle and has to close it with ZKW_CLOSE. A failed open ends the run, so
// the result needs no test.
int16_t open_revaro(const std::string& path, const REVARO_OPTIONS& o) {
  int16_t h = -1;
  if (revaro_open(&h, path.c_str(), &o) != ZKW_OK) die("cannot open " + path);
  return h;
}

// Reads count bytes at the position in calls the library takes.
size_t revaro_read(int16_t h, char* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    // One request can be larger than the library takes in a call, so it is split into pieces of at
    // most ZKW_MAX_TRANSFER bytes.
    const auto ask = static_cast<int32_t>(std::min<size_t>(count - done, ZKW_MAX_TRANSFER));
    int32_t got = 0;
    if (ZKW_READ(h, out + done, ask, &got) != ZKW_OK) die("read failed");
    done += static_cast<size_t>(got);
    // A piece that comes back short is taken as the end of the file. At the very end the function
    // returns 0, which is what stops the callers' loops.
    if (got < ask) break;
  }
  return done;
}

void revaro_write_all(int16_t h, const char* in, size_t count) {
  for (size_t done = 0; done < count;) {
    const auto put = static_cast<int32_t>(std::min<size_t>(count - done, ZKW_MAX_TRANSFER));
    int32_t moved = 0;
    // A short write is fatal here, unlike a short read, since the file would then lack part of the
    // corpus.
    if (ZKW_WRITE(h, in + done, put, &moved) != ZKW_OK || moved != put) die("write failed");
    done += static_cast<size_t>(put);
  }
}

void make_revaro(const std::string& path, const std::vector<char>& bytes,
                 int32_t compression, int32_t file_block) {
  REVARO_OPTIONS o = options(compression, file_block, 0);
  // Set after options(), which has no parameter for flags.
  o.flags = ZKW_FLAG_CREATE;
  const int16_t h = open_revaro(path, o);
  revaro_write_all(h, bytes.data(), bytes.size());
  // The result of the close counts when a file has been written: an error reported here stops the
  // run before anything measures the file.
  if (ZKW_CLOSE(h) != ZKW_OK) die("close failed");
}

size_t read_revaro_all(const std::string& path, int32_t threads) {
  // Opening and closing lie inside the job that median() times, as they do for the other formats.
  // The file exists already, so 0 is passed for its block size.
  const int16_t h = open_revaro(path, options(ZKW_COMPRESSED, 0, threads));
  std::vector<char> buf(CALL_BYTES);
  size_t total = 0, got;
  while ((got = revaro_read(h, buf.data(), buf.size())) > 0) total += got;
  ZKW_CLOSE(h);
  // A reader that stopped early would look fast, so the number of decoded bytes has to match
  // before its time is used.
  if (total != CORPUS_BYTES) die("short revaro read of " + path);
  return total;
}

void make_bgzf(const std::string& path, const std::vector<char>& bytes) {
  // The 1 in the mode selects compression level 1, the level zstd is given too.
  BGZF* fp = bgzf_open(path.c_str(), "w1");
  // Index building has to be switched on before the first write, so that the position of each
  // block is recorded as it is written.
  if (fp == nullptr || bgzf_index_build_init(fp) != 0) die("bgzf open");
  for (size_t done = 0; done < bytes.size(); done += CALL_BYTES)
    if (bgzf_write(fp, bytes.data() + done, std::min(CALL_BYTES, bytes.size() - done)) < 0)
      die("bgzf write");
  // The index belongs to fp and is freed by bgzf_close, so it is written out first, to the file's
  // path with .gzi added. random_bgzf loads it from there.
  if (bgzf_index_dump(fp, path.c_str(), ".gzi") != 0) die("bgzf index");
  if (bgzf_close(fp) != 0) die("bgzf close");
}

void read_bgzf_all(const std::string& path) {
  BGZF* fp = bgzf_open(path.c_str(), "r");
  if (fp == nullptr) die("bgzf open");
  std::vector<char> buf(CALL_BYTES);
  size_t total = 0;
  ssize_t got;
  while ((got = bgzf_read(fp, buf.data(), buf.size())) > 0) total += static_cast<size_t>(got);
  bgzf_close(fp);
  if (total != CORPUS_BYTES) die("short bgzf read");
}

void make_zstd(const std::string& path, const std::vector<char>& bytes) {
  // This bound is the worst case for one call, so the whole corpus fits as a single frame even if
  // it does not compress.
  std::vector<char> out(ZSTD_compressBound(bytes.size()));
  const size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 1);
  if (ZSTD_isError(n)) die("zstd compress");
  out.resize(n);
  write_file(path, out);
}

void read_zstd_all(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  ZSTD_DCtx* d = ZSTD_createDCtx();
  // The input size is the one zstd recommends for streaming. Output goes through one 64 KiB buffer
  // that is overwritten each time, as in the other readers.
  std::vector<char> in(ZSTD_DStreamInSize()), buf(CALL_BYTES);
  size_t total = 0;
  ssize_t n;
  while ((n = read(fd, in.data(), in.size())) > 0) {
    ZSTD_inBuffer input = {in.data(), static_cast<size_t>(n), 0};
    // One piece of input can decode to more than the output buffer holds, so the decoder is called
    // until it has taken the piece whole. Each call moves input.pos on and reports its output in
    // output.pos.
    while (input.pos < input.size) {
      ZSTD_outBuffer output = {buf.data(), buf.size(), 0};
      if (ZSTD_isError(ZSTD_decompressStream(d, &output, &input))) die("zstd");
      total += output.pos;
    }
  }
  // The decoder can have taken all its input while decoded bytes still wait for room in the
  // output. Calls with empty input fetch them, and a call that yields nothing ends the loop.
  for (;;) {  // what the decoder still holds
    ZSTD_inBuffer input = {in.data(), 0, 0};
    ZSTD_outBuffer output = {buf.data(), buf.size(), 0};
    ZSTD_decompressStream(d, &output, &input);
    if (output.pos == 0) break;
    total += output.pos;
  }
  ZSTD_freeDCtx(d);
  close(fd);
  if (total != CORPUS_BYTES) die("short zstd read");
}

// LZ4 in 64 KiB blocks, each with its 4-byte compressed length before it.
void make_lz4(const std::string& path, const std::vector<char>& bytes) {
  std::vector<char> out;
  // Sized for a block that does not compress at all, so the compressor cannot fail for want of
  // room.
  std::vector<char> block(LZ4_compressBound(LZ4_BLOCK));
  for (size_t done = 0; done < bytes.size(); done += LZ4_BLOCK) {
    const int n = LZ4_compress_default(bytes.data() + done, block.data(),
                                       static_cast<int>(std::min(LZ4_BLOCK, bytes.size() - done)),
                                       static_cast<int>(block.size()));
    if (n <= 0) die("lz4 compress");
    // The length is stored in the machine's own byte order. That is enough because the same
    // program reads the file back.
    const auto len = static_cast<uint32_t>(n);
    out.insert(out.end(), reinterpret_cast<const char*>(&len),
               reinterpret_cast<const char*>(&len) + 4);
    out.insert(out.end(), block.data(), block.data() + n);
  }
  write_file(path, out);
}

void read_lz4_all(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  // The packed buffer has the same bound as the writer's, so it holds the longest block that
  // make_lz4 can produce.
  std::vector<char> packed(LZ4_compressBound(LZ4_BLOCK)), buf(LZ4_BLOCK);
  size_t total = 0;
  off_t at = 0;
  uint32_t len;
  // At the end of the file pread returns 0 instead of 4, and the loop stops. No block count is
  // stored.
  while (pread(fd, &len, 4, at) == 4) {
    if (pread(fd, packed.data(), len, at + 4) != static_cast<ssize_t>(len)) die("lz4 read");
    const int n = LZ4_decompress_safe(packed.data(), buf.data(), static_cast<int>(len),
                                      static_cast<int>(buf.size()));
    if (n < 0) die("lz4 decompress");
    total += static_cast<size_t>(n);
    // Steps over the length and the block: with a header at 0 and a length of 30,000, the next
    // header is at 30,004.
    at += 4 + len;
  }
  close(fd);
  if (total != CORPUS_BYTES) die("short lz4 read");
}

std::vector<int64_t> random_offsets() {
  // A fixed seed gives the same places in each run, and corpus() hands one list to all the random
  // cases, so they do the same work.
  std::mt19937_64 rng(18);
  std::vector<int64_t> at(RANDOM_READS);
  // The largest offset is 67,108,864 - 4096 - 1 = 67,104,767. A full 4096 bytes follow it, so the
  // readers may treat a short read as an error, and it fits the 32-bit position of ZKW_SEEK.
  for (auto& a : at) a = static_cast<int64_t>(rng() % (CORPUS_BYTES - RANDOM_BYTES));
  return at;
}

void random_revaro(const std::string& path, const std::vector<int64_t>& at,
                   int32_t cache_block) {
  REVARO_OPTIONS o = options(ZKW_COMPRESSED, 0, 0);
  // Replaces the CACHE_BLOCK that options() sets, so that the caller can compare cache block sizes
  // on one file.
  o.cache_block_size = cache_block;
  // One handle serves all the reads, so blocks cached for one read can serve a later one.
  const int16_t h = open_revaro(path, o);
  std::vector<char> buf(RANDOM_BYTES);
  for (int64_t a : at) {
    int32_t p = 0;
    if (ZKW_SEEK(h, static_cast<int32_t>(a), ZKW_SEEK_SET, &p) != ZKW_OK) die("seek");
    if (revaro_read(h, buf.data(), buf.size()) != buf.size()) die("random read");
  }
  ZKW_CLOSE(h);
}

void random_bgzf(const std::string& path, const std::vector<int64_t>& at) {
  BGZF* fp = bgzf_open(path.c_str(), "r");
  // bgzf_useek takes positions in the uncompressed data and needs this index to find the block
  // that holds them. Loading it is part of the measured time.
  if (fp == nullptr || bgzf_index_load(fp, path.c_str(), ".gzi") != 0) die("bgzf index load");
  std::vector<char> buf(RANDOM_BYTES);
  for (int64_t a : at) {
    if (bgzf_useek(fp, a, SEEK_SET) != 0) die("bgzf seek");
    if (bgzf_read(fp, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) die("bgzf read");
  }
  bgzf_close(fp);
}

void read_plain_all(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  std::vector<char> buf(CALL_BYTES);
  size_t total = 0;
  ssize_t n;
  while ((n = read(fd, buf.data(), buf.size())) > 0) total += static_cast<size_t>(n);
  close(fd);
  if (total != CORPUS_BYTES) die("short read");
}

void random_pread(const std::string& path, const std::vector<int64_t>& at) {
  const int fd = open(path.c_str(), O_RDONLY);
  std::vector<char> buf(RANDOM_BYTES);
  for (int64_t a : at)
    if (pread(fd, buf.data(), buf.size(), a) != static_cast<ssize_t>(buf.size())) die("pread");
  close(fd);
}

void write_plain_all(const std::string& path, const std::vector<char>& bytes) {
  // The file is emptied at each opening, so each run writes the whole corpus anew. There is no
  // fsync, so the time does not include waiting for the disk.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (size_t done = 0; done < bytes.size(); done += CALL_BYTES)
    if (write(fd, bytes.data() + done, CALL_BYTES) != static_cast<ssize_t>(CALL_BYTES)) die("write");
  close(fd);
}

void write_revaro_plain(const std::string& path, const std::vector<char>& bytes) {
  REVARO_OPTIONS o = options(ZKW_PLAIN, 0, 0);
  // As in make_revaro, the creating flag is added after options(). The data then goes in pieces of
  // CALL_BYTES, to match write_plain_all.
  o.flags = ZKW_FLAG_CREATE;
  const int16_t h = open_revaro(path, o);
  for (size_t done = 0; done < bytes.size(); done += CALL_BYTES)
    revaro_write_all(h, bytes.data() + done, CALL_BYTES);
  if (ZKW_CLOSE(h) != ZKW_OK) die("close failed");
}

void read_revaro_plain(const std::string& path) {
  // The file was written by write_file, not by the library, and is opened with the same options as
  // a compressed one. The total check confirms that its length comes back unchanged.
  const int16_t h = open_revaro(path, options(ZKW_COMPRESSED, 0, 0));
  std::vector<char> buf(CALL_BYTES);
  size_t total = 0, got;
  while ((got = revaro_read(h, buf.data(), buf.size())) > 0) total += got;
  ZKW_CLOSE(h);
  if (total != CORPUS_BYTES) die("short plain revaro read");
}

// Counts in millions of bytes, not MiB, and in uncompressed bytes for each format: 0.5 seconds
// gives 67.108864 / 0.5, about 134 MB/s.
double mbps(double s) { return static_cast<double>(CORPUS_BYTES) / s / 1e6; }

// The ratio is value over peer, and both are rates, so above 1 means faster than the peer: 300
// against 100 prints 3.00x. A peer's own row prints 1.00x.
void row(const char* what, double value, const char* unit, double peer, const char* peer_name) {
  std::printf("  %-44s %9.0f %-7s %6.2fx %s\n", what, value, unit, value / peer, peer_name);
}

// Writes one corpus in each format first, then measures sequential reads, random reads and plain
// files, printing rows as it goes. The files stay in dir until main removes it.
void corpus(const std::string& name, const std::vector<char>& bytes, const std::string& dir) {
  std::printf("%s (%zu MiB)\n", name.c_str(), bytes.size() >> 20);
  const std::string base = dir + "/" + name;
  const std::string plain = base + ".plain";
  write_file(plain, bytes);
  make_bgzf(base + ".bgzf", bytes);
  make_zstd(base + ".zst", bytes);
  make_lz4(base + ".lz4", bytes);
  const int blocks[] = {4096, 16384};
  for (int b : blocks) make_revaro(base + ".rvr" + std::to_string(b), bytes, ZKW_COMPRESSED, b);

  // Measured before any row is printed, because the sequential rows below are given relative to
  // it.
  const double bgzf = mbps(median([&] { read_bgzf_all(base + ".bgzf"); }));
  const double zstd = mbps(median([&] { read_zstd_all(base + ".zst"); }));
  const double lz4 = mbps(median([&] { read_lz4_all(base + ".lz4"); }));
  std::printf("  sequential read, 64 KiB calls              MB/s    vs bgzf level 1\n");
  row("bgzf level 1, index", bgzf, "MB/s", bgzf, "bgzf");
  row("zstd level 1", zstd, "MB/s", bgzf, "bgzf");
  row("LZ4, 64 KiB blocks", lz4, "MB/s", bgzf, "bgzf");
  for (int b : blocks) {
    const std::string f = base + ".rvr" + std::to_string(b);
    for (int32_t threads : {0, THREADS}) {
      const double r = mbps(median([&] { read_revaro_all(f, threads); }));
      const std::string label = "revaro, " + std::to_string(b) + "-byte blocks, " +
                                std::to_string(threads) + " threads";
      row(label.c_str(), r, "MB/s", bgzf, "bgzf");
    }
  }
  const std::vector<int64_t> at = random_offsets();
  // A double, so that dividing by the seconds gives reads per second; the plain random cases use
  // it again.
  const double n = RANDOM_READS;
  const double rb = n / median([&] { random_bgzf(base + ".bgzf", at); });
  std::printf("  random 4 KiB reads                         reads/s\n");
  row("bgzf level 1, index", rb, "reads/s", rb, "bgzf");
  // Both rounds read the file with 4096-byte blocks. Only the cache's block size changes, from the
  // size of a file block to four times that.
  for (int32_t cache_block : {4096, CACHE_BLOCK}) {
    const double rr =
        n / median([&] { random_revaro(base + ".rvr4096", at, cache_block); });
    const std::string label =
        "revaro, 4096-byte blocks, " + std::to_string(cache_block) + " cache";
    row(label.c_str(), rr, "reads/s", rb, "bgzf");
  }

  std::printf("  plain files (the system's call and revaro taking turns)\n");
  const auto [read_s, revaro_read_s] = paired_medians([&] { read_plain_all(plain); },
                                                      [&] { read_revaro_plain(plain); });
  const double pr = mbps(read_s), rp = mbps(revaro_read_s);
  row("read(2), 64 KiB calls", pr, "MB/s", pr, "read");
  row("revaro sequential read, 64 KiB calls", rp, "MB/s", pr, "read");
  const auto [pread_s, revaro_random_s] = paired_medians(
      [&] { random_pread(plain, at); },
      [&] {
        // The same loop as random_revaro, but on the plain file and with the cache block size left
        // at CACHE_BLOCK.
        const int16_t h = open_revaro(plain, options(ZKW_COMPRESSED, 0, 0));
        std::vector<char> buf(RANDOM_BYTES);
        for (int64_t a : at) {
          int32_t p = 0;
          ZKW_SEEK(h, static_cast<int32_t>(a), ZKW_SEEK_SET, &p);
          if (revaro_read(h, buf.data(), buf.size()) != buf.size()) die("random plain read");
        }
        ZKW_CLOSE(h);
      });
  const double pp = n / pread_s, rpr = n / revaro_random_s;
  row("pread(2), random 4 KiB", pp, "reads/s", pp, "pread");
  row("revaro random 4 KiB reads", rpr, "reads/s", pp, "pread");
  // Both writers take turns on this one path, so they write to the same place in the file system.
  const std::string out = base + ".out";
  const auto [write_s, revaro_write_s] = paired_medians(
      [&] { write_plain_all(out, bytes); }, [&] { write_revaro_plain(out, bytes); });
  const double pw = mbps(write_s), rw = mbps(revaro_write_s);
  row("write(2), 64 KiB calls", pw, "MB/s", pw, "write");
  row("revaro sequential write, 64 KiB calls", rw, "MB/s", pw, "write");
  // When the output goes to a pipe or a file it is buffered, so this shows the first corpus's
  // table before the second one is measured.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // mkdtemp replaces the six X's in this string itself, so dir holds the real name afterwards and
  // has to be a writable string.
  std::string dir = (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) / "revaro-read-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) die("no scratch directory");
  const auto headers = gather({"/usr/include"}, [](const fs::path& p) {
    return p.extension() == ".h" || p.extension() == ".hpp";
  });
  corpus("headers", headers, dir);
  // The roots are read in order, so /usr/lib adds files only if /usr/bin gives less than 64 MiB.
  const auto binaries = gather({"/usr/bin", "/usr/lib"}, [](const fs::path& p) {
    struct stat st;
    // Files are chosen by size alone, more than 64 KiB, not by their format. A file that stat
    // cannot examine is left out.
    return stat(p.c_str(), &st) == 0 && st.st_size > 65536;
  });
  corpus("binaries", binaries, dir);
  fs::remove_all(dir);
  return 0;
}
