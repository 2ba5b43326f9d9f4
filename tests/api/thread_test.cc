// Exported calls from several threads at once: each thread's files come
// back whole and each call gets its own status, and a copy's window
// procedure or a check's callback may call into the library, itself or
// through another thread.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "api/entry_support.h"
#include "revaro/revaro.h"
#include "revaro/window.h"
#include "support/temp_dir.h"

namespace revaro {
namespace {

using test::make_file;
using test::read_all;
using test::read_file;
using test::sample_bytes;
using test::TempDir;

constexpr int THREADS = 6;
constexpr int ROUNDS = 3;
constexpr size_t FILE_BYTES = 20000;  // dozens of 512-byte blocks

// What one thread found wrong, in words; empty when all went well.
using Faults = std::vector<std::string>;

void expect(Faults* faults, bool ok, const std::string& what) {
  if (!ok) faults->push_back(what);
}

// One thread's life of files: creates its own file (compressed or plain by
// its number), writes it in uneven steps, rewrites a stretch in place, reads
// everything back through a second handle, and between steps makes calls
// that must fail with their own status.
Faults work_on_own_files(const TempDir& dir, int id) {
  Faults faults;
  const int16_t kind = id % 2 == 0 ? ZKW_COMPRESSED : ZKW_PLAIN;
  const std::string missing = dir.file("missing-" + std::to_string(id));
  for (int round = 0; round < ROUNDS; ++round) {
    const std::string path =
        dir.file("t" + std::to_string(id) + "-" + std::to_string(round));
    std::string expected = sample_bytes(FILE_BYTES, 10u * id + round);
    int16_t h = -1;
    expect(&faults,
           ZKW_OPEN(&h, path.c_str(), ZKW_FLAG_CREATE, kind, 4, 512) == ZKW_OK,
           "create " + path);
    for (size_t at = 0, step = 1; at < expected.size(); step = step * 3 % 4099) {
      const size_t n = std::min(step + 1, expected.size() - at);
      int32_t done = 0;
      expect(&faults,
             ZKW_WRITE(h, expected.data() + at, static_cast<int32_t>(n),
                       &done) == ZKW_OK &&
                 done == static_cast<int32_t>(n),
             "write " + path);
      at += n;
      int16_t none = -1;
      expect(&faults,
             ZKW_OPEN(&none, missing.c_str(), 0, 0, 4, 512) == ZKW_E_OPEN,
             "open of a missing file");
      expect(&faults, ZKW_TELL(-5, nullptr) == ZKW_E_PARAM, "tell of -5");
    }
    const std::string patch(700, static_cast<char>('A' + id));
    expected.replace(5000, patch.size(), patch);
    int32_t done = 0;
    expect(&faults,
           ZKW_SEEK(h, 5000, ZKW_SEEK_SET, nullptr) == ZKW_OK &&
               ZKW_WRITE(h, patch.data(), 700, &done) == ZKW_OK &&
               ZKW_FLUSH(h) == ZKW_OK,
           "patch " + path);
    int16_t reader = -1;
    expect(&faults, ZKW_OPEN(&reader, path.c_str(), 0, 0, 2, 1024) == ZKW_OK,
           "open " + path + " again");
    ZKW_STATUS status = ZKW_OK;
    expect(&faults, read_all(reader, &status) == expected && status == ZKW_OK,
           "read back " + path);
    int32_t length = 0;
    expect(&faults,
           ZKW_LENGTH(h, &length) == ZKW_OK &&
               length == static_cast<int32_t>(FILE_BYTES),
           "length of " + path);
    expect(&faults, ZKW_CLOSE(reader) == ZKW_OK && ZKW_CLOSE(h) == ZKW_OK,
           "close " + path);
    int16_t found = 0;
    ZKW_EXISTS(path.c_str(), &found, nullptr, nullptr);
    expect(&faults,
           found == (kind == ZKW_COMPRESSED ? ZKW_VERSION() : ZKW_KIND_PLAIN),
           "kind of " + path);
    const uint16_t window = revaro_window_create(
        [](uint16_t, uint16_t, uint16_t, int32_t, void*) { return 0; },
        nullptr);
    expect(&faults, window != 0, "a window");
    revaro_window_destroy(window);
  }
  return faults;
}

TEST(Threads, SeveralThreadsOnTheirOwnHandles) {
  TempDir dir;
  std::vector<std::future<Faults>> results;
  for (int id = 0; id < THREADS; ++id) {
    results.push_back(
        std::async(std::launch::async, work_on_own_files, std::cref(dir), id));
  }
  for (int id = 0; id < THREADS; ++id) {
    for (const std::string& fault : results[id].get()) {
      ADD_FAILURE() << "thread " << id << ": " << fault;
    }
  }
}

// A window procedure that measures another file at every message, itself
// or through a thread it starts and waits for; a copy that kept the library
// locked meanwhile would keep that thread waiting, and the test would hang
// until CTest's timeout ends it.
struct Measurer {
  int16_t handle = -1;     // the other file
  bool through_thread = false;
  int messages = 0;
  int wrong = 0;           // measurements that failed or were wrong
  int32_t expected = 0;

  static int32_t receive(uint16_t, uint16_t, uint16_t, int32_t,
                         void* context) {
    static_cast<Measurer*>(context)->measure();
    return 0;
  }

  void measure() {
    ++messages;
    auto length = [this] {
      int32_t n = -1;
      // A failing call in between leaves the copy's outcome alone.
      if (ZKW_LENGTH(-1, &n) != ZKW_E_PARAM) return false;
      return ZKW_LENGTH(handle, &n) == ZKW_OK && n == expected;
    };
    if (!through_thread) {
      if (!length()) ++wrong;
      return;
    }
    bool right = false;
    std::thread helper([&] { right = length(); });
    helper.join();
    if (!right) ++wrong;
  }
};

struct CopyCase {
  const char* name;
  bool through_thread;
  int16_t compression;
};

void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.name; }

class ThreadsCopy : public testing::TestWithParam<CopyCase> {};

TEST_P(ThreadsCopy, WindowProcedureCallsIntoTheLibrary) {
  TempDir dir;
  const std::string other = dir.file("other");
  const std::string source = dir.file("source");
  const std::string target = dir.file("target");
  const std::string bytes = sample_bytes(30000, 7);
  make_file(other, sample_bytes(1234, 3), ZKW_COMPRESSED);
  make_file(source, bytes, ZKW_PLAIN);

  Measurer measurer;
  measurer.through_thread = GetParam().through_thread;
  measurer.expected = 1234;
  measurer.handle = test::must_open(other, 0);
  ZKW_PROGRESS progress{};
  progress.window = revaro_window_create(Measurer::receive, &measurer);
  ASSERT_NE(progress.window, 0);

  EXPECT_EQ(ZKW_COPY(source.c_str(), target.c_str(), 4096,
                     GetParam().compression, &progress),
            ZKW_OK);
  revaro_window_destroy(progress.window);
  EXPECT_EQ(ZKW_CLOSE(measurer.handle), ZKW_OK);

  EXPECT_EQ(measurer.messages, 10);  // before, 8 steps, at the end
  EXPECT_EQ(measurer.wrong, 0);
  EXPECT_EQ(progress.done, 30000);
  const int16_t h = test::must_open(target, 0);
  ZKW_STATUS status = ZKW_OK;
  EXPECT_EQ(read_all(h, &status), bytes);
  EXPECT_EQ(status, ZKW_OK);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Procedures, ThreadsCopy,
    testing::Values(CopyCase{"OnItsOwnThread", false, ZKW_COMPRESSED},
                    CopyCase{"ThroughAnotherThread", true, ZKW_COMPRESSED},
                    CopyCase{"ThroughAnotherThreadToPlain", true, ZKW_PLAIN}),
    [](const testing::TestParamInfo<CopyCase>& info) {
      return std::string(info.param.name);
    });

// revaro_check's callback, like a window procedure, may have another thread
// call into the library while the check waits for it.
TEST(Threads, CheckCallbackCallsIntoTheLibraryThroughAnotherThread) {
  TempDir dir;
  const std::string other = dir.file("other");
  const std::string plain = dir.file("plain");
  make_file(other, sample_bytes(1234, 3), ZKW_COMPRESSED);
  make_file(plain, sample_bytes(3000, 4), ZKW_PLAIN);
  Measurer measurer;
  measurer.through_thread = true;
  measurer.expected = 1234;
  measurer.handle = test::must_open(other, 0);
  // A file without the compressed magic, checked as a compressed one, has
  // a problem to report.
  EXPECT_EQ(revaro_check(plain.c_str(), REVARO_CHECK_EXPECT_COMPRESSED,
                         [](const REVARO_PROBLEM*, void* context) {
                           static_cast<Measurer*>(context)->measure();
                           return 0;
                         },
                         &measurer),
            ZKW_E_FORMAT);
  EXPECT_EQ(ZKW_CLOSE(measurer.handle), ZKW_OK);
  EXPECT_GE(measurer.messages, 1);
  EXPECT_EQ(measurer.wrong, 0);
}

// Copies in several threads at once, each with a procedure that measures a
// file of its own; while one copy's procedure runs, the others go on.
TEST(Threads, CopiesAtOnceEachWithAProcedure) {
  TempDir dir;
  auto copy_one = [&dir](int id) {
    Faults faults;
    const std::string n = std::to_string(id);
    const std::string bytes = sample_bytes(12000, 100u + id);
    make_file(dir.file("src" + n), bytes, id % 2 == 0 ? ZKW_PLAIN : ZKW_COMPRESSED);
    make_file(dir.file("other" + n), sample_bytes(100u + id, 1), ZKW_PLAIN);
    Measurer measurer;
    measurer.expected = 100 + id;
    measurer.handle = test::must_open(dir.file("other" + n), 0);
    ZKW_PROGRESS progress{};
    progress.window = revaro_window_create(Measurer::receive, &measurer);
    // In place: the source is converted and replaced.
    expect(&faults,
           ZKW_COPY(dir.file("src" + n).c_str(), nullptr, 1000,
                    id % 2 == 0 ? ZKW_COMPRESSED : ZKW_PLAIN,
                    &progress) == ZKW_OK,
           "copy");
    revaro_window_destroy(progress.window);
    expect(&faults, ZKW_CLOSE(measurer.handle) == ZKW_OK, "close");
    expect(&faults, measurer.messages == 14 && measurer.wrong == 0,
           "procedure's measurements");
    int16_t h = -1;
    ZKW_STATUS status = ZKW_E_OTHER;
    expect(&faults,
           ZKW_OPEN(&h, dir.file("src" + n).c_str(), 0, 0, 4, 1000) == ZKW_OK &&
               read_all(h, &status) == bytes && status == ZKW_OK &&
               ZKW_CLOSE(h) == ZKW_OK,
           "content after the copy");
    return faults;
  };
  std::vector<std::future<Faults>> results;
  for (int id = 0; id < THREADS; ++id) {
    results.push_back(std::async(std::launch::async, copy_one, id));
  }
  for (int id = 0; id < THREADS; ++id) {
    for (const std::string& fault : results[id].get()) {
      ADD_FAILURE() << "thread " << id << ": " << fault;
    }
  }
}

}  // namespace
}  // namespace revaro
