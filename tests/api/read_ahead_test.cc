// Reading ahead on threads changes nothing a caller can see: the same
// scripts of reads, writes, cuts, commits and reopens give the same results
// and leave the same bytes on disk after every commit with threads as
// without; a damaged block fails the same call; and every allocation of a
// threaded reader may fail without a crash or a leak.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/entry_support.h"
#include "revaro/revaro.h"
#include "support/print_fields.h"
#include "support/temp_dir.h"
#include "support/test_memory.h"

namespace revaro {
namespace {

using test::read_file;
using test::sample_bytes;
using test::TempDir;
using test::write_bytes;

constexpr int32_t THREADS = 4;

struct Layout {
  int32_t file_block;
  int32_t cache_block;
  int32_t cache_kb;
  bool checksums;
};

void PrintTo(const Layout& l, std::ostream* os) {
  test::print_fields(os, "file_block", l.file_block, "cache_block",
                     l.cache_block, "cache_kb", l.cache_kb, "checksums",
                     l.checksums);
}

REVARO_OPTIONS options_for(const Layout& l, int32_t threads, uint32_t flags) {
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = flags | (l.checksums ? ZKW_FLAG_CHECKSUMS : REVARO_FLAG_NO_CHECKSUMS);
  o.cache_kb = l.cache_kb;
  o.cache_block_size = l.cache_block;
  o.file_block_size = l.file_block;
  o.threads = threads;
  return o;
}

// Content of blocks that pack well, blocks that do not, and a run of zeros.
std::string content(size_t n) {
  std::string s = sample_bytes(n, 7);
  for (size_t i = 0; i < n; ++i) {
    if ((i / 20000) % 3 == 0) s[i] = static_cast<char>('a' + (i * 7 / 13) % 5);
    if (i > n / 2 && i < n / 2 + 40000) s[i] = 0;
  }
  return s;
}

// Drives one handle and writes down everything the caller sees, and the
// file's bytes at every commit.
class Driver {
 public:
  Driver(std::string path, Layout layout, int32_t threads)
      : path_(std::move(path)), layout_(layout), threads_(threads) {
    open();
  }
  ~Driver() {
    if (handle_ >= 0) ZKW_CLOSE(handle_);
  }

  void read(int32_t count) {
    std::string buffer(static_cast<size_t>(count), '\0');
    int32_t done = -1;
    const ZKW_STATUS s = ZKW_READ(handle_, buffer.data(), count, &done);
    note("read " + std::to_string(s) + " " + std::to_string(done));
    if (s == ZKW_OK) log_ += buffer.substr(0, static_cast<size_t>(done));
  }
  void seek(int32_t to) {
    int32_t at = -1;
    note("seek " + std::to_string(ZKW_SEEK(handle_, to, ZKW_SEEK_SET, &at)) +
         " " + std::to_string(at));
  }
  void write(int32_t at, int32_t count, uint32_t seed) {
    seek(at);
    note("write " +
         std::to_string(write_bytes(handle_, sample_bytes(static_cast<size_t>(count), seed))));
  }
  void flush() {
    note("flush " + std::to_string(ZKW_FLUSH(handle_)));
    log_ += read_file(path_);
  }
  void truncate(int32_t length) {
    note("truncate " + std::to_string(revaro_truncate(handle_, length)));
  }
  void reopen() {
    note("close " + std::to_string(ZKW_CLOSE(handle_)));
    handle_ = -1;
    log_ += read_file(path_);
    open();
  }
  int32_t length() {
    int32_t n = -1;
    ZKW_LENGTH(handle_, &n);
    return n;
  }
  std::string finish() {
    reopen();
    return log_;
  }

 private:
  void open() {
    const REVARO_OPTIONS o = options_for(layout_, threads_, ZKW_FLAG_WRITE);
    note("open " + std::to_string(revaro_open(&handle_, path_.c_str(), &o)));
  }
  void note(const std::string& line) { log_ += "\n" + line + "\n"; }

  std::string path_;
  Layout layout_;
  int32_t threads_;
  int16_t handle_ = -1;
  std::string log_;
};

using Script = std::function<void(Driver&)>;

struct NamedScript {
  const char* name;
  Script run;
};

void read_through(Driver& d, int32_t call) {
  const int32_t n = d.length();
  for (int32_t at = 0; at < n + call; at += call) d.read(call);
}

const NamedScript SCRIPTS[] = {
    {"sequential", [](Driver& d) { read_through(d, 10000); }},
    {"sequential_small_calls", [](Driver& d) { read_through(d, 700); }},
    {"backwards",
     [](Driver& d) {
       for (int32_t at = d.length() - 3000; at >= 0; at -= 3000) {
         d.seek(at);
         d.read(3000);
       }
     }},
    {"interleaved_with_writes",
     [](Driver& d) {
       const int32_t n = d.length();
       for (int32_t at = 0, i = 0; at < n; at += 24000, ++i) {
         d.seek(at);
         d.read(24000);
         // Just ahead of the reader, where read-ahead already went.
         if (i % 3 == 0) d.write(at + 30000, 8000, static_cast<uint32_t>(i));
         if (i % 7 == 0) d.flush();
       }
       d.seek(0);
       read_through(d, 16000);
     }},
    {"truncation",
     [](Driver& d) {
       const int32_t n = d.length();
       d.seek(0);
       for (int32_t at = 0; at < n / 2; at += 8000) d.read(8000);
       d.truncate(n / 2 + 3000);
       d.read(20000);
       d.truncate(n - 1000);
       d.read(20000);
       d.flush();
       d.seek(0);
       read_through(d, 12000);
     }},
    {"reopen",
     [](Driver& d) {
       const int32_t n = d.length();
       for (int32_t at = 0; at < n / 3; at += 9000) d.read(9000);
       d.write(n / 3 + 100, 20000, 99);
       d.reopen();
       d.seek(n / 3);
       read_through(d, 9000);
     }},
};

struct ScriptCase {
  Layout layout;
  size_t script;
  bool damaged;
};

void PrintTo(const ScriptCase& c, std::ostream* os) {
  PrintTo(c.layout, os);
  *os << " script " << SCRIPTS[c.script].name << (c.damaged ? " damaged" : "");
}

constexpr size_t CONTENT_BYTES = 1200000;

// A compressed file of the layout holding content(); with damaged, one
// stored block in its middle has bytes changed.
void make(const std::string& path, const Layout& l, bool damaged) {
  const REVARO_OPTIONS o = options_for(l, 0, ZKW_FLAG_CREATE);
  int16_t h = -1;
  ASSERT_EQ(revaro_open(&h, path.c_str(), &o), ZKW_OK);
  ASSERT_EQ(write_bytes(h, content(CONTENT_BYTES)), ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  if (damaged) {
    std::string bytes = read_file(path);
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 40; ++i) bytes[i] ^= 0x5A;
    ASSERT_TRUE(test::write_file(path, bytes));
  }
}

size_t count(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

class ReadAhead : public testing::TestWithParam<ScriptCase> {};

TEST_P(ReadAhead, GivesWhatTheSingleThreadedRunGives) {
  const ScriptCase& c = GetParam();
  TempDir dir;
  std::string logs[2];
  for (int run = 0; run < 2; ++run) {
    const std::string path = dir.file("f" + std::to_string(run));
    make(path, c.layout, c.damaged);
    Driver d(path, c.layout, run == 0 ? 0 : THREADS);
    SCRIPTS[c.script].run(d);
    logs[run] = d.finish();
  }
  EXPECT_TRUE(logs[0] == logs[1]) << "the runs differ";
  if (!c.damaged) {
    EXPECT_EQ(count(logs[0], "\nread "), count(logs[0], "\nread 0 "))
        << "a read failed";
  }
}

std::vector<ScriptCase> cases() {
  const Layout layouts[] = {
      {16384, 16384, 64, false},  // cache blocks are the file's blocks
      {16384, 4096, 16, true},    // several cache blocks per file block
      {20000, 16384, 32, false},  // file blocks across cache blocks
      {4096, 16384, 64, true},    // several file blocks per cache block
      {64512, 16384, 64, true},   // the largest file blocks
  };
  std::vector<ScriptCase> all;
  for (const Layout& l : layouts) {
    for (size_t s = 0; s < std::size(SCRIPTS); ++s) all.push_back({l, s, false});
    all.push_back({l, 0, true});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Scripts, ReadAhead, testing::ValuesIn(cases()));

// A threaded sequential reader whose allocations fail in turn: each call
// gives a status, what reads back is the content, and nothing leaks.
TEST(ReadAheadMemory, EveryFailureGivesAStatusAndLeaksNothing) {
  TempDir dir;
  const std::string path = dir.file("walk");
  const Layout l = {16384, 16384, 64, true};
  make(path, l, false);
  const std::string want = content(CONTENT_BYTES);
  const auto run = [&] {
    const REVARO_OPTIONS o = options_for(l, 2, 0);
    int16_t h = -1;
    if (revaro_open(&h, path.c_str(), &o) != ZKW_OK) return;
    std::string got;
    std::string buffer(8192, '\0');
    for (;;) {
      int32_t done = 0;
      if (ZKW_READ(h, buffer.data(), 8192, &done) != ZKW_OK || done == 0) break;
      got.append(buffer, 0, static_cast<size_t>(done));
    }
    EXPECT_EQ(got, want.substr(0, got.size()));
    ZKW_CLOSE(h);
  };
  run();
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 500) << "the workload never ran to its end";
    test::CountingMemory memory;
    memory.fail_nth(n);
    run();
    EXPECT_EQ(memory.live(), 0) << "allocation " << n;
    if (memory.calls() < n) break;
  }
}

}  // namespace
}  // namespace revaro
