// Random operations on files, checked against a model of their bytes:
//   random_ops DIR MODELS [--random N] [--first SEED] [--seed SEED]...
//              [--ops "W2000000 T1500000 O ..."]
// Each seed drives one file in DIR through writes anywhere (past the end,
// leaving holes, across block edges), truncations down and up (to block
// edges, into holes, to 0), reads, flushes, reads and writes through a
// shared mapping, copies from another file with copy_file_range, and a
// close and reopen every few operations. After every step the file's size
// and content are compared with the model, and after every reopen with the
// kernel's cached pages dropped, so that the content comes from the file
// system. The reopen goes through a rename, so that a file system that
// keeps one handle per file opens the file afresh. The final model of each
// file is written to MODELS under the file's name, to be compared with the
// file after unmounting.
//
// The fixed scripts and seeds run first, then N seeds from SEED on
// (default: 12 from 100000 on); --seed runs only the seeds named, --ops only
// the scripted sequence given (Wn: write 1000 bytes at n, Tn: truncate to
// n, O: reopen). Exit 0 when every run
// matched its model, 1 otherwise (each failure is printed with its seed,
// its step and the operations that led there).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs made every time, each first seen to reach a fault of file lengths:
// a truncation after a write past the end (leaving a hole) to a length
// between the old end and the new one left the old length committed, seen
// after the reopen.
const std::vector<std::string> FIXED_SCRIPTS = {
    "W1047544 O W2000000 T1500000 O",  // 1,048,544 bytes after the reopen
    "W2000000 T1500000 O",             // 0 bytes after the reopen
};
const std::vector<uint64_t> FIXED_SEEDS = {
    1027,  // T0 W49964+7 T40631: the length of the last flush, 1004
    1028,  // the same with a flush between the truncation and the reopen
    1010,  // a copy_file_range past the end, then the truncation
    1012,  // T0, a copy past the end, two truncations down, a write inside
};

// Operations per seed, and the largest length a file reaches.
constexpr int STEPS = 160;
constexpr int64_t LENGTH_MAX = 3 << 20;
// The block sizes of the layouts, whose edges writes and truncations seek.
constexpr int64_t BLOCK_SIZES[] = {512, 4096, 16384, 64512};
// The file copies come from, and its length.
constexpr char DONOR_NAME[] = "donor";
constexpr int64_t DONOR_LENGTH = 300000;
// Bytes a scripted write stores.
constexpr int64_t SCRIPT_WRITE = 1000;

struct Failure {
  std::string what;
};

// One file under test, its descriptor and its model.
class Run {
 public:
  Run(std::string dir, std::string stem, const std::vector<uint8_t>& donor)
      : dir_(std::move(dir)), stem_(std::move(stem)), donor_(donor) {}
  ~Run() {
    if (fd_ >= 0) close(fd_);
  }

  // Creates the file; false with what failed in failure().
  bool start() {
    for (const char* suffix : {".a", ".b"}) unlink((dir_ + "/" + stem_ + suffix).c_str());
    fd_ = open(path().c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    return fd_ >= 0 || fail("create: " + std::string(std::strerror(errno)));
  }

  bool write_at(int64_t offset, const std::vector<uint8_t>& data) {
    log("W" + std::to_string(offset) + "+" + std::to_string(data.size()));
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = pwrite(fd_, data.data() + done, data.size() - done,
                               static_cast<off_t>(offset) + static_cast<off_t>(done));
      if (n <= 0) return fail("pwrite: " + std::string(n < 0 ? std::strerror(errno) : "0"));
      done += static_cast<size_t>(n);
    }
    store(offset, data.data(), data.size());
    return check("after the write");
  }

  bool truncate_to(int64_t length) {
    log("T" + std::to_string(length));
    if (ftruncate(fd_, length) != 0) return fail("ftruncate: " + std::string(std::strerror(errno)));
    model_.resize(static_cast<size_t>(length), 0);
    return check("after the truncation");
  }

  bool read_at(int64_t offset, int64_t count) {
    log("R" + std::to_string(offset) + "+" + std::to_string(count));
    std::vector<uint8_t> got(static_cast<size_t>(count));
    const ssize_t n = pread(fd_, got.data(), got.size(), offset);
    if (n < 0) return fail("pread: " + std::string(std::strerror(errno)));
    const int64_t end = std::min<int64_t>(offset + count, length());
    const int64_t want = std::max<int64_t>(0, end - offset);
    if (n != want) {
      return fail("pread at " + std::to_string(offset) + " gave " + std::to_string(n) +
                  " bytes, the model " + std::to_string(want));
    }
    if (want > 0 && std::memcmp(got.data(), model_.data() + offset, static_cast<size_t>(want)) != 0) {
      return fail("pread at " + std::to_string(offset) + " differs from the model");
    }
    return check("after the read");
  }

  bool flush(bool data_only) {
    log(data_only ? "D" : "F");
    if ((data_only ? fdatasync(fd_) : fsync(fd_)) != 0) {
      return fail("fsync: " + std::string(std::strerror(errno)));
    }
    return check("after the flush");
  }

  // Reads [offset, offset + count) of the file through a shared mapping.
  bool map_read(int64_t offset, int64_t count) {
    log("Mr" + std::to_string(offset) + "+" + std::to_string(count));
    const int64_t start = offset & ~(page() - 1);
    void* map = mmap(nullptr, static_cast<size_t>(offset + count - start), PROT_READ,
                     MAP_SHARED, fd_, start);
    if (map == MAP_FAILED) return fail("mmap: " + std::string(std::strerror(errno)));
    const bool same = std::memcmp(static_cast<uint8_t*>(map) + (offset - start),
                                  model_.data() + offset, static_cast<size_t>(count)) == 0;
    munmap(map, static_cast<size_t>(offset + count - start));
    if (!same) return fail("the mapping at " + std::to_string(offset) + " differs from the model");
    return check("after reading the mapping");
  }

  // Writes data at offset (inside the file) through a shared mapping and
  // syncs it.
  bool map_write(int64_t offset, const std::vector<uint8_t>& data) {
    log("Mw" + std::to_string(offset) + "+" + std::to_string(data.size()));
    const int64_t start = offset & ~(page() - 1);
    const size_t span = static_cast<size_t>(offset - start) + data.size();
    void* map = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, start);
    if (map == MAP_FAILED) return fail("mmap: " + std::string(std::strerror(errno)));
    std::memcpy(static_cast<uint8_t*>(map) + (offset - start), data.data(), data.size());
    const int synced = msync(map, span, MS_SYNC);
    const int error = errno;
    munmap(map, span);
    if (synced != 0) return fail("msync: " + std::string(std::strerror(error)));
    store(offset, data.data(), data.size());
    return check("after writing the mapping");
  }

  // Copies count bytes of the donor from donor_offset to offset.
  bool copy_in(int donor_fd, int64_t donor_offset, int64_t offset, int64_t count) {
    log("C" + std::to_string(offset) + "+" + std::to_string(count) + "<" +
        std::to_string(donor_offset));
    off_t in = donor_offset, out = offset;
    int64_t left = count;
    while (left > 0) {
      const ssize_t n = copy_file_range(donor_fd, &in, fd_, &out, static_cast<size_t>(left), 0);
      if (n < 0) return fail("copy_file_range: " + std::string(std::strerror(errno)));
      if (n == 0) return fail("copy_file_range stopped short");
      left -= n;
    }
    store(offset, donor_.data() + donor_offset, static_cast<size_t>(count));
    return check("after the copy");
  }

  // Closes the file, renames it and opens it again.
  bool reopen() {
    log("O");
    if (close(fd_) != 0) {
      fd_ = -1;
      return fail("close: " + std::string(std::strerror(errno)));
    }
    fd_ = -1;
    const std::string from = path();
    second_ = !second_;
    if (rename(from.c_str(), path().c_str()) != 0) {
      return fail("rename: " + std::string(std::strerror(errno)));
    }
    fd_ = open(path().c_str(), O_RDWR);
    if (fd_ < 0) return fail("reopen: " + std::string(std::strerror(errno)));
    return check("after the reopen", true);
  }

  // Compares size and content with the model; uncached drops the kernel's
  // pages of the file first.
  bool check(const char* when, bool uncached = false) {
    struct stat st;
    if (fstat(fd_, &st) != 0) return fail(std::string("fstat ") + when + ": " + std::strerror(errno));
    if (st.st_size != length()) {
      return fail(std::string("size ") + std::to_string(st.st_size) + " " + when +
                  ", the model " + std::to_string(length()));
    }
    if (uncached) posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    std::vector<uint8_t> all(model_.size() + 1);
    size_t got = 0;
    while (got < all.size()) {
      const ssize_t n = pread(fd_, all.data() + got, all.size() - got, static_cast<off_t>(got));
      if (n < 0) return fail(std::string("pread ") + when + ": " + std::strerror(errno));
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (got != model_.size()) {
      return fail(std::string("content of ") + std::to_string(got) + " bytes " + when +
                  ", the model " + std::to_string(length()));
    }
    // memcmp first: the element-wise search is slow in instrumented builds.
    if (model_.empty() || std::memcmp(model_.data(), all.data(), model_.size()) == 0) return true;
    const auto diff = std::mismatch(model_.begin(), model_.end(), all.begin());
    if (diff.first != model_.end()) {
      return fail(std::string("content differs from byte ") +
                  std::to_string(diff.first - model_.begin()) + " " + when);
    }
    return true;
  }

  // Closes the file and writes the model to models/NAME; the file's name.
  std::string finish(const std::string& models) {
    if (fd_ >= 0 && close(fd_) != 0) fail("close: " + std::string(std::strerror(errno)));
    fd_ = -1;
    const std::string name = stem_ + (second_ ? ".b" : ".a");
    FILE* out = std::fopen((models + "/" + name).c_str(), "wb");
    if (out != nullptr) {
      std::fwrite(model_.data(), 1, model_.size(), out);
      std::fclose(out);
    }
    return name;
  }

  int64_t length() const { return static_cast<int64_t>(model_.size()); }
  const std::string& failure() const { return failure_; }
  const std::string& history() const { return history_; }

 private:
  std::string path() const { return dir_ + "/" + stem_ + (second_ ? ".b" : ".a"); }
  static int64_t page() { return sysconf(_SC_PAGESIZE); }

  void store(int64_t offset, const uint8_t* data, size_t count) {
    const size_t end = static_cast<size_t>(offset) + count;
    if (model_.size() < end) model_.resize(end, 0);
    std::memcpy(model_.data() + offset, data, count);
  }
  void log(const std::string& op) { history_ += (history_.empty() ? "" : " ") + op; }
  bool fail(const std::string& what) {
    if (failure_.empty()) failure_ = what;
    return false;
  }

  std::string dir_, stem_;
  const std::vector<uint8_t>& donor_;
  int fd_ = -1;
  bool second_ = false;
  std::vector<uint8_t> model_;
  std::string failure_, history_;
};

// Bytes as a program writes them: text of a few letters, runs, noise.
std::vector<uint8_t> make_bytes(std::mt19937_64& rng, int64_t count) {
  std::vector<uint8_t> data(static_cast<size_t>(count));
  const int kind = static_cast<int>(rng() % 3);
  for (size_t i = 0; i < data.size(); ++i) {
    switch (kind) {
      case 0: data[i] = static_cast<uint8_t>("etaoin shrdlu\n"[rng() % 14]); break;
      case 1: data[i] = static_cast<uint8_t>(i / 97 + count); break;
      default: data[i] = static_cast<uint8_t>(rng()); break;
    }
  }
  return data;
}

int64_t below(std::mt19937_64& rng, int64_t n) {
  return n <= 0 ? 0 : static_cast<int64_t>(rng() % static_cast<uint64_t>(n));
}

// An edge of a block of one of the layouts, near or inside the file.
int64_t block_edge(std::mt19937_64& rng, int64_t length) {
  const int64_t block = BLOCK_SIZES[rng() % 4];
  return block * below(rng, length / block + 2);
}

// A place to write count bytes: inside, at a block edge (just before,
// on or just after), at the end, or past it leaving a hole.
int64_t write_place(std::mt19937_64& rng, int64_t length, int64_t count) {
  int64_t at = 0;
  switch (rng() % 5) {
    case 0: case 1: at = below(rng, length + 1); break;
    case 2: at = std::max<int64_t>(0, block_edge(rng, length) + below(rng, 65) - 32); break;
    case 3: at = length; break;
    default: at = length + 1 + below(rng, 1200000); break;
  }
  return std::min(at, LENGTH_MAX - count);
}

int64_t write_count(std::mt19937_64& rng) {
  switch (rng() % 4) {
    case 0: return 1 + below(rng, 16);
    case 1: return 1 + below(rng, 2000);
    case 2: return 1000;
    default: return 1 + below(rng, 70000);
  }
}

// A length to truncate to: 0, a block edge, inside, beyond (into a hole
// the next write may fill), or just around the end.
int64_t truncate_target(std::mt19937_64& rng, int64_t length) {
  int64_t to = 0;
  switch (rng() % 6) {
    case 0: to = 0; break;
    case 1: to = block_edge(rng, length); break;
    case 2: to = below(rng, length + 1); break;
    case 3: case 4: to = length + 1 + below(rng, 1000000); break;
    default: to = std::max<int64_t>(0, length + below(rng, 129) - 64); break;
  }
  return std::min(to, LENGTH_MAX);
}

// One seed's run; false with its failure printed.
bool run_seed(const std::string& dir, const std::string& models, uint64_t seed,
              const std::vector<uint8_t>& donor, int donor_fd) {
  std::mt19937_64 rng(seed);
  Run run(dir, "s" + std::to_string(seed), donor);
  bool ok = run.start();
  int64_t largest = 0;
  int until_reopen = 3 + static_cast<int>(below(rng, 10));
  int step = 0;
  for (; ok && step < STEPS; ++step) {
    const int64_t length = run.length();
    const int op = static_cast<int>(rng() % 100);
    if (op < 32) {
      const int64_t count = write_count(rng);
      ok = run.write_at(write_place(rng, length, count), make_bytes(rng, count));
    } else if (op < 48) {
      ok = run.truncate_to(truncate_target(rng, length));
    } else if (op < 66) {
      const int64_t at = below(rng, length + 2000);
      ok = run.read_at(at, 1 + below(rng, 80000));
    } else if (op < 74) {
      ok = run.flush(rng() % 2 == 0);
    } else if (op < 81 && length > 0) {
      const int64_t at = below(rng, length);
      ok = run.map_read(at, 1 + below(rng, std::min<int64_t>(length - at, 100000)));
    } else if (op < 88 && length > 0) {
      const int64_t at = below(rng, length);
      const int64_t count = 1 + below(rng, std::min<int64_t>(length - at, 40000));
      ok = run.map_write(at, make_bytes(rng, count));
    } else if (op < 96) {
      const int64_t count = 1 + below(rng, 60000);
      const int64_t from = below(rng, DONOR_LENGTH - count);
      ok = run.copy_in(donor_fd, from, write_place(rng, length, count), count);
    } else {
      ok = run.read_at(length, 100);
    }
    if (ok && --until_reopen == 0) {
      ok = run.reopen();
      until_reopen = 3 + static_cast<int>(below(rng, 10));
    }
    largest = std::max(largest, run.length());
  }
  if (ok) ok = run.reopen();
  const std::string name = run.finish(models);
  if (ok && run.failure().empty()) {
    std::printf("seed %llu: ok, %d steps, %s up to %lld bytes\n",
                static_cast<unsigned long long>(seed), step, name.c_str(),
                static_cast<long long>(largest));
    return true;
  }
  std::printf("seed %llu: FAIL at step %d: %s\n  operations: %s\n",
              static_cast<unsigned long long>(seed), step, run.failure().c_str(),
              run.history().c_str());
  return false;
}

// A scripted run, the number-th, in files of its own: Wn writes
// SCRIPT_WRITE bytes at n, Tn truncates to n, O reopens.
bool run_script(const std::string& dir, const std::string& models, const std::string& ops,
                size_t number, const std::vector<uint8_t>& donor) {
  Run run(dir, "script" + std::to_string(number), donor);
  std::mt19937_64 rng(1);
  bool ok = run.start();
  std::istringstream in(ops);
  std::string op;
  while (ok && in >> op) {
    const int64_t n = op.size() > 1 ? std::strtoll(op.c_str() + 1, nullptr, 10) : 0;
    if (op[0] == 'W') {
      ok = run.write_at(n, make_bytes(rng, SCRIPT_WRITE));
    } else if (op[0] == 'T') {
      ok = run.truncate_to(n);
    } else if (op[0] == 'O') {
      ok = run.reopen();
    } else {
      std::fprintf(stderr, "random_ops: unknown operation %s\n", op.c_str());
      return false;
    }
  }
  if (ok) ok = run.reopen();
  run.finish(models);
  if (ok && run.failure().empty()) {
    std::printf("script \"%s\": ok\n", ops.c_str());
    return true;
  }
  std::printf("script \"%s\": FAIL: %s\n  operations: %s\n", ops.c_str(),
              run.failure().c_str(), run.history().c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: random_ops DIR MODELS [--random N] [--first SEED] "
                         "[--seed SEED]... [--ops OPERATIONS]\n");
    return 2;
  }
  const std::string dir = argv[1], models = argv[2];
  uint64_t random_count = 12, first = 100000;
  std::vector<uint64_t> named;
  std::vector<std::string> scripts;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--random") random_count = std::strtoull(argv[i + 1], nullptr, 10);
    else if (option == "--first") first = std::strtoull(argv[i + 1], nullptr, 10);
    else if (option == "--seed") named.push_back(std::strtoull(argv[i + 1], nullptr, 10));
    else if (option == "--ops") scripts.push_back(argv[i + 1]);
    else {
      std::fprintf(stderr, "random_ops: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  // The donor: a file of known content the copies come from.
  std::mt19937_64 donor_rng(42);
  const std::vector<uint8_t> donor = make_bytes(donor_rng, DONOR_LENGTH);
  const std::string donor_path = dir + "/" + DONOR_NAME;
  int donor_fd = open(donor_path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
  if (donor_fd < 0 || pwrite(donor_fd, donor.data(), donor.size(), 0) !=
                          static_cast<ssize_t>(donor.size())) {
    std::fprintf(stderr, "random_ops: %s: %s\n", donor_path.c_str(), std::strerror(errno));
    return 1;
  }
  std::vector<uint64_t> seeds;
  const bool chosen = !named.empty() || !scripts.empty();
  if (chosen) {
    seeds = named;
  } else {
    scripts = FIXED_SCRIPTS;
    seeds = FIXED_SEEDS;
    for (uint64_t i = 0; i < random_count; ++i) seeds.push_back(first + i);
  }
  int failed = 0;
  for (size_t i = 0; i < scripts.size(); ++i) {
    failed += run_script(dir, models, scripts[i], i + 1, donor) ? 0 : 1;
  }
  for (uint64_t seed : seeds) failed += run_seed(dir, models, seed, donor, donor_fd) ? 0 : 1;
  close(donor_fd);
  std::printf("%d of %zu runs failed\n", failed, seeds.size() + scripts.size());
  return failed == 0 ? 0 : 1;
}
