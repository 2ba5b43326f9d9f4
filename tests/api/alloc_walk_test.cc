// Each allocation of a short open-write-read-close workload fails in turn:
// every call still returns a status, nothing crashes or leaks, and what
// was flushed before the failure reads back whole.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/entry_support.h"
#include "cache/lru.h"
#include "compressed/cf.h"
#include "revaro/revaro.h"
#include "support/print_fields.h"
#include "support/temp_dir.h"
#include "support/test_memory.h"

namespace revaro {
namespace {

using test::read_all;
using test::sample_bytes;
using test::TempDir;
using test::write_bytes;

// What the workload creates: plain or compressed, with what flags.
struct WalkKind {
  const char* name;
  int16_t compression;
  int16_t flags;
};

void PrintTo(const WalkKind& k, std::ostream* os) {
  test::print_fields(os, "name", k.name, "compression", k.compression,
                     "flags", k.flags);
}

// The workload; returns whether the first part was flushed.
bool run(const std::string& path, const WalkKind& kind,
         const std::string& first, const std::string& second) {
  bool flushed = false;
  int16_t h = -1;
  if (ZKW_OPEN(&h, path.c_str(),
               static_cast<int16_t>(ZKW_FLAG_CREATE | kind.flags),
               kind.compression, 2, 512) == ZKW_OK) {
    flushed = write_bytes(h, first) == ZKW_OK && ZKW_FLUSH(h) == ZKW_OK;
    write_bytes(h, second);
    ZKW_STATUS status;
    read_all(h, &status);
    ZKW_CLOSE(h);
  }
  // Reopened: the probe and the open allocate again.
  if (ZKW_OPEN(&h, path.c_str(), ZKW_FLAG_WRITE, 0, 1, 1024) == ZKW_OK) {
    ZKW_STATUS status;
    const std::string got = read_all(h, &status);
    if (flushed && status == ZKW_OK) {
      EXPECT_EQ(got.substr(0, first.size()), first);
    }
    int32_t done = 0;
    ZKW_SEEK(h, 0, ZKW_SEEK_END, nullptr);
    ZKW_WRITE(h, "tail", 4, &done);
    ZKW_CLOSE(h);
  }
  return flushed;
}

class AllocationWalk : public testing::TestWithParam<WalkKind> {};

TEST_P(AllocationWalk, EveryFailureGivesAStatusAndKeepsFlushedData) {
  const WalkKind& kind = GetParam();
  TempDir dir;
  const std::string path = dir.file("walk");
  const std::string first = sample_bytes(3000, 11);
  const std::string second = sample_bytes(2500, 12);
  // Library-wide buffers that live on (the codec's work area, slot
  // arrays) are made before counting starts.
  run(path, kind, first, second);

  long n = 1;
  for (;; ++n) {
    ASSERT_LT(n, 2000) << "the workload never ran to its end";
    std::remove(path.c_str());
    bool flushed = false;
    bool finished = false;
    {
      test::CountingMemory memory;
      memory.fail_nth(n);
      flushed = run(path, kind, first, second);
      finished = memory.calls() < n;
      EXPECT_EQ(memory.live(), 0) << "allocation " << n;
    }
    if (flushed) {
      int16_t h = -1;
      ASSERT_EQ(ZKW_OPEN(&h, path.c_str(), 0, 0, 8, 512), ZKW_OK)
          << "allocation " << n;
      ZKW_STATUS status;
      const std::string got = read_all(h, &status);
      EXPECT_EQ(status, ZKW_OK);
      EXPECT_EQ(got.substr(0, first.size()), first) << "allocation " << n;
      EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
    }
    if (finished) break;
  }
  EXPECT_GT(n, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AllocationWalk,
    testing::Values(WalkKind{"plain", ZKW_PLAIN, 0},
                    WalkKind{"compressed", ZKW_COMPRESSED, 0},
                    WalkKind{"checksums", ZKW_COMPRESSED, ZKW_FLAG_CHECKSUMS}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever allocation fails while an existing compressed file is opened
// for writing, it is opened as compressed or not at all: its bytes are
// never served, nor overwritten, as plain content.
TEST(AllocationWalkOpen, ACompressedFileIsNeverOpenedAsPlain) {
  TempDir dir;
  const std::string path = dir.file("c");
  test::make_file(path, sample_bytes(6000, 4), ZKW_COMPRESSED);
  const std::string before = test::read_file(path);
  // The process's handle tables grow once to what an open takes at most
  // (an open looks at the file through two handles at once), before any
  // allocation is counted.
  ASSERT_EQ(ZKW_CLOSE(test::must_open(path, 0)), ZKW_OK);
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 500);
    test::CountingMemory memory;
    memory.fail_nth(n);
    int16_t h = 1234;
    const ZKW_STATUS status =
        ZKW_OPEN(&h, path.c_str(), ZKW_FLAG_WRITE, 0, 8, 512);
    const bool finished = memory.calls() < n;
    if (status == ZKW_OK) {
      EXPECT_EQ(lru_device(h), &CF_DEVICE) << "allocation " << n;
      EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
    } else {
      EXPECT_TRUE(h == 1234 || h == -1) << "allocation " << n;
    }
    EXPECT_EQ(test::read_file(path), before) << "allocation " << n;
    EXPECT_EQ(memory.live(), 0);
    if (finished) break;
  }
}

// Whatever allocation fails while a compressed or damaged file is looked
// at, it is never taken for plain: ZKW_EXISTS says it could not be read or
// gives its version, ZKW_OPEN refuses it or opens it as compressed, and
// ZKW_COPY fails before its result holds anything but the content.
TEST(AllocationWalkClassify, NoFailureMakesAFilePlain) {
  TempDir dir;
  const std::string content = sample_bytes(6000, 5);
  const std::string packed = dir.file("c");
  test::make_file(packed, content, ZKW_COMPRESSED);
  std::string bytes = test::read_file(packed);
  uint32_t record = 0;
  std::memcpy(&record, bytes.data(), 4);
  bytes[record + 4 + 12] = 0;  // block size 0
  bytes[record + 4 + 13] = 0;
  const std::string damaged = dir.file("d");
  ASSERT_TRUE(test::write_file(damaged, bytes));
  const std::string target = dir.file("t");
  for (const bool is_damaged : {false, true}) {
    const std::string& path = is_damaged ? damaged : packed;
    const std::string before = test::read_file(path);
    ZKW_COPY(path.c_str(), target.c_str(), 2048, ZKW_PLAIN, nullptr);
    for (long n = 1;; ++n) {
      SCOPED_TRACE(path + " allocation " + std::to_string(n));
      ASSERT_LT(n, 500);
      std::remove(target.c_str());
      test::CountingMemory memory;
      bool finished = true;
      // Fails the nth allocation of the next call; finished stays true
      // while no call reached its nth.
      long start = 0;
      const auto arm = [&] {
        start = memory.calls();
        memory.fail_nth(n);
      };
      const auto disarm = [&] {
        if (memory.calls() - start >= n) finished = false;
        memory.fail_nth(0);
      };
      arm();
      int16_t kind = 5;
      ZKW_EXISTS(path.c_str(), &kind, nullptr, nullptr);
      EXPECT_TRUE(kind == ZKW_KIND_MISSING ||
                  kind == (is_damaged ? ZKW_KIND_PLAIN : 110))
          << kind;
      disarm();
      arm();
      int16_t h = 1234;
      const ZKW_STATUS opened = ZKW_OPEN(&h, path.c_str(), 0, 0, 8, 512);
      disarm();
      if (opened == ZKW_OK) {
        EXPECT_FALSE(is_damaged);
        EXPECT_EQ(lru_device(h), &CF_DEVICE);
        EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
      } else {
        EXPECT_TRUE(h == 1234 || h == -1) << h;
      }
      arm();
      const ZKW_STATUS copied =
          ZKW_COPY(path.c_str(), target.c_str(), 2048, ZKW_PLAIN, nullptr);
      disarm();
      const std::string got = test::read_file(target);
      if (copied == ZKW_OK) {
        EXPECT_FALSE(is_damaged);
        EXPECT_EQ(got, content);
      } else {
        EXPECT_EQ(content.compare(0, got.size(), got), 0);
      }
      EXPECT_EQ(test::read_file(path), before);
      EXPECT_EQ(memory.live(), 0);
      if (finished) break;
    }
  }
}

std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* d = opendir(directory.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

// A conversion in place whose allocations fail in turn either completes or
// leaves the source as it was, with no temporary file beside it.
TEST(AllocationWalkCopy, InPlaceConversionCompletesOrChangesNothing) {
  TempDir dir;
  const std::string path = dir.file("s.txt");
  const std::string bytes = sample_bytes(9000, 8);
  ASSERT_TRUE(test::write_file(path, bytes));
  const std::string before = test::read_file(path);
  ASSERT_EQ(ZKW_COPY(path.c_str(), dir.file("warm").c_str(), 2048, 0,
                     nullptr),
            ZKW_OK);
  std::remove(dir.file("warm").c_str());
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 500);
    ZKW_STATUS status;
    bool finished;
    {
      test::CountingMemory memory;
      memory.fail_nth(n);
      status = ZKW_COPY(path.c_str(), nullptr, 2048, ZKW_COMPRESSED, nullptr);
      finished = memory.calls() < n;
      EXPECT_EQ(memory.live(), 0) << "allocation " << n;
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"s.txt"})
        << "allocation " << n;
    if (status != ZKW_OK) {
      EXPECT_EQ(test::read_file(path), before) << "allocation " << n;
      continue;
    }
    int16_t kind = 0;
    ZKW_EXISTS(path.c_str(), &kind, nullptr, nullptr);
    EXPECT_EQ(kind, 110);
    const int16_t h = test::must_open(path, 0);
    ZKW_STATUS read_status;
    EXPECT_EQ(read_all(h, &read_status), bytes);
    EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
    ASSERT_TRUE(finished) << "a copy succeeded despite a failed allocation";
    break;
  }
}

}  // namespace
}  // namespace revaro
