// Format 2 beside format 1 on the same content, block size (16384) and
// codec (native), both with block checksums: for files of 64 MiB, 256 MiB
// and 1 GiB less one block (format 1 holds at most 65535 blocks), the
// rates of writing the file whole in 1 MiB steps (commit included), of
// reading it back in 1 MiB steps and of random 4 KiB reads, 4 KiB
// overwrites a second (a flush after every 100) and the bytes on disk after
// writing and after the overwrites. With --scale, random 4 KiB reads of
// format-2 files of each SIZE instead, the content the corpus (up to its
// first 4 GiB) repeated,
// the file's bytes read once first so the kernel holds them; the file of
// the last SIZE stays behind as DIR/scale.zkw. Every byte read is compared
// with what was written.
//
//   format2_beside_bench CORPUS DIR
//   format2_beside_bench --scale CORPUS DIR SIZE...   (SIZE in MiB)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "revaro/revaro.h"

namespace {

constexpr int32_t BLOCK = 16384;
constexpr size_t STEP = 1 << 20;
constexpr size_t PAGE = 4096;
constexpr int RANDOM_READS = 20000;
constexpr int OVERWRITES = 2000;
constexpr int FLUSH_EVERY = 100;
constexpr int64_t MiB = 1 << 20;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                       start)
      .count();
}

// The corpus's first `bytes` bytes (fewer when it is shorter).
std::vector<char> load(const std::string& path, size_t bytes) {
  std::vector<char> out(bytes);
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) std::exit(1);
  out.resize(std::fread(out.data(), 1, bytes, in));
  std::fclose(in);
  return out;
}

int16_t open_file(const std::string& path, uint32_t flags, int format) {
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = flags | (format == 2 ? REVARO_FLAG_FORMAT2 : 0);
  o.compression = ZKW_COMPRESSED;
  o.file_block_size = BLOCK;
  int16_t h = -1;
  if (revaro_open(&h, path.c_str(), &o) != ZKW_OK) {
    std::fprintf(stderr, "%s: cannot open\n", path.c_str());
    std::exit(1);
  }
  return h;
}

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  }
}

long long disk_bytes(const std::string& path) {
  struct stat st = {};
  ::stat(path.c_str(), &st);
  return static_cast<long long>(st.st_size);
}

// The content byte at logical offset `at` of a file of `length` bytes made
// by repeating the corpus.
char content_at(const std::vector<char>& corpus, int64_t at) {
  return corpus[static_cast<size_t>(at % static_cast<int64_t>(corpus.size()))];
}

// Writes `length` bytes of the corpus repeated; seconds.
double write_file(const std::string& path, int format,
                  const std::vector<char>& corpus, int64_t length) {
  const auto start = std::chrono::steady_clock::now();
  const int16_t h = open_file(path, ZKW_FLAG_CREATE, format);
  std::vector<char> step(STEP);
  for (int64_t at = 0; at < length;) {
    const size_t n = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(STEP), length - at));
    for (size_t i = 0; i < n;) {
      const size_t from = static_cast<size_t>((at + static_cast<int64_t>(i)) %
                                              static_cast<int64_t>(corpus.size()));
      const size_t part = std::min(n - i, corpus.size() - from);
      std::memcpy(step.data() + i, corpus.data() + from, part);
      i += part;
    }
    must(revaro_write64(h, step.data(), n) == ZKW_OK, "write");
    at += static_cast<int64_t>(n);
  }
  must(ZKW_CLOSE(h) == ZKW_OK, "close");
  return seconds_since(start);
}

// Reads h whole in 1 MiB steps against `want`; seconds.
double read_whole(int16_t h, const std::vector<char>& want) {
  std::vector<char> step(STEP);
  const auto start = std::chrono::steady_clock::now();
  must(revaro_seek64(h, 0, ZKW_SEEK_SET, nullptr) == ZKW_OK, "seek");
  for (size_t at = 0; at < want.size();) {
    size_t done = 0;
    must(revaro_read64(h, step.data(), STEP, &done) == ZKW_OK && done > 0, "read");
    must(std::memcmp(step.data(), want.data() + at, done) == 0, "sequential content");
    at += done;
  }
  return seconds_since(start);
}

// Random 4 KiB reads of a file of `length` bytes of the corpus repeated;
// microseconds a read.
double random_reads(int16_t h, const std::vector<char>& corpus, int64_t length) {
  std::mt19937_64 random(9);
  char buffer[PAGE];
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < RANDOM_READS; ++i) {
    const auto at = static_cast<int64_t>(random() % static_cast<uint64_t>(length - PAGE));
    size_t done = 0;
    must(revaro_seek64(h, at, ZKW_SEEK_SET, nullptr) == ZKW_OK &&
             revaro_read64(h, buffer, PAGE, &done) == ZKW_OK && done == PAGE,
         "random read");
    for (size_t k = 0; k < PAGE; k += 997) {
      must(buffer[k] == content_at(corpus, at + static_cast<int64_t>(k)), "random content");
    }
  }
  return seconds_since(start) / RANDOM_READS * 1e6;
}

// 4 KiB overwrites at random aligned offsets with other corpus bytes, a
// flush after every 100; overwrites a second. `want` follows them.
double overwrite(int16_t h, std::vector<char>& want) {
  std::mt19937_64 random(13);
  const size_t pages = want.size() / PAGE;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < OVERWRITES; ++i) {
    const size_t to = random() % pages * PAGE;
    const size_t from = random() % pages * PAGE;
    std::vector<char> bytes(want.begin() + static_cast<long>(from),
                            want.begin() + static_cast<long>(from + PAGE));
    must(revaro_seek64(h, static_cast<int64_t>(to), ZKW_SEEK_SET, nullptr) == ZKW_OK &&
             revaro_write64(h, bytes.data(), PAGE) == ZKW_OK,
         "overwrite");
    std::memcpy(want.data() + to, bytes.data(), PAGE);
    if ((i + 1) % FLUSH_EVERY == 0) must(ZKW_FLUSH(h) == ZKW_OK, "flush");
  }
  return OVERWRITES / seconds_since(start);
}

int beside(const std::string& corpus_path, const std::string& dir) {
  const int64_t sizes[] = {64 * MiB, 256 * MiB, 65535 * int64_t{BLOCK}};
  std::printf("%12s %6s %10s %10s %10s %12s %14s %14s\n", "bytes", "format",
              "write MB/s", "read MB/s", "random us", "overwrites/s",
              "disk written", "disk after");
  for (const int64_t size : sizes) {
    const std::vector<char> corpus = load(corpus_path, static_cast<size_t>(size));
    if (static_cast<int64_t>(corpus.size()) != size) return 1;
    for (const int format : {1, 2}) {
      const std::string path = dir + "/beside" + std::to_string(format) + ".zkw";
      const double wrote = write_file(path, format, corpus, size);
      const long long written = disk_bytes(path);
      int16_t h = open_file(path, 0, format);
      const double read = read_whole(h, corpus);
      const double micros = random_reads(h, corpus, size);
      must(ZKW_CLOSE(h) == ZKW_OK, "close");
      std::vector<char> want = corpus;
      h = open_file(path, ZKW_FLAG_WRITE, format);
      const double rate = overwrite(h, want);
      must(ZKW_CLOSE(h) == ZKW_OK, "close");
      h = open_file(path, 0, format);
      read_whole(h, want);
      must(ZKW_CLOSE(h) == ZKW_OK, "close");
      std::printf("%12lld %6d %10.1f %10.1f %10.2f %12.0f %14lld %14lld\n",
                  static_cast<long long>(size), format,
                  static_cast<double>(size) / wrote / 1e6,
                  static_cast<double>(size) / read / 1e6, micros, rate,
                  written, disk_bytes(path));
      std::fflush(stdout);
      std::remove(path.c_str());
    }
  }
  return 0;
}

// Reads the file's bytes on disk once, so the kernel holds them.
void warm(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<char> step(STEP);
  while (fd >= 0 && ::read(fd, step.data(), step.size()) > 0) {
  }
  if (fd >= 0) ::close(fd);
}

int scale(const std::string& corpus_path, const std::string& dir,
          const std::vector<int64_t>& sizes) {
  // As much of the corpus as the largest file takes, up to 4 GiB.
  int64_t largest = 0;
  for (const int64_t size : sizes) largest = std::max(largest, size);
  const std::vector<char> corpus =
      load(corpus_path, static_cast<size_t>(std::min(largest, int64_t{4} << 30)));
  if (corpus.empty()) return 1;
  std::printf("%14s %14s %10s %10s\n", "bytes", "disk", "write MB/s", "random us");
  const std::string path = dir + "/scale.zkw";
  for (const int64_t size : sizes) {
    const double wrote = write_file(path, 2, corpus, size);
    warm(path);
    const int16_t h = open_file(path, 0, 2);
    const double micros = random_reads(h, corpus, size);
    must(ZKW_CLOSE(h) == ZKW_OK, "close");
    std::printf("%14lld %14lld %10.1f %10.2f\n", static_cast<long long>(size),
                disk_bytes(path), static_cast<double>(size) / wrote / 1e6, micros);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--scale") {
    std::vector<int64_t> sizes;
    for (int i = 4; i < argc; ++i) sizes.push_back(std::atoll(argv[i]) * MiB);
    return scale(argv[2], argv[3], sizes);
  }
  if (argc == 3) return beside(argv[1], argv[2]);
  std::fprintf(stderr,
               "usage: format2_beside_bench CORPUS DIR\n"
               "       format2_beside_bench --scale CORPUS DIR SIZE...\n");
  return 2;
}
