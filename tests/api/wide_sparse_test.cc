// A sparse plain file past 4 GiB through the 64-bit functions: bytes at
// the 32-bit boundaries and near its end, the 32-bit functions refusing
// what they cannot give, a writer killed past 4 GiB rolled back, and a
// randomized sequence against a page model with reopens. Only a few MiB
// are ever written; the files are sparse and removed with their directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "api/entry_support.h"
#include "revaro/revaro.h"
#include "support/temp_dir.h"

namespace revaro::test {
namespace {

constexpr int64_t kGiB = int64_t{1} << 30;
constexpr int64_t kSparseLength = 5 * kGiB;

// A plain file of length bytes, all a hole, made by the system; false (and
// no file) where the file system cannot make one that takes no room.
bool make_sparse(const std::string& path, int64_t length) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return false;
  struct stat st = {};
  const bool made = ::ftruncate(fd, length) == 0 && ::fstat(fd, &st) == 0 &&
                    st.st_blocks * 512 < (1 << 20);
  ::close(fd);
  if (!made) ::unlink(path.c_str());
  return made;
}

#define MAKE_SPARSE_OR_SKIP(path, length) \
  if (!make_sparse(path, length)) GTEST_SKIP() << "no sparse files here"


// The bytes [at, at + n) of path as the system reads them.
std::string system_read(const std::string& path, int64_t at, size_t n) {
  std::string out(n, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  const ssize_t got = ::pread(fd, out.data(), n, at);
  ::close(fd);
  out.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return out;
}

void seek_to(int16_t h, int64_t at) {
  int64_t moved = -1;
  ASSERT_EQ(revaro_seek64(h, at, ZKW_SEEK_SET, &moved), ZKW_OK);
  ASSERT_EQ(moved, at);
}

std::string read_at(int16_t h, int64_t at, size_t n) {
  seek_to(h, at);
  std::string out(n, '\0');
  size_t done = 0;
  EXPECT_EQ(revaro_read64(h, out.data(), n, &done), ZKW_OK);
  out.resize(done);
  return out;
}

// Positions the 32-bit functions meet at their edge, and the file's end.
const int64_t kPlaces[] = {INT32_MAX - 20, INT32_MAX, int64_t{1} << 32,
                           kSparseLength - 1};

std::string marker(int64_t at) { return "<" + std::to_string(at) + ">"; }

TEST(WideSparse, BytesPastFourGiBAndTheNarrowCallsRefusing) {
  TempDir dir;
  const std::string path = dir.file("sparse");
  MAKE_SPARSE_OR_SKIP(path, kSparseLength);
  int16_t h = must_open_wide(path, ZKW_FLAG_WRITE);
  int64_t length = -1;
  ASSERT_EQ(revaro_length64(h, &length), ZKW_OK);
  ASSERT_EQ(length, kSparseLength);
  for (const int64_t at : kPlaces) {
    seek_to(h, at);
    const std::string m = marker(at);
    ASSERT_EQ(revaro_write64(h, m.data(), m.size()), ZKW_OK);
  }
  const int64_t end = kSparseLength - 1 + marker(kSparseLength - 1).size();
  ASSERT_EQ(revaro_length64(h, &length), ZKW_OK);
  EXPECT_EQ(length, end);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);

  for (const int64_t at : kPlaces) {
    EXPECT_EQ(system_read(path, at, marker(at).size()), marker(at)) << at;
  }
  h = must_open_wide(path, 0);
  for (const int64_t at : kPlaces) {
    EXPECT_EQ(read_at(h, at, marker(at).size()), marker(at)) << at;
  }
  EXPECT_EQ(read_at(h, kGiB * 3, 4), std::string(4, '\0'));
  EXPECT_EQ(read_at(h, end - 2, 100), marker(kSparseLength - 1).substr(
                                          marker(kSparseLength - 1).size() - 2));

  // The whole-file check measures it whole and counts its progress in
  // units that fit 32 bits: its first report, before any read, says so.
  REVARO_PROBLEM first = {-1, -1, -1};
  const REVARO_CHECK_CALLBACK stop_at_first = [](const REVARO_PROBLEM* p, void* c) {
    *static_cast<REVARO_PROBLEM*>(c) = *p;
    return 1;
  };
  EXPECT_EQ(revaro_check(path.c_str(), REVARO_CHECK_PROGRESS, stop_at_first, &first),
            ZKW_OK);
  EXPECT_EQ(first.what, REVARO_PROBLEM_PROGRESS);
  EXPECT_EQ(first.offset, 0);
  EXPECT_EQ(first.block, end >> 2);  // 4-byte units bring 5 GiB within 2^31

  // The 32-bit calls give what fits and refuse, storing nothing, what does
  // not.
  int32_t narrow = -7;
  EXPECT_EQ(ZKW_LENGTH(h, &narrow), ZKW_E_PARAM);
  EXPECT_EQ(ZKW_PLENGTH(h, &narrow), ZKW_E_PARAM);
  EXPECT_EQ(ZKW_SEEK(h, 0, ZKW_SEEK_END, &narrow), ZKW_E_PARAM);
  EXPECT_EQ(narrow, -7);
  ASSERT_EQ(ZKW_SEEK(h, INT32_MAX - 7, ZKW_SEEK_SET, &narrow), ZKW_OK);
  char got[16] = {};
  int32_t done = -1;
  // A ZKW_READ past the last position ZKW_TELL can give would stop short of
  // the file's end: refused, as it is at that position.
  EXPECT_EQ(ZKW_READ(h, got, sizeof got, &done), ZKW_E_PARAM);
  EXPECT_EQ(done, -1);
  ASSERT_EQ(ZKW_READ(h, got, 7, &done), ZKW_OK);
  EXPECT_EQ(done, 7);
  EXPECT_EQ(std::string(got, 7), std::string(7, '\0'));
  ASSERT_EQ(ZKW_TELL(h, &narrow), ZKW_OK);
  EXPECT_EQ(narrow, INT32_MAX);
  EXPECT_EQ(ZKW_READ(h, got, 1, &done), ZKW_E_PARAM);
  seek_to(h, int64_t{1} << 32);
  narrow = -7;
  EXPECT_EQ(ZKW_TELL(h, &narrow), ZKW_E_PARAM);
  EXPECT_EQ(ZKW_READ(h, got, 1, &done), ZKW_E_PARAM);
  EXPECT_EQ(ZKW_WRITE(h, got, 1, &done), ZKW_E_PARAM);
  EXPECT_EQ(narrow, -7);
  // Back within 32 bits from there.
  ASSERT_EQ(ZKW_SEEK(h, -(int32_t{1} << 30) * 2, ZKW_SEEK_CUR, &narrow),
            ZKW_E_PARAM);
  ASSERT_EQ(ZKW_SEEK(h, 100, ZKW_SEEK_SET, &narrow), ZKW_OK);
  EXPECT_EQ(narrow, 100);
  int32_t capacity = -1;
  ASSERT_EQ(revaro_capacity(h, &capacity), ZKW_OK);
  EXPECT_EQ(capacity, INT32_MAX);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);

  // A cut into the last marker (a cut journals the bytes it removes: a
  // short one) and a growth past it, kept across a reopen.
  const int64_t cut = kSparseLength + 3;
  h = must_open_wide(path, ZKW_FLAG_WRITE);
  ASSERT_EQ(revaro_truncate64(h, cut), ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  h = must_open_wide(path, ZKW_FLAG_WRITE);
  ASSERT_EQ(revaro_length64(h, &length), ZKW_OK);
  EXPECT_EQ(length, cut);
  EXPECT_EQ(read_at(h, kSparseLength - 1, 10),
            marker(kSparseLength - 1).substr(0, 4));
  ASSERT_EQ(revaro_truncate64(h, 6 * kGiB), ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  EXPECT_EQ(system_read(path, 6 * kGiB - 1, 10), std::string(1, '\0'));
}

// A writer killed with changes past 4 GiB on the file: the next open puts
// back the committed bytes there from the journal.
TEST(WideSparse, KilledWriterPastFourGiBIsRolledBack) {
  TempDir dir;
  const std::string path = dir.file("sparse");
  MAKE_SPARSE_OR_SKIP(path, kSparseLength);
  const int64_t far = (int64_t{1} << 32) + 3 * 4096;
  {
    const int16_t h = must_open_wide(path, ZKW_FLAG_WRITE);
    seek_to(h, far + 10);
    ASSERT_EQ(revaro_write64(h, "old", 3), ZKW_OK);
    ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    REVARO_OPTIONS options;
    revaro_options_init(&options);
    options.flags = ZKW_FLAG_WRITE;
    options.cache_kb = 64;
    options.cache_block_size = 4096;
    int16_t h = -1;
    if (revaro_open(&h, path.c_str(), &options) != ZKW_OK) _exit(2);
    // More pages than the journal device holds back: the first reach the
    // file, their old bytes journalled first.
    const std::string fresh(1 << 20, 'N');
    if (revaro_seek64(h, far, ZKW_SEEK_SET, nullptr) != ZKW_OK ||
        revaro_write64(h, fresh.data(), fresh.size()) != ZKW_OK) {
      _exit(3);
    }
    kill(getpid(), SIGKILL);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  ASSERT_EQ(system_read(path, far, 4), "NNNN");
  const int16_t h = must_open_wide(path, 0);
  EXPECT_EQ(read_at(h, far + 8, 7), std::string(2, '\0') + "old" +
                                        std::string(2, '\0'));
  int64_t length = -1;
  ASSERT_EQ(revaro_length64(h, &length), ZKW_OK);
  EXPECT_EQ(length, kSparseLength);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
}

// What a sparse file must hold: its length and the pages written, others
// zeros.
class PageModel {
 public:
  static constexpr int64_t kPage = 4096;

  int64_t length = 0;

  void write(int64_t at, const std::string& bytes) {
    for (size_t i = 0; i < bytes.size();) {
      const int64_t p = (at + static_cast<int64_t>(i)) / kPage;
      const auto off = static_cast<size_t>((at + static_cast<int64_t>(i)) % kPage);
      const size_t n = std::min(bytes.size() - i, static_cast<size_t>(kPage) - off);
      std::string& page = pages_[p];
      page.resize(kPage, '\0');
      page.replace(off, n, bytes, i, n);
      i += n;
    }
    length = std::max(length, at + static_cast<int64_t>(bytes.size()));
  }

  void truncate(int64_t to) {
    if (to < length) {
      pages_.erase(pages_.lower_bound((to + kPage - 1) / kPage), pages_.end());
      auto last = pages_.find(to / kPage);
      if (last != pages_.end()) {
        const auto keep = static_cast<size_t>(to % kPage);
        last->second.replace(keep, kPage - keep, kPage - keep, '\0');
      }
    }
    length = to;
  }

  std::string read(int64_t at, size_t n) const {
    if (at >= length) return {};
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), length - at));
    std::string out(n, '\0');
    for (size_t i = 0; i < n;) {
      const int64_t p = (at + static_cast<int64_t>(i)) / kPage;
      const auto off = static_cast<size_t>((at + static_cast<int64_t>(i)) % kPage);
      const size_t m = std::min(n - i, static_cast<size_t>(kPage) - off);
      const auto it = pages_.find(p);
      if (it != pages_.end()) out.replace(i, m, it->second, off, m);
      i += m;
    }
    return out;
  }

 private:
  std::map<int64_t, std::string> pages_;
};

TEST(WideSparse, RandomSequenceAgainstAModelWithReopens) {
  constexpr int64_t kSpread = 6 * kGiB;
  const int64_t anchors[] = {0, INT32_MAX, int64_t{1} << 32, kSparseLength,
                             kSpread};
  TempDir dir;
  const std::string path = dir.file("sparse");
  MAKE_SPARSE_OR_SKIP(path, kSparseLength);
  PageModel model;
  model.length = kSparseLength;
  std::mt19937_64 rng(20270103);
  auto below = [&](uint64_t n) { return static_cast<int64_t>(rng() % n); };
  // Near one of the anchors or anywhere in the spread.
  auto place = [&]() {
    if (below(4) == 0) return below(kSpread);
    const int64_t at = anchors[below(std::size(anchors))] + below(140001) - 70000;
    return std::clamp<int64_t>(at, 0, kSpread);
  };
  auto size = [&]() {
    return static_cast<size_t>(below(8) == 0 ? 1 + below(140000) : 1 + below(5000));
  };
  int16_t h = must_open_wide(path, ZKW_FLAG_WRITE);
  for (int step = 0; step < 2000; ++step) {
    const int64_t op = below(100);
    if (op < 40) {
      const int64_t at = place();
      std::string bytes(size(), '\0');
      for (char& c : bytes) c = static_cast<char>('a' + below(26));
      seek_to(h, at);
      ASSERT_EQ(revaro_write64(h, bytes.data(), bytes.size()), ZKW_OK);
      model.write(at, bytes);
    } else if (op < 80) {
      const int64_t at = place();
      const size_t n = size();
      ASSERT_EQ(read_at(h, at, n), model.read(at, n)) << "step " << step;
      int64_t now = -1;
      ASSERT_EQ(revaro_tell64(h, &now), ZKW_OK);
      ASSERT_EQ(now, at + static_cast<int64_t>(model.read(at, n).size()));
    } else if (op < 88) {
      // Growing anywhere, or cutting a little: a cut journals every
      // committed byte it removes.
      const int64_t to =
          below(2) == 0 ? std::max(model.length, place())
                        : std::max<int64_t>(0, model.length - below(200000));
      ASSERT_EQ(revaro_truncate64(h, to), ZKW_OK);
      model.truncate(to);
    } else if (op < 94) {
      ASSERT_EQ(ZKW_FLUSH(h), ZKW_OK);
    } else {
      ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
      h = must_open_wide(path, ZKW_FLAG_WRITE,
                         static_cast<int32_t>(8 << below(5)),
                         static_cast<int32_t>(512 << below(4)));
    }
    int64_t length = -1;
    ASSERT_EQ(revaro_length64(h, &length), ZKW_OK);
    ASSERT_EQ(length, model.length) << "step " << step;
    int32_t narrow = -1;
    ASSERT_EQ(ZKW_LENGTH(h, &narrow),
              length > INT32_MAX ? ZKW_E_PARAM : ZKW_OK);
  }
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  EXPECT_EQ(system_read(path, model.length - 1, 2).size(),
            model.length > 0 ? 1u : 0u);
}

}  // namespace
}  // namespace revaro::test
