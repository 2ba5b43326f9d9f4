// revaro_probe: what it says of sound, plain, cut-short and damaged files,
// that it leaves every file as it was, and that the classification of
// ZKW_EXISTS stays as it is.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/entry_support.h"
#include "revaro/revaro.h"
#include "support/temp_dir.h"
#include "support/test_memory.h"

namespace revaro {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Text that compresses, in lines as a log has them.
std::string sample_text(size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i)
    text += "line " + std::to_string(i) + " of the sample, " + std::to_string(i * 7) + "\n";
  text.resize(bytes);
  return text;
}

// A compressed file as the tool makes one: a copy with block checksums.
std::string packed_bytes(const TempDir& dir, const std::string& content,
                         int32_t block_size) {
  const std::string plain = dir.file("source");
  const std::string packed = dir.file("packed");
  EXPECT_TRUE(write_file(plain, content));
  REVARO_OPTIONS options;
  revaro_options_init(&options);
  options.flags = ZKW_FLAG_CHECKSUMS;
  options.file_block_size = block_size;
  EXPECT_EQ(revaro_copy(plain.c_str(), packed.c_str(), &options, nullptr), ZKW_OK);
  return read_file(packed);
}

// The file offset of the header record: the client word plus 4.
int32_t header_offset(const std::string& bytes) {
  uint32_t record = 0;
  std::memcpy(&record, bytes.data(), 4);
  return static_cast<int32_t>(record + 4);
}

// 1 when ZKW_OPEN opens the file (as plain, for these files), 0 when it
// refuses it.
int32_t opens(const std::string& path) {
  int16_t handle = -1;
  if (ZKW_OPEN(&handle, path.c_str(), 0, ZKW_COMPRESSED, 8, 512) != ZKW_OK) return 0;
  ZKW_CLOSE(handle);
  return 1;
}

REVARO_PROBE probe_of(const std::string& path) {
  REVARO_PROBE probe = {-7, -7, -7, -7, -7};
  EXPECT_EQ(revaro_probe(path.c_str(), &probe), ZKW_OK) << path;
  return probe;
}

TEST(Probe, TellsSoundCompressedAndPlainFiles) {
  TempDir dir;
  const std::string packed = packed_bytes(dir, sample_text(200000), 4096);
  const struct {
    const char* name;
    std::string bytes;
    int16_t kind;
  } cases[] = {
      {"compressed", packed, REVARO_PROBE_COMPRESSED},
      {"empty", "", REVARO_PROBE_PLAIN},
      {"one byte", "x", REVARO_PROBE_PLAIN},
      {"text", sample_text(100000), REVARO_PROBE_PLAIN},
      {"digits", std::string(100000, '7').replace(0, 20, "12345678901234567890"),
       REVARO_PROBE_PLAIN},
      {"zeros", std::string(70000, '\0'), REVARO_PROBE_PLAIN},
      // A compressed file behind other bytes: its positions do not fit.
      {"appended", std::string(100, 'p') + packed, REVARO_PROBE_PLAIN},
      // Shorter than the store header: nothing to go by.
      {"cut at 10", packed.substr(0, 10), REVARO_PROBE_PLAIN},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file("case");
    ASSERT_TRUE(write_file(path, c.bytes));
    const REVARO_PROBE probe = probe_of(path);
    EXPECT_EQ(probe.kind, c.kind) << c.name;
    EXPECT_EQ(probe.cause, REVARO_CAUSE_NONE) << c.name;
    EXPECT_EQ(probe.expected, -1) << c.name;
    EXPECT_EQ(probe.header, -1) << c.name;
    EXPECT_EQ(probe.opens_as_plain, c.kind == REVARO_PROBE_PLAIN ? 1 : 0) << c.name;
  }
}

TEST(Probe, RandomBytesAreNeverTakenForDamage) {
  TempDir dir;
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    std::string bytes(static_cast<size_t>(random() % 5000), '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    const std::string path = dir.file("random");
    ASSERT_TRUE(write_file(path, bytes));
    EXPECT_EQ(probe_of(path).kind, REVARO_PROBE_PLAIN) << round;
  }
}

TEST(Probe, FileCutShortIsTruncatedWhereverTheCutFalls) {
  TempDir dir;
  const std::string packed = packed_bytes(dir, sample_text(300000), 4096);
  const int32_t header = header_offset(packed);
  const int32_t size = static_cast<int32_t>(packed.size());
  // The store header alone, within the first block, within the blocks,
  // just before and inside the header record, inside the map.
  // and every cut from just before the header record to the end, which
  // crosses the ends of the last records.
  std::vector<int32_t> cuts = {20, 21, 40, 1000, size / 3};
  for (int32_t cut = header - 40; cut < size; ++cut) cuts.push_back(cut);
  for (const int32_t cut : cuts) {
    const std::string path = dir.file("cut");
    ASSERT_TRUE(write_file(path, packed.substr(0, static_cast<size_t>(cut))));
    const REVARO_PROBE probe = probe_of(path);
    EXPECT_EQ(probe.kind, REVARO_PROBE_DAMAGED) << cut;
    EXPECT_EQ(probe.cause, REVARO_CAUSE_TRUNCATED) << cut;
    EXPECT_GT(probe.expected, cut) << cut;
    EXPECT_LE(probe.expected, size) << cut;
    // The map cut short: the header is read and carries the magic, so the
    // library refuses the file rather than reading it as plain.
    EXPECT_EQ(probe.opens_as_plain, cut < header + 16 ? 1 : 0) << cut;
    EXPECT_EQ(probe.opens_as_plain, opens(path)) << cut;
    // The classification stays as designed: plain, or damaged once the
    // header is read, never compressed.
    int16_t kind = -7;
    ASSERT_EQ(ZKW_EXISTS(path.c_str(), &kind, nullptr, nullptr), ZKW_OK);
    EXPECT_EQ(kind, ZKW_KIND_PLAIN) << cut;
  }
}

TEST(Probe, DamagedFirstBytesPointAtTheHeaderFurtherIn) {
  TempDir dir;
  for (const int32_t block_size : {512, 16384}) {
    const std::string packed = packed_bytes(dir, sample_text(150000), block_size);
    const int32_t header = header_offset(packed);
    const struct {
      size_t at, count;
      char with;
    } damages[] = {{0, 4, '\0'},  {0, 2, '\xff'}, {0, 16, '\0'},  {4, 4, '\xff'},
                   {0, 512, '\0'}, {0, 4096, 'x'}, {1, 3, '\x7f'}};
    for (const auto& d : damages) {
      std::string bytes = packed;
      bytes.replace(d.at, d.count, d.count, d.with);
      const std::string path = dir.file("damaged");
      ASSERT_TRUE(write_file(path, bytes));
      const REVARO_PROBE probe = probe_of(path);
      EXPECT_EQ(probe.kind, REVARO_PROBE_DAMAGED) << block_size << " " << d.at << "+" << d.count;
      EXPECT_EQ(probe.cause, REVARO_CAUSE_DAMAGED_START) << block_size << " " << d.at;
      EXPECT_EQ(probe.header, header) << block_size << " " << d.at;
      EXPECT_EQ(probe.opens_as_plain, opens(path)) << block_size << " " << d.at;
    }
  }
}

TEST(Probe, HeaderWithTheMagicThatDoesNotOpenIsDamaged) {
  TempDir dir;
  std::string bytes = packed_bytes(dir, sample_text(100000), 4096);
  // A length beyond what the blocks hold.
  const size_t length_at = static_cast<size_t>(header_offset(bytes)) + 8;
  bytes[length_at + 3] = 0x40;
  const std::string path = dir.file("damaged");
  ASSERT_TRUE(write_file(path, bytes));
  const REVARO_PROBE probe = probe_of(path);
  EXPECT_EQ(probe.kind, REVARO_PROBE_DAMAGED);
  EXPECT_EQ(probe.cause, REVARO_CAUSE_DAMAGED);
  EXPECT_EQ(probe.opens_as_plain, 0);
  EXPECT_EQ(opens(path), 0);
}

TEST(Probe, LeavesTheFileAsItWas) {
  TempDir dir;
  const std::string packed = packed_bytes(dir, sample_text(100000), 4096);
  const std::string path = dir.file("cut");
  const std::string cut = packed.substr(0, 5000);
  ASSERT_TRUE(write_file(path, cut));
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  struct stat before, after;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  EXPECT_EQ(probe_of(path).cause, REVARO_CAUSE_TRUNCATED);
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(read_file(path), cut);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_size, before.st_size);
}

TEST(Probe, RefusesWhatItCannotLookAt) {
  TempDir dir;
  REVARO_PROBE probe = {-7, -7, -7, -7, -7};
  EXPECT_EQ(revaro_probe(nullptr, &probe), ZKW_E_PARAM);
  EXPECT_EQ(revaro_probe("", &probe), ZKW_E_PARAM);
  EXPECT_EQ(revaro_probe(dir.file("x").c_str(), nullptr), ZKW_E_PARAM);
  EXPECT_EQ(revaro_probe(dir.file("missing").c_str(), &probe), ZKW_E_OPEN);
  EXPECT_EQ(revaro_probe(dir.path().c_str(), &probe), ZKW_E_OPEN);
  EXPECT_EQ(probe.kind, -7);
}

// Each allocation failing in turn: the probe says so (ZKW_E_MEMORY) or
// answers as it does with memory, and keeps nothing.
TEST(Probe, FailedAllocationsAreReportedNeverAnswered) {
  TempDir dir;
  const std::string packed = packed_bytes(dir, sample_text(100000), 4096);
  std::string damaged = packed;
  damaged.replace(0, 16, 16, '\0');
  const std::string files[] = {packed, packed.substr(0, 30000), damaged,
                               sample_text(50000)};
  for (const std::string& bytes : files) {
    const std::string path = dir.file("walked");
    ASSERT_TRUE(write_file(path, bytes));
    const REVARO_PROBE whole = probe_of(path);
    long failed = 0;
    for (long n = 1;; ++n) {
      test::CountingMemory memory;
      memory.fail_nth(n);
      REVARO_PROBE probe = {-7, -7, -7, -7, -7};
      const ZKW_STATUS status = revaro_probe(path.c_str(), &probe);
      const long calls = memory.calls();
      EXPECT_EQ(memory.live(), 0) << n;
      if (status == ZKW_OK) {
        EXPECT_EQ(probe.kind, whole.kind) << n;
        EXPECT_EQ(probe.cause, whole.cause) << n;
      } else {
        EXPECT_EQ(status, ZKW_E_MEMORY) << n;
        EXPECT_EQ(probe.kind, -7) << n;
        ++failed;
      }
      if (calls < n) break;
    }
    // The classification's allocations and the looks' own buffers.
    EXPECT_GE(failed, bytes == packed ? 3 : 1);
  }
}

// Damage anywhere, of any kind, gives an answer, never a crash or a hang.
TEST(Probe, AnyDamageGetsAnAnswer) {
  TempDir dir;
  const std::string packed = packed_bytes(dir, sample_text(20000), 512);
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    std::string bytes = packed;
    const int changes = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < changes; ++i)
      bytes[random() % bytes.size()] = static_cast<char>(random());
    if (round % 3 == 0) bytes.resize(random() % bytes.size());
    const std::string path = dir.file("fuzzed");
    ASSERT_TRUE(write_file(path, bytes));
    const REVARO_PROBE probe = probe_of(path);
    EXPECT_GE(probe.kind, REVARO_PROBE_PLAIN);
    EXPECT_LE(probe.kind, REVARO_PROBE_DAMAGED);
  }
}

}  // namespace
}  // namespace revaro
