// Exported calls from several threads at once: each thread's files come
// back whole and each call gets its own status, also with failures injected
// into some threads' calls; many threads on one handle each make whole
// calls; and a copy's window procedure or a check's callback may call into
// the library, itself or through another thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/entry_support.h"
#include "base/memory.h"
#include "pager/store_fs.h"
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

// Failures a thread injects into its own calls alone: while one of its
// switches is on, the file system refuses the thread's writes (and cuts and
// syncs), or the memory hooks its allocations; other threads go on as ever.
thread_local bool t_refuse_writes = false;
thread_local bool t_refuse_memory = false;

int32_t refusing_write_at(int32_t fd, const void* buffer, uint32_t count,
                          int64_t offset) {
  return t_refuse_writes ? -1
                         : SYSTEM_STORE_FS.write_at(fd, buffer, count, offset);
}
int32_t refusing_write_two(int32_t fd, const void* first, uint32_t first_count,
                           const void* second, uint32_t second_count,
                           int64_t offset) {
  if (t_refuse_writes) return -1;
  return SYSTEM_STORE_FS.write_two(fd, first, first_count, second,
                                   second_count, offset);
}
int16_t refusing_truncate(int32_t fd, int64_t length) {
  return t_refuse_writes ? -1 : SYSTEM_STORE_FS.truncate(fd, length);
}
int16_t refusing_sync(int32_t fd) {
  return t_refuse_writes ? -1 : SYSTEM_STORE_FS.sync(fd);
}
void* refusing_alloc(uint16_t size) {
  return t_refuse_memory ? nullptr : default_mem_hooks().alloc(size);
}
void* refusing_realloc(void* block, uint16_t size) {
  return t_refuse_memory ? nullptr : default_mem_hooks().realloc(block, size);
}

// While it lives, the file system and the memory hooks of the library obey
// each thread's switches.
class ThreadFaults {
 public:
  ThreadFaults() : fs_(SYSTEM_STORE_FS) {
    fs_.write_at = refusing_write_at;
    if (fs_.write_two != nullptr) fs_.write_two = refusing_write_two;
    fs_.truncate = refusing_truncate;
    fs_.sync = refusing_sync;
    set_store_fs(&fs_);
    MEM_HOOKS hooks = default_mem_hooks();
    hooks.alloc = refusing_alloc;
    hooks.realloc = refusing_realloc;
    set_mem_hooks(hooks);
  }
  ~ThreadFaults() {
    set_mem_hooks(default_mem_hooks());
    set_store_fs(nullptr);
  }
  ThreadFaults(const ThreadFaults&) = delete;
  ThreadFaults& operator=(const ThreadFaults&) = delete;

 private:
  STORE_FS fs_;
};

// The status of an open of path made while this thread has no memory (the
// open fails before it finds the file: as if it were missing).
ZKW_STATUS open_without_memory(const std::string& path) {
  t_refuse_memory = true;
  int16_t h = -1;
  const ZKW_STATUS status = ZKW_OPEN(&h, path.c_str(), 0, 0, 4, 512);
  t_refuse_memory = false;
  if (status == ZKW_OK) ZKW_CLOSE(h);
  return status;
}

// Runs body(id) on count threads at once and fails the test with what each
// found wrong.
template <typename Body>
void on_threads(int count, Body body) {
  std::vector<std::future<Faults>> results;
  for (int id = 0; id < count; ++id) {
    results.push_back(std::async(std::launch::async, body, id));
  }
  for (int id = 0; id < count; ++id) {
    for (const std::string& fault : results[id].get()) {
      ADD_FAILURE() << "thread " << id << ": " << fault;
    }
  }
}

constexpr int MANY_THREADS = 8;

// One thread's life with a file of its own, against its own model of the
// bytes: writes, reads, cuts and commits at random, handles of another file
// opened and closed between them (so the handle tables grow and shrink
// beside the other threads' calls), and now and then a failure: an open
// without memory fails alone (as ZKW_E_OPEN), and a commit whose writes are refused fails
// and leaves the file as last committed.
Faults own_file_with_failures(const TempDir& dir, int id) {
  Faults faults;
  std::mt19937 random(static_cast<uint32_t>(id) + 1);
  auto below = [&random](size_t n) { return random() % n; };
  const int16_t kind = id % 2 == 0 ? ZKW_COMPRESSED : ZKW_PLAIN;
  const std::string path = dir.file("own" + std::to_string(id));
  const std::string scratch = dir.file("scratch" + std::to_string(id));
  std::string current;
  std::string committed;
  int16_t h = -1;
  expect(&faults,
         ZKW_OPEN(&h, path.c_str(), ZKW_FLAG_CREATE, kind, 4, 512) == ZKW_OK,
         "create");
  for (int step = 0; step < 400 && faults.empty(); ++step) {
    const std::string at = " at step " + std::to_string(step);
    const size_t choice = below(16);
    if (choice < 6) {
      const size_t pos = below(current.size() + 2000);
      const std::string bytes =
          sample_bytes(1 + below(3000), static_cast<uint32_t>(step * 64 + id));
      int32_t done = 0;
      expect(&faults,
             ZKW_SEEK(h, static_cast<int32_t>(pos), ZKW_SEEK_SET, nullptr) ==
                     ZKW_OK &&
                 ZKW_WRITE(h, bytes.data(), static_cast<int32_t>(bytes.size()),
                           &done) == ZKW_OK &&
                 done == static_cast<int32_t>(bytes.size()),
             "write" + at);
      if (current.size() < pos + bytes.size()) {
        current.resize(pos + bytes.size(), '\0');
      }
      current.replace(pos, bytes.size(), bytes);
    } else if (choice < 10) {
      const size_t pos = below(current.size() + 100);
      std::string got(1 + below(5000), '\0');
      int32_t done = -1;
      const size_t due =
          pos >= current.size() ? 0 : std::min(got.size(), current.size() - pos);
      expect(&faults,
             ZKW_SEEK(h, static_cast<int32_t>(pos), ZKW_SEEK_SET, nullptr) ==
                     ZKW_OK &&
                 ZKW_READ(h, got.data(), static_cast<int32_t>(got.size()),
                          &done) == ZKW_OK &&
                 done == static_cast<int32_t>(due) &&
                 got.compare(0, due, current, std::min(pos, current.size()),
                             due) == 0,
             "read" + at);
    } else if (choice == 10) {
      const size_t length = below(current.size() + 1000);
      expect(&faults,
             revaro_truncate(h, static_cast<int32_t>(length)) == ZKW_OK,
             "cut" + at);
      current.resize(length, '\0');
    } else if (choice < 13) {
      expect(&faults, ZKW_FLUSH(h) == ZKW_OK, "commit" + at);
      committed = current;
    } else if (choice == 13) {
      int16_t other = -1;
      expect(&faults,
             ZKW_OPEN(&other, scratch.c_str(), ZKW_FLAG_CREATE, kind, 4,
                      512) == ZKW_OK &&
                 test::write_bytes(other, sample_bytes(700, id)) == ZKW_OK &&
                 ZKW_CLOSE(other) == ZKW_OK,
             "a file beside" + at);
    } else if (choice == 14) {
      const ZKW_STATUS status = open_without_memory(path);
      expect(&faults, status == ZKW_E_OPEN,
             "open without memory" + at + ": " + std::to_string(status));
    } else {
      const std::string bytes = sample_bytes(1500, static_cast<uint32_t>(step));
      int32_t done = 0;
      ZKW_WRITE(h, bytes.data(), static_cast<int32_t>(bytes.size()), &done);
      t_refuse_writes = true;
      const ZKW_STATUS flushed = ZKW_FLUSH(h);
      ZKW_CLOSE(h);
      t_refuse_writes = false;
      expect(&faults, flushed != ZKW_OK, "a refused commit failed" + at);
      h = -1;
      ZKW_STATUS status = ZKW_OK;
      expect(&faults,
             ZKW_OPEN(&h, path.c_str(), ZKW_FLAG_WRITE, 0, 4, 512) == ZKW_OK &&
                 read_all(h, &status) == committed && status == ZKW_OK,
             "the last commit after a refused one" + at);
      current = committed;
    }
    int32_t length = -1;
    expect(&faults,
           ZKW_LENGTH(h, &length) == ZKW_OK &&
               length == static_cast<int32_t>(current.size()),
           "length" + at);
    expect(&faults, ZKW_TELL(-5, nullptr) == ZKW_E_PARAM, "tell of -5" + at);
  }
  expect(&faults, ZKW_CLOSE(h) == ZKW_OK, "close");
  ZKW_STATUS status = ZKW_OK;
  const int16_t reader = test::must_open(path, 0);
  expect(&faults, read_all(reader, &status) == current && status == ZKW_OK,
         "content at the end");
  expect(&faults, ZKW_CLOSE(reader) == ZKW_OK, "close at the end");
  return faults;
}

TEST(Threads, ManyThreadsOnFilesOfTheirOwnWithFailures) {
  TempDir dir;
  const ThreadFaults faults;
  on_threads(MANY_THREADS, [&dir](int id) {
    return own_file_with_failures(dir, id);
  });
}

// Records that threads write through one handle: each names its thread and
// its number, so that a record torn or mixed with another is seen.
constexpr int RECORD_BYTES = 64;
constexpr int RECORDS_PER_THREAD = 150;

std::string record(int thread, int number) {
  std::string r = sample_bytes(RECORD_BYTES, static_cast<uint32_t>(
                                                 thread * 1000 + number));
  std::memcpy(r.data(), &thread, sizeof thread);
  std::memcpy(r.data() + sizeof thread, &number, sizeof number);
  return r;
}

// The (thread, number) a record names, or (-1, -1) when it is no record.
std::pair<int, int> record_of(const std::string& r) {
  int thread = -1;
  int number = -1;
  std::memcpy(&thread, r.data(), sizeof thread);
  std::memcpy(&number, r.data() + sizeof thread, sizeof number);
  if (thread < 0 || thread >= MANY_THREADS || number < 0 ||
      number >= RECORDS_PER_THREAD || record(thread, number) != r) {
    return {-1, -1};
  }
  return {thread, number};
}

class ThreadsOneHandle : public testing::TestWithParam<int16_t> {};

// Many threads write records through one handle without seeking, then read
// them back through it: each call is whole, so the file holds every record
// once, each thread's in its order, and the reads between them take each
// record once. Calls that fail (bad arguments, an open without memory) fail
// with their own status alone.
TEST_P(ThreadsOneHandle, EveryCallIsWhole) {
  TempDir dir;
  const ThreadFaults injected;
  const std::string path = dir.file("shared");
  const int16_t h = test::must_open(path, ZKW_FLAG_CREATE, GetParam(), 16, 4096);
  on_threads(MANY_THREADS, [h, &path](int id) {
    Faults faults;
    for (int n = 0; n < RECORDS_PER_THREAD && faults.empty(); ++n) {
      const std::string r = record(id, n);
      int32_t done = 0;
      expect(&faults,
             ZKW_WRITE(h, r.data(), RECORD_BYTES, &done) == ZKW_OK &&
                 done == RECORD_BYTES,
             "write " + std::to_string(n));
      int32_t length = -1;
      expect(&faults,
             ZKW_LENGTH(h, &length) == ZKW_OK && length % RECORD_BYTES == 0,
             "length");
      expect(&faults, ZKW_WRITE(h, nullptr, 5, &done) == ZKW_E_PARAM,
             "write from nothing");
      expect(&faults, ZKW_SEEK(h, 0, 7, nullptr) == ZKW_E_PARAM,
             "seek from nowhere");
      if (n % 50 == id) {
        expect(&faults, open_without_memory(path) == ZKW_E_OPEN,
               "open without memory");
      }
      if (n % 30 == 0) expect(&faults, ZKW_FLUSH(h) == ZKW_OK, "commit");
    }
    return faults;
  });
  const int total = MANY_THREADS * RECORDS_PER_THREAD;
  int32_t length = 0;
  ASSERT_EQ(ZKW_LENGTH(h, &length), ZKW_OK);
  ASSERT_EQ(length, total * RECORD_BYTES);
  ZKW_STATUS status = ZKW_OK;
  const std::string all = read_all(h, &status);
  ASSERT_EQ(status, ZKW_OK);
  std::vector<int> next(MANY_THREADS, 0);
  for (int i = 0; i < total; ++i) {
    const auto [thread, number] =
        record_of(all.substr(static_cast<size_t>(i) * RECORD_BYTES, RECORD_BYTES));
    ASSERT_NE(thread, -1) << "record " << i;
    ASSERT_EQ(number, next[thread]) << "record " << i;
    ++next[thread];
  }

  ASSERT_EQ(ZKW_SEEK(h, 0, ZKW_SEEK_SET, nullptr), ZKW_OK);
  std::vector<std::vector<std::string>> taken(MANY_THREADS);
  on_threads(MANY_THREADS, [h, &taken](int id) {
    Faults faults;
    for (;;) {
      std::string r(RECORD_BYTES, '\0');
      int32_t done = -1;
      if (ZKW_READ(h, r.data(), RECORD_BYTES, &done) != ZKW_OK) {
        faults.push_back("read");
        break;
      }
      if (done == 0) break;
      if (done != RECORD_BYTES) {
        faults.push_back("a read of " + std::to_string(done));
        break;
      }
      taken[id].push_back(r);
    }
    return faults;
  });
  std::map<std::pair<int, int>, int> seen;
  for (const auto& records : taken) {
    for (const std::string& r : records) ++seen[record_of(r)];
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(total));
  EXPECT_EQ(seen.count({-1, -1}), 0u);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ThreadsOneHandle,
                         testing::Values(ZKW_COMPRESSED, ZKW_PLAIN),
                         [](const testing::TestParamInfo<int16_t>& info) {
                           return std::string(info.param == ZKW_COMPRESSED
                                                  ? "Compressed"
                                                  : "Plain");
                         });

// Many threads read one compressed file at once, each through a read-only
// handle of its own, at random places, while bad calls fail alone.
TEST(Threads, ManyReadersOfOneCompressedFile) {
  TempDir dir;
  const std::string path = dir.file("shared");
  const std::string bytes = sample_bytes(300000, 5);
  make_file(path, bytes, ZKW_COMPRESSED, 4096);
  on_threads(MANY_THREADS, [&path, &bytes](int id) {
    Faults faults;
    std::mt19937 random(static_cast<uint32_t>(id) + 7);
    const int16_t h = test::must_open(path, 0, ZKW_COMPRESSED, 16, 4096);
    for (int i = 0; i < 300 && faults.empty(); ++i) {
      const size_t pos = random() % bytes.size();
      std::string got(1 + random() % 9000, '\0');
      const size_t due = std::min(got.size(), bytes.size() - pos);
      int32_t done = -1;
      expect(&faults,
             ZKW_SEEK(h, static_cast<int32_t>(pos), ZKW_SEEK_SET, nullptr) ==
                     ZKW_OK &&
                 ZKW_READ(h, got.data(), static_cast<int32_t>(got.size()),
                          &done) == ZKW_OK &&
                 done == static_cast<int32_t>(due) &&
                 got.compare(0, due, bytes, pos, due) == 0,
             "read at " + std::to_string(pos));
      expect(&faults, ZKW_READ(h, got.data(), -1, &done) == ZKW_E_PARAM,
             "a read of -1 bytes");
    }
    expect(&faults, ZKW_CLOSE(h) == ZKW_OK, "close");
    return faults;
  });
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
