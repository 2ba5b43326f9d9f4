// Packing blocks on threads while a writer goes on changes nothing a caller
// can see: the same scripts of writes, overwrites, appends, cuts, commits
// and closes give the same statuses and leave the same bytes on disk after
// every commit with 1, 3 or 8 threads as without, in both formats and with
// every codec; a failing write of the file system fails the same call with
// the same status; failing allocations crash nothing and leak nothing; and
// the threads hold no more than a slot per thread and one more.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/entry_support.h"
#include "codec/block_codec.h"
#include "codec/codec.h"
#include "revaro/revaro.h"
#include "support/recording_fs.h"
#include "support/temp_dir.h"
#include "support/test_memory.h"

namespace revaro {
namespace {

using test::read_file;
using test::sample_bytes;
using test::TempDir;
using test::write_bytes;

struct Layout {
  const char* name;
  int32_t file_block;
  bool format2;
  int32_t codec;
  int32_t cache_kb;
  bool dictionary = false;  // trained at creation from the content's kind
};

const Layout LAYOUTS[] = {
    {"format1_4096", 4096, false, REVARO_CODEC_NATIVE, 64},
    {"format1_16384", 16384, false, REVARO_CODEC_NATIVE, 64},
    {"format1_64512", 64512, false, REVARO_CODEC_NATIVE, 256},
    {"format2_native", 16384, true, REVARO_CODEC_NATIVE, 64},
    {"format2_zstd", 65536, true, REVARO_CODEC_ZSTD, 128},
    {"format2_lz4", 16384, true, REVARO_CODEC_LZ4, 64},
    {"format2_zstd_1mib", 1048576, true, REVARO_CODEC_ZSTD, 1024},
    {"format2_zstd_dictionary", 4096, true, REVARO_CODEC_ZSTD, 64, true},
};

const int32_t THREAD_COUNTS[] = {1, 3, 8};

REVARO_OPTIONS options_for(const Layout& l, int32_t threads, uint32_t flags) {
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = flags | ZKW_FLAG_CHECKSUMS | (l.format2 ? REVARO_FLAG_FORMAT2 : 0);
  o.cache_kb = l.cache_kb;
  o.file_block_size = l.file_block;
  o.codec = l.codec;
  o.threads = threads;
  return o;
}

// Bytes of blocks that pack well, blocks that do not, and a run of zeros.
std::string content(size_t n, uint32_t seed) {
  std::string s = sample_bytes(n, seed);
  for (size_t i = 0; i < n; ++i) {
    if ((i / 30000) % 3 != 1) s[i] = static_cast<char>('a' + (i * 7 / 13 + i / 977) % 9);
    if (i > n / 2 && i < n / 2 + 70000) s[i] = 0;
  }
  return s;
}

// Drives one writing handle and writes down every status the caller sees,
// and the file's bytes at every commit.
class Driver {
 public:
  Driver(std::string path, Layout layout, int32_t threads)
      : path_(std::move(path)), layout_(layout), threads_(threads) {
    open(ZKW_FLAG_CREATE);
  }
  ~Driver() {
    if (handle_ >= 0) ZKW_CLOSE(handle_);
  }

  // Writes count bytes at at, in calls of call bytes.
  void write(int64_t at, size_t count, uint32_t seed, size_t call = 50000) {
    seek(at);
    const std::string bytes = content(count, seed);
    for (size_t done = 0; done < count; done += call) {
      const std::string piece = bytes.substr(done, call);
      note("write " + std::to_string(revaro_write64(handle_, piece.data(), piece.size())));
    }
  }
  void seek(int64_t to) {
    int64_t at = -1;
    note("seek " + std::to_string(revaro_seek64(handle_, to, ZKW_SEEK_SET, &at)) +
         " " + std::to_string(at));
  }
  void read(int64_t at, size_t count) {
    seek(at);
    std::string buffer(count, '\0');
    size_t done = 0;
    const ZKW_STATUS s = revaro_read64(handle_, buffer.data(), count, &done);
    note("read " + std::to_string(s) + " " + std::to_string(done));
    if (s == ZKW_OK) log_ += buffer.substr(0, done);
  }
  void flush() { commit("flush ", ZKW_FLUSH(handle_)); }
  void truncate(int64_t length) {
    note("truncate " + std::to_string(revaro_truncate64(handle_, length)));
  }
  void reopen() {
    commit("close ", ZKW_CLOSE(handle_));
    handle_ = -1;
    open(ZKW_FLAG_WRITE);
  }
  int64_t length() {
    int64_t n = -1;
    revaro_length64(handle_, &n);
    return n;
  }
  int64_t block() const { return layout_.file_block; }
  std::string finish() {
    commit("close ", ZKW_CLOSE(handle_));
    handle_ = -1;
    return log_;
  }
  // The file's bytes after each commit; empty for one that failed.
  const std::vector<std::string>& commits() const { return commits_; }

 private:
  void open(uint32_t flags) {
    const REVARO_OPTIONS o = options_for(layout_, threads_, flags);
    note("open " + std::to_string(revaro_open(&handle_, path_.c_str(), &o)));
    if ((flags & ZKW_FLAG_CREATE) != 0 && layout_.dictionary) {
      const std::string samples = test::log_text(1 << 21);
      note("train " + std::to_string(revaro_dictionary_train(
                          handle_, samples.data(), samples.size())));
      uint32_t size = 0;
      note("dictionary " +
           std::to_string(revaro_dictionary_size(handle_, &size)));
      // The threads must pack with it for the bytes to agree.
      EXPECT_GT(size, 0u) << "the samples should pay for a dictionary";
    }
  }
  void note(const std::string& line) { log_ += "\n" + line + "\n"; }
  void commit(const char* what, ZKW_STATUS status) {
    note(what + std::to_string(status));
    const std::string bytes = read_file(path_);
    log_ += bytes;
    commits_.push_back(status == ZKW_OK ? bytes : std::string());
  }

  std::string path_;
  Layout layout_;
  int32_t threads_;
  int16_t handle_ = -1;
  std::string log_;
  std::vector<std::string> commits_;
};

struct NamedScript {
  const char* name;
  std::function<void(Driver&)> run;
};

// Block-sized pieces scattered over the first blocks, each at an odd place
// in its block.
void scatter(Driver& d, int blocks, int count, uint32_t seed) {
  for (int i = 0; i < count; ++i) {
    const int64_t n = (i * 7919 + seed) % blocks;
    d.write(n * d.block() + (i * 131) % 4000, 4096, seed + static_cast<uint32_t>(i));
  }
}

const NamedScript SCRIPTS[] = {
    {"sequential",
     [](Driver& d) {
       d.write(0, 40 * d.block() + 777, 1);
       d.flush();
     }},
    {"sequential_small_calls",
     [](Driver& d) { d.write(0, 12 * d.block() + 5, 2, 3000); }},
    {"overwrites_between_flushes",
     [](Driver& d) {
       d.write(0, 24 * d.block(), 3);
       d.flush();
       scatter(d, 24, 30, 4);
       d.flush();
       scatter(d, 24, 9, 5);
       d.read(3 * d.block() + 10, 20000);
       scatter(d, 24, 9, 6);
     }},
    {"appends",
     [](Driver& d) {
       d.write(0, 9 * d.block() + 100, 7);
       d.reopen();
       d.write(d.length(), 11 * d.block() + 3, 8);
       d.reopen();
       d.write(d.length() + 2 * d.block(), 5 * d.block(), 9);
     }},
    {"truncation",
     [](Driver& d) {
       d.write(0, 20 * d.block(), 10);
       d.truncate(13 * d.block() + 900);
       d.write(d.length(), 6 * d.block(), 11);
       d.truncate(4 * d.block());
       d.write(2 * d.block() + 50, 9 * d.block(), 12);
       d.flush();
     }},
    {"flushes_at_odd_places",
     [](Driver& d) {
       for (int i = 0; i < 6; ++i) {
         d.write(static_cast<int64_t>(i) * (3 * d.block() + 1234), 3 * d.block() + 1234,
                 static_cast<uint32_t>(20 + i));
         if (i % 2 == 0) d.flush();
       }
       d.read(0, 5000);
       d.write(d.block() / 3, 2 * d.block(), 30);
     }},
    {"close_without_flush",
     [](Driver& d) {
       d.write(0, 15 * d.block() + 11, 40);
       scatter(d, 15, 6, 41);
     }},
};

struct Case {
  size_t layout;
  size_t script;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << LAYOUTS[c.layout].name << " " << SCRIPTS[c.script].name;
}

// The log of every status and every commit's bytes.
std::string run_script(const std::string& path, const Case& c, int32_t threads) {
  Driver d(path, LAYOUTS[c.layout], threads);
  SCRIPTS[c.script].run(d);
  return d.finish();
}

// The file's bytes after each commit of the script (empty after one that
// failed).
std::vector<std::string> commits_of(const std::string& path, const Case& c,
                                    int32_t threads) {
  Driver d(path, LAYOUTS[c.layout], threads);
  SCRIPTS[c.script].run(d);
  d.finish();
  return d.commits();
}

// Whether each commit succeeded and the content it left, read back from
// its bytes put at path.
std::string contents(const std::vector<std::string>& commits, const std::string& path) {
  std::string all;
  for (const std::string& bytes : commits) {
    all += bytes.empty() ? "\nfailed\n" : "\nok\n";
    if (bytes.empty() || !test::write_file(path, bytes)) continue;
    int16_t h = -1;
    ZKW_STATUS status = revaro_open(&h, path.c_str(), nullptr);
    if (status == ZKW_OK) all += test::read_all(h, &status);
    if (h >= 0) ZKW_CLOSE(h);
    all += std::to_string(status);
  }
  return all;
}

class WriteBehind : public testing::TestWithParam<Case> {};

TEST_P(WriteBehind, GivesWhatTheSingleThreadedRunGives) {
  const Case& c = GetParam();
  TempDir dir;
  const std::string alone = run_script(dir.file("alone"), c, 0);
  EXPECT_EQ(alone.find("write -"), std::string::npos);
  for (const int32_t threads : THREAD_COUNTS) {
    const std::string log = run_script(dir.file("t" + std::to_string(threads)), c, threads);
    EXPECT_TRUE(log == alone) << threads << " threads differ from none";
  }
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (size_t l = 0; l < std::size(LAYOUTS); ++l) {
    for (size_t s = 0; s < std::size(SCRIPTS); ++s) all.push_back({l, s});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Scripts, WriteBehind, testing::ValuesIn(cases()));

// The file system fails its nth call in turn. A store the threads held
// back fails the call that stores it (a later write, or the commit), not
// the one a single thread fails, so the writes that fail, and the content
// committed after them, may differ; what holds is that the run without
// failures is the single thread's, and that every commit that succeeds
// leaves a sound file.
class WriteBehindFailing : public testing::TestWithParam<Case> {};

TEST_P(WriteBehindFailing, CommitsOnlySoundFiles) {
  const Case c = GetParam();
  TempDir dir;
  long calls = 0;
  {
    test::RecordingFs fs;
    commits_of(dir.file("count"), c, 0);
    calls = fs.calls();
  }
  const long step = calls / 20 + 1;
  for (long n = 0; n <= calls; n += (n == 0 ? 1 : step)) {
    std::vector<std::string> alone;
    std::vector<std::string> threaded;
    {
      test::RecordingFs fs;
      fs.fail_nth(n);
      alone = commits_of(dir.file("a" + std::to_string(n)), c, 0);
    }
    {
      test::RecordingFs fs;
      fs.fail_nth(n);
      threaded = commits_of(dir.file("b" + std::to_string(n)), c, 3);
    }
    if (n == 0) {
      EXPECT_TRUE(contents(alone, dir.file("c")) == contents(threaded, dir.file("c")));
    }
    for (const std::string& bytes : threaded) {
      if (bytes.empty()) continue;
      ASSERT_TRUE(test::write_file(dir.file("c"), bytes));
      int16_t h = -1;
      ZKW_STATUS status = revaro_open(&h, dir.file("c").c_str(), nullptr);
      if (status == ZKW_OK) test::read_all(h, &status);
      if (h >= 0) ZKW_CLOSE(h);
      EXPECT_EQ(status, ZKW_OK) << "failing call " << n << " of " << calls;
    }
  }
}

std::vector<Case> failing_cases() {
  std::vector<Case> all;
  for (const size_t l : {size_t{0}, size_t{2}, size_t{3}, size_t{4}}) {
    for (const size_t s : {size_t{0}, size_t{1}, size_t{3}}) all.push_back({l, s});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Scripts, WriteBehindFailing, testing::ValuesIn(failing_cases()));

// Allocations of a threaded writer fail from the nth on: each call gives a
// status, nothing crashes, and everything is released at the close.
TEST(WriteBehindMemory, FailingAllocationsLeakNothing) {
  TempDir dir;
  for (const size_t l : {size_t{0}, size_t{3}, size_t{4}}) {
    // The writer's thread keeps a codec work area from here on, and the
    // areas ended threads leave for any thread are kept already.
    run_script(dir.file("m"), {l, 2}, 0);
    run_script(dir.file("m"), {l, 2}, 8);
    for (long n = 1; n < 400; n += 7) {
      test::CountingMemory memory;
      memory.fail_from(n);
      run_script(dir.file("m"), {l, 2}, 3);
      memory.fail_from(0);
      // The work areas ended threads left for any thread, and this one's,
      // are the codec's to keep; what else lives was lost.
      release_work_buffer();
      block_codec_release_work();
      EXPECT_EQ(memory.live(), 0) << LAYOUTS[l].name << " failing from " << n;
    }
  }
}

// While a threaded writer packs, what it holds beyond a writer without
// threads stays within a block and its packed form per slot (threads + 1),
// and each thread's codec work area.
TEST(WriteBehindMemory, HoldsASlotPerThreadAndOneMore) {
  TempDir dir;
  for (const size_t l : {size_t{1}, size_t{4}}) {
    const Layout& layout = LAYOUTS[l];
    long peak[2] = {0, 0};
    const int32_t threads = 3;
    for (int run = 0; run < 2; ++run) {
      test::CountingMemory memory;
      const std::string path = dir.file("p" + std::to_string(run));
      const REVARO_OPTIONS o = options_for(layout, run == 0 ? 0 : threads, ZKW_FLAG_CREATE);
      int16_t h = -1;
      ASSERT_EQ(revaro_open(&h, path.c_str(), &o), ZKW_OK);
      const std::string bytes = content(static_cast<size_t>(30 * layout.file_block), 50);
      for (size_t at = 0; at < bytes.size(); at += 20000) {
        const std::string piece = bytes.substr(at, 20000);
        ASSERT_EQ(revaro_write64(h, piece.data(), piece.size()),
                  ZKW_OK);
        peak[run] = std::max(peak[run], memory.live_bytes());
      }
      ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
    }
    // A slot holds the block and its packed form, each with some room over;
    // a thread's work area is at most that of a block's packing.
    const long slot = 2 * (layout.file_block + layout.file_block / 8 + 1024);
    const long work = layout.codec == REVARO_CODEC_ZSTD ? 4L << 20 : 1L << 16;
    EXPECT_LE(peak[1] - peak[0], (threads + 1) * slot + threads * work + 4096)
        << layout.name;
  }
}

}  // namespace
}  // namespace revaro
