// The classifier's answers, and that no failing call or allocation while
// looking ever turns into another answer.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/classify.h"
#include "api/entry_support.h"
#include "records/hf.h"
#include "revaro/revaro.h"
#include "support/mem_device.h"
#include "support/temp_dir.h"
#include "support/test_memory.h"

namespace revaro {

// Answers print by name in failure messages.
void PrintTo(FILE_CLASS answer, std::ostream* out) {
  static const char* const names[] = {"MISSING", "PLAIN", "COMPRESSED",
                                      "DAMAGED", "UNEXAMINED"};
  *out << names[static_cast<int>(answer)];
}

namespace {

using test::MemDevice;
using test::Op;
using test::read_file;
using test::sample_bytes;
using test::TempDir;
using test::write_file;

// The file offset of the header record of a compressed file.
size_t header_offset(const std::string& bytes) {
  uint32_t record = 0;
  std::memcpy(&record, bytes.data(), 4);
  return record + 4;
}

// Files of every class, made once per test in a fresh directory.
struct Sample {
  std::string name;
  std::string bytes;  // empty for what is not a regular file
  FILE_CLASS answer;
  int16_t version;
  int32_t logical;
};

class Classify : public testing::Test {
 protected:
  void SetUp() override {
    const std::string content = sample_bytes(2500, 3);
    test::make_file(dir.file("made"), content, ZKW_COMPRESSED);
    const std::string packed = read_file(dir.file("made"));
    const size_t header = header_offset(packed);
    const int32_t length = static_cast<int32_t>(content.size());

    std::string other = packed;
    other[header + 5] = '2';  // "ZKW0120": not this library's magic
    std::string later = packed;
    later[header + 7] = '5';  // "ZKW01105": a later format of this magic
    std::string damaged = packed;
    damaged[header + 12] = 0;  // block size 0
    damaged[header + 13] = 0;

    const std::string bare = dir.file("bare");
    const int16_t s =
        hf_open(bare.c_str(), MODE_CREATE_FILE, PERM_CREATE_FILE, nullptr, 0);
    ASSERT_GE(s, 0);
    hf_close(s);

    samples = {
        {"compressed", packed, FILE_CLASS::COMPRESSED, 110, length},
        {"later", later, FILE_CLASS::COMPRESSED, 1105, length},
        {"damaged", damaged, FILE_CLASS::DAMAGED, 0,
         static_cast<int32_t>(damaged.size())},
        {"other", other, FILE_CLASS::PLAIN, 0,
         static_cast<int32_t>(other.size())},
        {"text", content, FILE_CLASS::PLAIN, 0, length},
        {"short", "ab", FILE_CLASS::PLAIN, 0, 2},
        {"empty", "", FILE_CLASS::PLAIN, 0, 0},
        // A store left without a header record: an empty compressed file.
        {"bare", read_file(bare), FILE_CLASS::COMPRESSED, 110, 0},
    };
    for (const Sample& s : samples) ASSERT_TRUE(write_file(path(s), s.bytes));
  }

  std::string path(const Sample& s) const { return dir.file(s.name); }

  TempDir dir;
  std::vector<Sample> samples;
};

TEST_F(Classify, AnswersAndLengthsOfRealFiles) {
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.name);
    const CLASSIFICATION c = classify_file(path(s).c_str(), &PLAIN_DEVICE);
    EXPECT_EQ(c.answer, s.answer);
    if (s.answer == FILE_CLASS::COMPRESSED) {
      EXPECT_EQ(c.version, s.version);
    }
    EXPECT_EQ(c.logical, s.logical);
    EXPECT_EQ(c.physical, static_cast<int32_t>(s.bytes.size()));
    EXPECT_EQ(read_file(path(s)), s.bytes);
  }
  // A FIFO without a writer is answered at once, as a directory is.
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& p : {fifo, dir.path(), dir.file("none")}) {
    EXPECT_EQ(classify_file(p.c_str(), &PLAIN_DEVICE).answer,
              FILE_CLASS::MISSING)
        << p;
  }
}

// The status a failure of one device slot gives.
int16_t status_of(Op op) {
  switch (op) {
    case Op::kOpen:
      return ZKW_E_OPEN;
    case Op::kSeek:
    case Op::kTell:
      return ZKW_E_SEEK;
    case Op::kRead:
      return ZKW_E_READ;
    default:
      return ZKW_E_OTHER;
  }
}

// Every device call of each classification fails in turn, and every read
// in turn stops one byte short: the answer is the true one, or "could not
// examine" with the failed call's status, never another.
TEST_F(Classify, EveryFailingDeviceCallIsNeverAnotherAnswer) {
  for (const Sample& s : samples) {
    for (const bool short_reads : {false, true}) {
      long examined = 0;
      for (long n = 1;; ++n) {
        SCOPED_TRACE(s.name + (short_reads ? " short read " : " call ") +
                     std::to_string(n));
        ASSERT_LT(n, 500);
        MemDevice dev;
        dev.file(s.name).assign(s.bytes.begin(), s.bytes.end());
        if (short_reads) {
          dev.short_nth(Op::kRead, n, 1);
        } else {
          dev.fail_any_nth(n);
        }
        const CLASSIFICATION c = classify_file(s.name.c_str(), MemDevice::ops());
        EXPECT_EQ(dev.open_handles(), 0);
        EXPECT_EQ(dev.count(Op::kWrite), 0);
        EXPECT_EQ(std::string(dev.file(s.name).begin(), dev.file(s.name).end()),
                  s.bytes);
        const long reads = dev.count(Op::kRead);
        const long calls = static_cast<long>(dev.calls().size());
        if (short_reads ? reads < n : calls < n) break;  // nothing failed
        const Op failed = short_reads ? Op::kRead : dev.calls()[n - 1].op;
        if (c.answer == FILE_CLASS::UNEXAMINED) {
          ++examined;
          EXPECT_EQ(c.status, status_of(failed));
        } else if (!short_reads && n == 1) {
          EXPECT_EQ(c.answer, FILE_CLASS::MISSING);
        } else {
          // A close after the last read, or a read cut at the file's end.
          EXPECT_EQ(c.answer, s.answer);
          if (!short_reads) {
            EXPECT_TRUE(failed == Op::kClose);
          }
        }
      }
      if (!short_reads) {
        EXPECT_GT(examined, 0);
      }
    }
  }
}

// Every allocation of each classification fails in turn: the true answer
// or "could not examine" for want of memory, nothing left allocated.
TEST_F(Classify, EveryFailingAllocationIsNeverAnotherAnswer) {
  for (const Sample& s : samples) {
    classify_file(path(s).c_str(), &PLAIN_DEVICE);  // slot arrays made
    for (long n = 1;; ++n) {
      SCOPED_TRACE(s.name + " allocation " + std::to_string(n));
      ASSERT_LT(n, 200);
      test::CountingMemory memory;
      memory.fail_nth(n);
      const CLASSIFICATION c = classify_file(path(s).c_str(), &PLAIN_DEVICE);
      EXPECT_EQ(memory.live(), 0);
      if (memory.calls() < n) {
        EXPECT_EQ(c.answer, s.answer);
        break;
      }
      EXPECT_EQ(c.answer, FILE_CLASS::UNEXAMINED);
      EXPECT_EQ(c.status, ZKW_E_MEMORY);
    }
    EXPECT_EQ(read_file(path(s)), s.bytes);
  }
}

}  // namespace
}  // namespace revaro
