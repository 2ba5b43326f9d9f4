// Format-2 files with a dictionary of their own: trained by a copy from the
// source's blocks, stored once before the blocks, used by every later
// writer, refused as damaged when its record or length is wrong, examined
// by the check and prepared once for all the handles of a file.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/entry_support.h"
#include "base/crc32c.h"
#include "base/little_endian.h"
#include "compressed/cf2_dict.h"
#include "compressed/cf2_header.h"
#include "revaro/revaro.h"
#include "support/temp_dir.h"
#include "support/test_memory.h"

namespace revaro {
namespace {

using test::read_file;
using test::log_text;
using test::TempDir;
using test::write_file;

// Copies the plain file source into a new file of codec (zstd unless
// given) of block_size bytes a block at target, with a dictionary when
// asked.
ZKW_STATUS pack(const std::string& source, const std::string& target,
                int32_t block_size, bool dictionary,
                int32_t codec = REVARO_CODEC_ZSTD) {
  // REVARO_FLAG_FORMAT2 is set whether or not a dictionary is asked for, so two files packed from
  // one source differ in the dictionary request alone and their sizes can be compared.
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = REVARO_FLAG_FORMAT2 | (dictionary ? REVARO_FLAG_DICTIONARY : 0u);
  o.codec = codec;
  o.file_block_size = block_size;
  return revaro_copy(source.c_str(), target.c_str(), &o, nullptr);
}

// The whole content of path; *status gets the result.
std::string content(const std::string& path, ZKW_STATUS* status) {
  int16_t h = -1;
  *status = revaro_open(&h, path.c_str(), nullptr);
  // A failed open gives an empty string, so callers must look at *status as well: an empty file
  // gives the same string with ZKW_OK.
  if (*status != ZKW_OK) return {};
  int64_t length = 0;
  *status = revaro_length64(h, &length);
  std::string out(static_cast<size_t>(length), '\0');
  size_t done = 0;
  if (*status == ZKW_OK) *status = revaro_read64(h, out.data(), out.size(), &done);
  // A short read counts as a failure, because the unread tail of out still holds the zeros it was
  // filled with.
  if (*status == ZKW_OK && done != out.size()) *status = ZKW_E_READ;
  // The handle is closed whatever the read gave, and the close's status is reported only when
  // nothing failed before it, so the first error wins.
  const ZKW_STATUS closed = ZKW_CLOSE(h);
  if (*status == ZKW_OK) *status = closed;
  return out;
}

// The dictionary size of the file at path, as revaro_dictionary_size gives it.
uint32_t dictionary_size(const std::string& path) {
  int16_t h = -1;
  EXPECT_EQ(revaro_open(&h, path.c_str(), nullptr), ZKW_OK);
  // Starts at a value other than 0, so a call that returned ZKW_OK without storing a size would
  // not pass for "no dictionary".
  uint32_t size = 7;
  EXPECT_EQ(revaro_dictionary_size(h, &size), ZKW_OK);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  return size;
}

// Decodes the header straight from the file's bytes, which gives the tests a second source to hold
// against what the API reports. A header that does not decode fails the test but still returns h,
// so a caller goes on with whatever is in it.
CF2_HEADER header_of(const std::string& bytes) {
  CF2_HEADER h = {};
  EXPECT_EQ(cf2_decode_header(reinterpret_cast<const uint8_t*>(bytes.data()),
                              bytes.size(), &h),
            CF2_SOUND);
  return h;
}

// The problems revaro_check reports for path, and its status.
std::vector<int16_t> problems(const std::string& path, ZKW_STATUS* status) {
  std::vector<int16_t> found;
  // The lambda captures nothing so that it can serve as a plain C callback; the vector reaches it
  // through the context pointer.
  const auto record = [](const REVARO_PROBLEM* p, void* context) {
    static_cast<std::vector<int16_t>*>(context)->push_back(p->what);
    return 0;
  };
  *status = revaro_check(path.c_str(), 0, record, &found);
  return found;
}

// A log text, written as a plain file and packed with a dictionary asked for, in a directory of
// its own. The order of the members matters: they are initialised as declared, and plain and path
// both call dir.file, so dir must come first.
struct Packed {
  TempDir dir;
  std::string data;
  std::string plain;
  std::string path;
  // The defaults give 4 << 20 = 4194304 bytes, which is 1024 blocks of 4096. The body uses EXPECT,
  // as gtest's ASSERT macros return from the function and cannot be used in a constructor.
  explicit Packed(size_t size = 4 << 20, int32_t block_size = 4096)
      : data(log_text(size)), plain(dir.file("log.txt")), path(dir.file("log.zkw")) {
    EXPECT_TRUE(write_file(plain, data));
    EXPECT_EQ(pack(plain, path, block_size, true), ZKW_OK);
  }
};

TEST(Dictionary, ACopyTrainsOneWhereItPacksSmaller) {
  const struct {
    int32_t block_size;
    bool dictionary;  // logs in 64 KiB blocks gain under a hundredth
  } cases[] = {{4096, true}, {8192, true}, {16384, true}, {65536, false}};
  for (const auto& c : cases) {
    // 8 << 20 bytes make 2048 blocks of 4096 but only 128 of 65536, so the cases differ in how
    // much each block can gain from shared content.
    Packed p(8 << 20, c.block_size);
    const std::string without = p.dir.file("plain.zkw");
    ASSERT_EQ(pack(p.plain, without, c.block_size, false), ZKW_OK);
    ZKW_STATUS status = ZKW_OK;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of text; the block
    // size is streamed to tell which case failed.
    EXPECT_TRUE(content(p.path, &status) == p.data) << c.block_size;
    EXPECT_EQ(status, ZKW_OK);
    const std::string bytes = read_file(p.path);
    const CF2_HEADER h = header_of(bytes);
    EXPECT_EQ(h.dictionary_length > 0, c.dictionary) << c.block_size;
    // The size the API gives must agree with the header field, also in the 64 KiB case where both
    // are 0.
    EXPECT_EQ(dictionary_size(p.path), h.dictionary_length);
    EXPECT_EQ(dictionary_size(without), 0u);
    EXPECT_EQ(revaro_check(p.path.c_str(), 0, nullptr, nullptr), ZKW_OK);
    if (!c.dictionary) {
      // Asking for a dictionary that is then not kept must leave no trace: the file is byte for
      // byte the one packed without asking.
      EXPECT_EQ(bytes, read_file(without)) << c.block_size;
      continue;
    }
    // Written first: the store's first record.
    EXPECT_EQ(h.dictionary, CF2_HEADER_SIZE + 8u);
    // The whole files are compared, so the blocks must save more than the stored dictionary itself
    // takes up.
    EXPECT_LT(bytes.size(), read_file(without).size()) << c.block_size;
  }
}

TEST(Dictionary, AnLz4FileTakesOneToo) {
  const TempDir dir;
  const std::string plain = dir.file("log.txt");
  const std::string data = log_text(4 << 20);
  ASSERT_TRUE(write_file(plain, data));
  const std::string with = dir.file("with.zkw");
  const std::string without = dir.file("without.zkw");
  ASSERT_EQ(pack(plain, with, 4096, true, REVARO_CODEC_LZ4), ZKW_OK);
  ASSERT_EQ(pack(plain, without, 4096, false, REVARO_CODEC_LZ4), ZKW_OK);
  EXPECT_GT(dictionary_size(with), 0u);
  ZKW_STATUS status = ZKW_OK;
  EXPECT_TRUE(content(with, &status) == data);
  EXPECT_EQ(status, ZKW_OK);
  // The dictionary's own bytes are part of the first size, so it has to earn back its cost with
  // this codec too.
  EXPECT_LT(read_file(with).size(), read_file(without).size());
  EXPECT_EQ(revaro_check(with.c_str(), 0, nullptr, nullptr), ZKW_OK);
}

TEST(Dictionary, LaterWritersPackWithTheSameDictionary) {
  Packed p;
  const std::string before = read_file(p.path);
  const CF2_HEADER old = header_of(before);
  const std::string patch = log_text(50000).substr(1000, 30000);
  int16_t h = -1;
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = ZKW_FLAG_WRITE;
  ASSERT_EQ(revaro_open(&h, p.path.c_str(), &o), ZKW_OK);
  // The offset is not on a block boundary: 200000 is 3392 bytes into block 48 (48 * 4096 =
  // 196608), and the 30000 bytes end 624 bytes into block 56. The first and last blocks therefore
  // mix old content with new, and the old part has to be unpacked with the dictionary first.
  ASSERT_EQ(revaro_seek64(h, 200000, ZKW_SEEK_SET, nullptr), ZKW_OK);
  ASSERT_EQ(revaro_write64(h, patch.data(), patch.size()), ZKW_OK);
  ASSERT_EQ(revaro_seek64(h, 0, ZKW_SEEK_END, nullptr), ZKW_OK);
  ASSERT_EQ(revaro_write64(h, patch.data(), patch.size()), ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  std::string want = p.data;
  // The patch replaces as many bytes as it has, so the length grows only by the append in the next
  // step, as it does in the file.
  want.replace(200000, patch.size(), patch);
  want += patch;
  ZKW_STATUS status = ZKW_OK;
  EXPECT_TRUE(content(p.path, &status) == want);
  EXPECT_EQ(status, ZKW_OK);
  const std::string after = read_file(p.path);
  const CF2_HEADER now = header_of(after);
  EXPECT_EQ(now.dictionary, old.dictionary);
  EXPECT_EQ(now.dictionary_length, old.dictionary_length);
  // The record is the dictionary followed directly by its checksum, so both are compared.
  const size_t record_bytes = old.dictionary_length + CF2_DICT_SUM_BYTES;
  EXPECT_EQ(after.substr(old.dictionary, record_bytes),
            before.substr(old.dictionary, record_bytes));
  EXPECT_EQ(revaro_check(p.path.c_str(), 0, nullptr, nullptr), ZKW_OK);
}

// The bytes path grows by when more appends to it.
int64_t growth(const std::string& path, const std::string& more) {
  // Both sizes are taken from the file on disk with no handle of this function open, so bytes that
  // are written only at the close are counted.
  const auto before = static_cast<int64_t>(read_file(path).size());
  int16_t h = -1;
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = ZKW_FLAG_WRITE;
  EXPECT_EQ(revaro_open(&h, path.c_str(), &o), ZKW_OK);
  EXPECT_EQ(revaro_seek64(h, 0, ZKW_SEEK_END, nullptr), ZKW_OK);
  EXPECT_EQ(revaro_write64(h, more.data(), more.size()), ZKW_OK);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  return static_cast<int64_t>(read_file(path).size()) - before;
}

TEST(Dictionary, BlocksWrittenLaterPackWithIt) {
  Packed p;
  const std::string without = p.dir.file("none.zkw");
  ASSERT_EQ(pack(p.plain, without, 4096, false), ZKW_OK);
  // The last 1 MiB of a 6 MiB log, which is 256 blocks of 4096 bytes.
  const std::string more = log_text(6 << 20).substr(5 << 20);
  const int64_t with_dictionary = growth(p.path, more);
  const int64_t plain = growth(without, more);
  // The dictionary was stored when the file was made, so growth shows the gain of the new blocks
  // alone. It must be more than a tenth: if the plain file grows by 100000 bytes, the other must
  // grow by less than 90000.
  EXPECT_LT(with_dictionary, plain - plain / 10);
}

TEST(Dictionary, TheLargestDictionaryIsWrittenWholeAtCreation) {
  const TempDir dir;
  const std::string path = dir.file("large.zkw");
  // Raw content, as zstd takes any bytes without its magic.
  const std::string dictionary = log_text(1 << 20);
  const std::string data = log_text(300000).substr(1000);
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = ZKW_FLAG_CREATE;
  o.codec = REVARO_CODEC_ZSTD;
  o.file_block_size = 4096;
  // Sets the dictionary that the following create takes up, in place of a trained one.
  cf2_configure_dictionary(dictionary.data(), static_cast<uint32_t>(dictionary.size()));
  int16_t h = -1;
  const ZKW_STATUS created = revaro_open(&h, path.c_str(), &o);
  // Reset before the status is asserted: a failing ASSERT leaves the test at once, and the setting
  // would then carry over to files that later tests create.
  cf2_configure_dictionary(nullptr, 0);
  ASSERT_EQ(created, ZKW_OK);
  ASSERT_EQ(revaro_write64(h, data.data(), data.size()), ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  // The size must be the full 1048576 bytes, so nothing was cut off when the dictionary was
  // stored.
  EXPECT_EQ(dictionary_size(path), dictionary.size());
  ZKW_STATUS status = ZKW_OK;
  EXPECT_TRUE(content(path, &status) == data);
  EXPECT_EQ(status, ZKW_OK);
  EXPECT_EQ(revaro_check(path.c_str(), 0, nullptr, nullptr), ZKW_OK);
  // Blocks that repeat the dictionary's lines pack to little.
  EXPECT_LT(read_file(path).size(), dictionary.size() + data.size() / 10);
}

TEST(Dictionary, ThreadsReadThroughHandlesOfTheirOwnWithTheSharedOne) {
  Packed p;
  constexpr int THREADS = 4;
  std::vector<int16_t> handles(THREADS, -1);
  // The handles are opened here and not in the threads, so a failed open can end the test before
  // any thread has started.
  for (int16_t& h : handles) ASSERT_EQ(revaro_open(&h, p.path.c_str(), nullptr), ZKW_OK);
  std::vector<std::string> read(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // t is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference and outlives them, as they are joined below.
    threads.emplace_back([&, t] {
      // Each from its own place, around the file.
      std::string out(p.data.size(), '\0');
      // With 4194304 bytes the starts are 0, 1048576, 2097152 and 3145728. Each thread reads from
      // its start to the end and then the part before it, so together they unpack different blocks
      // at the same time. Thread 0 has nothing left for its second read.
      const size_t start = p.data.size() / THREADS * t;
      size_t done = 0;
      // The statuses are not looked at here; a failed seek or read shows up as wrong content in
      // the comparison after the join.
      revaro_seek64(handles[t], static_cast<int64_t>(start), ZKW_SEEK_SET, nullptr);
      revaro_read64(handles[t], out.data() + start, out.size() - start, &done);
      revaro_seek64(handles[t], 0, ZKW_SEEK_SET, nullptr);
      revaro_read64(handles[t], out.data(), start, &done);
      // Each thread stores into its own element of a vector that was sized beforehand, so no lock
      // is needed.
      read[t] = out;
    });
  }
  // The results and handles are touched again only once all threads have ended.
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < THREADS; ++t) {
    EXPECT_TRUE(read[t] == p.data) << t;
    EXPECT_EQ(ZKW_CLOSE(handles[t]), ZKW_OK);
  }
}

TEST(Dictionary, OpensWhoseAllocationsFailInTurnFailCleanly) {
  Packed p;
  ZKW_STATUS status = ZKW_OK;
  // This thread's codec work areas, made before counting starts.
  ASSERT_TRUE(content(p.path, &status) == p.data);
  const std::string before = read_file(p.path);
  for (const uint32_t flags : {0u, uint32_t{ZKW_FLAG_WRITE}}) {
    // Each round makes the nth allocation fail and runs open, read and close. If a clean run makes
    // 12 allocations, rounds 1 to 12 each lose one, and round 13 goes through untouched and ends
    // the loop.
    for (long n = 1;; ++n) {
      // Ends the test where no round ever succeeds, since the loop has no other bound.
      ASSERT_LT(n, 500);
      bool finished = false;
      {
        // Lives only in this inner block, so the failing allocator is gone before the file is read
        // back below.
        test::CountingMemory memory;
        memory.fail_nth(n);
        REVARO_OPTIONS o;
        revaro_options_init(&o);
        o.flags = flags;
        int16_t h = -1;
        status = revaro_open(&h, p.path.c_str(), &o);
        std::string buffer(4096, '\0');
        size_t done = 0;
        if (status == ZKW_OK) {
          // The read belongs to the round, as it may need memory that the open did not. Its
          // failure still closes the handle, and the earlier error is the one kept.
          status = revaro_read64(h, buffer.data(), buffer.size(), &done);
          const ZKW_STATUS closed = ZKW_CLOSE(h);
          if (status == ZKW_OK) status = closed;
          if (status == ZKW_OK) {
            EXPECT_TRUE(buffer == p.data.substr(0, 4096));
          }
        }
        // Fewer calls than n means that the chosen allocation was never reached, so nothing failed
        // in this round.
        finished = memory.calls() < n;
        // Checked after the close, or after an open that gave no handle: either way nothing may
        // stay allocated.
        EXPECT_EQ(memory.live(), 0) << "allocation " << n;
      }
      // This holds for the writing handle too: neither a failed open nor one that went through may
      // change the file.
      EXPECT_EQ(read_file(p.path), before) << "allocation " << n;
      // Success is accepted only in a round where nothing failed. An allocation failure that was
      // swallowed would give ZKW_OK with finished false, and the assertion catches it.
      if (status == ZKW_OK) {
        ASSERT_TRUE(finished) << "allocation " << n;
        break;
      }
    }
  }
}

// Creates a file of codec at path through revaro_open: its handle.
int16_t create(const std::string& path, int32_t codec, uint32_t flags = 0) {
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  // With zstd the tests get a format 2 file without asking for it; with the native codec they pass
  // REVARO_FLAG_FORMAT2, and without it the file is format 1.
  o.flags = ZKW_FLAG_CREATE | flags;
  o.codec = codec;
  o.file_block_size = 4096;
  int16_t h = -1;
  EXPECT_EQ(revaro_open(&h, path.c_str(), &o), ZKW_OK);
  return h;
}

TEST(Dictionary, AWriterTrainsANewFilesOneFromSamples) {
  const TempDir dir;
  const std::string data = log_text(4 << 20);
  const std::string with = dir.file("with.zkw");
  const std::string without = dir.file("without.zkw");
  int16_t h = create(with, REVARO_CODEC_ZSTD);
  // Training has to come before the first write, as a file with content refuses it.
  ASSERT_EQ(revaro_dictionary_train(h, data.data(), data.size()), ZKW_OK);
  uint32_t size = 0;
  ASSERT_EQ(revaro_dictionary_size(h, &size), ZKW_OK);
  EXPECT_GT(size, 0u);
  // Once only.
  EXPECT_EQ(revaro_dictionary_train(h, data.data(), data.size()), ZKW_E_PARAM);
  ASSERT_EQ(revaro_write64(h, data.data(), data.size()), ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  h = create(without, REVARO_CODEC_ZSTD);
  ASSERT_EQ(revaro_write64(h, data.data(), data.size()), ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  // The size the creating handle gave must also be what a fresh open reads from the file.
  EXPECT_EQ(dictionary_size(with), size);
  // The same place as after a copy: the dictionary is the store's first record, ahead of the
  // blocks.
  EXPECT_EQ(header_of(read_file(with)).dictionary, CF2_HEADER_SIZE + 8u);
  ZKW_STATUS status = ZKW_OK;
  EXPECT_TRUE(content(with, &status) == data);
  EXPECT_EQ(status, ZKW_OK);
  EXPECT_LT(read_file(with).size(), read_file(without).size());
  EXPECT_EQ(revaro_check(with.c_str(), 0, nullptr, nullptr), ZKW_OK);

  // Samples too few to pay leave the file without one.
  h = create(dir.file("few.zkw"), REVARO_CODEC_ZSTD);
  // 30000 bytes fill just over 7 blocks of 4096. Finding no dictionary worth keeping is not an
  // error, so the status is ZKW_OK and the size tells the outcome.
  EXPECT_EQ(revaro_dictionary_train(h, data.data(), 30000), ZKW_OK);
  ASSERT_EQ(revaro_dictionary_size(h, &size), ZKW_OK);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
}

TEST(Dictionary, TrainingIsRefusedForAnyOtherFile) {
  const TempDir dir;
  const std::string data = log_text(1 << 20);
  const std::string plain = dir.file("plain.txt");
  ASSERT_TRUE(write_file(plain, data));
  const auto reopened = [](const std::string& path) {
    int16_t h = -1;
    EXPECT_EQ(revaro_open(&h, path.c_str(), nullptr), ZKW_OK);
    return h;
  };
  // The handles come from functions, so each file is made only when its case runs and is closed
  // before the next one.
  const struct {
    const char* what;
    std::function<int16_t()> handle;
  } cases[] = {
      {"a native file of format 2",
       [&] { return create(dir.file("n.zkw"), REVARO_CODEC_NATIVE, REVARO_FLAG_FORMAT2); }},
      {"a file of format 1", [&] { return create(dir.file("one.zkw"), REVARO_CODEC_NATIVE); }},
      {"a file with content",
       [&] {
         const int16_t h = create(dir.file("full.zkw"), REVARO_CODEC_ZSTD);
         // Ten bytes are enough to make the file count as one with content.
         EXPECT_EQ(revaro_write64(h, data.data(), 10), ZKW_OK);
         return h;
       }},
      {"a read-only handle",
       [&] {
         const int16_t h = create(dir.file("ro.zkw"), REVARO_CODEC_ZSTD);
         // The creating handle can write, so it is closed first and the file opened again with
         // default options.
         EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
         return reopened(dir.file("ro.zkw"));
       }},
      {"a plain file", [&] { return reopened(plain); }},
  };
  for (const auto& c : cases) {
    const int16_t h = c.handle();
    EXPECT_EQ(revaro_dictionary_train(h, data.data(), data.size()), ZKW_E_PARAM) << c.what;
    EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK) << c.what;
  }
  // A new, empty zstd file is one that training accepts, so the missing samples alone are the
  // reason for the refusal.
  const int16_t h = create(dir.file("null.zkw"), REVARO_CODEC_ZSTD);
  EXPECT_EQ(revaro_dictionary_train(h, nullptr, 10), ZKW_E_PARAM);
  EXPECT_EQ(revaro_dictionary_train(-1, data.data(), data.size()), ZKW_E_PARAM);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
}

TEST(Dictionary, CompactionRetrainsAPoorOne) {
  Packed p;
  const std::string bytes = read_file(p.path);
  // The same content, created with a dictionary of noise.
  std::string noise(4096, '\0');
  uint32_t x = 5;
  for (char& c : noise) {
    // The product wraps at 32 bits and the top byte is taken: from 5, x becomes 1022226848, whose
    // top byte is 60. The fixed seed gives the same noise in each run.
    x = x * 1664525 + 1013904223;
    c = static_cast<char>(x >> 24);
  }
  const std::string poor = p.dir.file("poor.zkw");
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = ZKW_FLAG_CREATE;
  o.codec = REVARO_CODEC_ZSTD;
  o.file_block_size = 4096;
  cf2_configure_dictionary(noise.data(), static_cast<uint32_t>(noise.size()));
  int16_t h = -1;
  const ZKW_STATUS created = revaro_open(&h, poor.c_str(), &o);
  // Cleared before anything can leave the test, and before the compaction, which must not be
  // handed the noise again.
  cf2_configure_dictionary(nullptr, 0);
  ASSERT_EQ(created, ZKW_OK);
  ASSERT_EQ(revaro_write64(h, p.data.data(), p.data.size()), ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  // Makes sure that the noise really went into the file; without it the compaction would have
  // nothing poor to replace.
  ASSERT_EQ(dictionary_size(poor), noise.size());
  ASSERT_EQ(revaro_compact(poor.c_str(), 0, nullptr), ZKW_OK);
  ZKW_STATUS status = ZKW_OK;
  EXPECT_TRUE(content(poor, &status) == p.data);
  EXPECT_EQ(status, ZKW_OK);
  const CF2_HEADER h2 = header_of(read_file(poor));
  // A length other than 4096 shows that the noise was not carried over, and the next line that it
  // was replaced and not just dropped.
  EXPECT_NE(h2.dictionary_length, noise.size());
  EXPECT_GT(h2.dictionary_length, 0u);
  // As small as a fresh pack with a dictionary.
  EXPECT_LE(read_file(poor).size(), bytes.size() + bytes.size() / 100);
}

TEST(Dictionary, ADamagedRecordOrLengthIsRefusedAsDamage) {
  Packed p;
  const std::string good = read_file(p.path);
  const CF2_HEADER h = header_of(good);
  ASSERT_GT(h.dictionary_length, 64u);
  const size_t at = h.dictionary;
  const size_t sum_at = at + h.dictionary_length;
  // Wraps a change to one header field as a change to the file's bytes, by decoding the header,
  // altering it and encoding it in place. The inner lambda captures by value because change is
  // gone once this one returns.
  const auto header = [](std::function<void(CF2_HEADER*)> change) {
    return [=](std::string* bytes) {
      CF2_HEADER x = {};
      ASSERT_EQ(cf2_decode_header(reinterpret_cast<const uint8_t*>(bytes->data()),
                                  bytes->size(), &x),
                CF2_SOUND);
      change(&x);
      cf2_encode_header(x, reinterpret_cast<uint8_t*>(bytes->data()));
    };
  };
  // A dictionary's own bytes with a sum that vouches for them.
  const auto resummed = [=](std::function<void(uint8_t*)> change) {
    return [=](std::string* bytes) {
      auto* b = reinterpret_cast<uint8_t*>(bytes->data());
      change(b + at);
      // Without a matching sum the altered bytes would be refused for the checksum, and the codec
      // would never get to judge them.
      store_le32(b + sum_at, crc32c(0, b + at, h.dictionary_length));
    };
  };
  const struct {
    const char* what;
    std::function<void(std::string*)> damage;
    ZKW_STATUS status;
  } cases[] = {
      {"a flipped dictionary byte",
       [=](std::string* b) { (*b)[at + 100] = static_cast<char>((*b)[at + 100] ^ 1); },
       ZKW_E_FORMAT},
      {"a flipped sum byte",
       [=](std::string* b) { (*b)[sum_at] = static_cast<char>((*b)[sum_at] ^ 0x40); },
       ZKW_E_FORMAT},
      {"a length one short", header([](CF2_HEADER* x) { --x->dictionary_length; }),
       ZKW_E_FORMAT},
      {"a length one long", header([](CF2_HEADER* x) { ++x->dictionary_length; }),
       ZKW_E_FORMAT},
      {"a length past the record",
       header([](CF2_HEADER* x) { x->dictionary_length += 4096; }), ZKW_E_FORMAT},
      {"a length without a record", header([](CF2_HEADER* x) { x->dictionary = 0; }),
       ZKW_E_FORMAT},
      {"a record without a length",
       header([](CF2_HEADER* x) { x->dictionary_length = 0; }), ZKW_E_FORMAT},
      {"a record that is a block's",
       header([](CF2_HEADER* x) { x->dictionary += x->dictionary_length + 16; }),
       ZKW_E_FORMAT},
      {"a record off the chunks", header([](CF2_HEADER* x) { x->dictionary += 8; }),
       ZKW_E_FORMAT},
      {"entropy tables the codec refuses, summed",
       resummed([](uint8_t* d) { std::memset(d + 8, 0xff, 64); }), ZKW_E_FORMAT},
      {"a dictionary for the native codec",
       header([](CF2_HEADER* x) {
         // The only case that open refuses with ZKW_E_VERSION; the record and its length are left
         // intact.
         x->codec = 0;
         x->level = 0;
       }),
       ZKW_E_VERSION},
  };
  for (const auto& c : cases) {
    // Each case starts from the sound file, so damage does not add up from one case to the next.
    std::string bytes = good;
    c.damage(&bytes);
    ASSERT_TRUE(write_file(p.path, bytes));
    // Readers and writers must refuse the file alike, with the same status.
    for (const uint32_t flags : {0u, uint32_t{ZKW_FLAG_WRITE}}) {
      REVARO_OPTIONS o;
      revaro_options_init(&o);
      o.flags = flags;
      int16_t handle = -7;
      EXPECT_EQ(revaro_open(&handle, p.path.c_str(), &o), c.status) << c.what;
    }
    ZKW_STATUS status = ZKW_OK;
    EXPECT_FALSE(problems(p.path, &status).empty()) << c.what;
    // The check gives ZKW_E_FORMAT in all cases, also in the one where open says ZKW_E_VERSION.
    EXPECT_EQ(status, ZKW_E_FORMAT) << c.what;
    // Neither the refused open for writing nor the check may have altered the file.
    EXPECT_EQ(read_file(p.path), bytes) << c.what;
  }
}

TEST(Dictionary, TheCheckNamesADamagedDictionaryAlone) {
  Packed p;
  std::string bytes = read_file(p.path);
  const CF2_HEADER h = header_of(bytes);
  // Flips one bit inside the dictionary and leaves its stored sum as it was, so the two no longer
  // agree.
  bytes[h.dictionary + 7] = static_cast<char>(bytes[h.dictionary + 7] ^ 0x20);
  ASSERT_TRUE(write_file(p.path, bytes));
  ZKW_STATUS status = ZKW_OK;
  // The whole list is compared, so a further report for blocks that were packed with the
  // dictionary would fail the test.
  EXPECT_EQ(problems(p.path, &status),
            std::vector<int16_t>{REVARO_PROBLEM_FORMAT2_HEADER});
  EXPECT_EQ(status, ZKW_E_FORMAT);
}

TEST(Dictionary, NoneWhereItCannotPay) {
  const TempDir dir;
  const std::string plain = dir.file("small.txt");
  const std::string path = dir.file("small.zkw");
  // Too little content to pay for a dictionary.
  ASSERT_TRUE(write_file(plain, log_text(20000)));
  // 20000 bytes fill not quite 5 blocks of 4096.
  ASSERT_EQ(pack(plain, path, 4096, true), ZKW_OK);
  EXPECT_EQ(dictionary_size(path), 0u);
  // Content of random bytes gains nothing.
  std::string noise(2 << 20, '\0');
  uint32_t x = 1;
  for (char& c : noise) {
    x = x * 1664525 + 1013904223;
    c = static_cast<char>(x >> 24);
  }
  ASSERT_TRUE(write_file(plain, noise));
  // The target still exists from the copy before; each copy puts a new file in its place, so the
  // size read next belongs to this content.
  ASSERT_EQ(pack(plain, path, 4096, true), ZKW_OK);
  EXPECT_EQ(dictionary_size(path), 0u);
  // The native codec takes none.
  REVARO_OPTIONS o;
  // The codec is left at its default, which is the native one. The dictionary flag is then no
  // error: the copy succeeds and stores none.
  revaro_options_init(&o);
  o.flags = REVARO_FLAG_FORMAT2 | REVARO_FLAG_DICTIONARY;
  o.file_block_size = 4096;
  ASSERT_TRUE(write_file(plain, log_text(2 << 20)));
  ASSERT_EQ(revaro_copy(plain.c_str(), path.c_str(), &o, nullptr), ZKW_OK);
  EXPECT_EQ(dictionary_size(path), 0u);
}

TEST(Dictionary, CompactionKeepsADictionaryAndAddsNone) {
  Packed p;
  const uint32_t before = dictionary_size(p.path);
  // Without a dictionary to begin with, an unchanged size after the compaction would prove
  // nothing.
  ASSERT_GT(before, 0u);
  ASSERT_EQ(revaro_compact(p.path.c_str(), 0, nullptr), ZKW_OK);
  ZKW_STATUS status = ZKW_OK;
  EXPECT_TRUE(content(p.path, &status) == p.data);
  EXPECT_EQ(status, ZKW_OK);
  // The same content trains no dictionary a hundredth better.
  EXPECT_EQ(dictionary_size(p.path), before);
  const std::string without = p.dir.file("none.zkw");
  ASSERT_EQ(pack(p.plain, without, 4096, false), ZKW_OK);
  // Compaction may replace a dictionary but does not bring one into a file that had none.
  ASSERT_EQ(revaro_compact(without.c_str(), 0, nullptr), ZKW_OK);
  EXPECT_EQ(dictionary_size(without), 0u);
}

TEST(Dictionary, ThePreparedDictionaryIsMadeOnceForAllHandles) {
  Packed p;
  std::string buffer(4096, '\0');
  size_t done = 0;
  // This thread's codec work areas, made before counting starts.
  ZKW_STATUS status = ZKW_OK;
  ASSERT_TRUE(content(p.path, &status) == p.data);
  int16_t first = -1;
  int16_t second = -1;
  const test::CountingMemory memory;
  ASSERT_EQ(revaro_open(&first, p.path.c_str(), nullptr), ZKW_OK);
  // The read makes the handle set up what it needs for unpacking, so the figure taken next covers
  // more than the open.
  ASSERT_EQ(revaro_read64(first, buffer.data(), buffer.size(), &done), ZKW_OK);
  const long one = memory.live_bytes();
  ASSERT_EQ(revaro_open(&second, p.path.c_str(), nullptr), ZKW_OK);
  ASSERT_EQ(revaro_read64(second, buffer.data(), buffer.size(), &done), ZKW_OK);
  // Both handles are still open here, so two - one is what the second handle added.
  const long two = memory.live_bytes();
  EXPECT_EQ(buffer, p.data.substr(0, 4096));
  ASSERT_EQ(ZKW_CLOSE(second), ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(first), ZKW_OK);
  // Say one is 300000 and two is 350000: the second handle cost 50000, so 250000 came with the
  // first alone. For a dictionary of 60000 bytes that must be at least 120000. Were it prepared
  // again for each handle, its bytes would be in both figures and cancel out.
  const long dictionary = header_of(read_file(p.path)).dictionary_length;
  // The first handle brought the dictionary's bytes and its prepared form
  // (which holds a copy of them); the second, its own buffers alone.
  EXPECT_GE(one - (two - one), 2 * dictionary);
  // The last close freed it.
  EXPECT_LT(memory.live_bytes(), dictionary);
}

}  // namespace
}  // namespace revaro
