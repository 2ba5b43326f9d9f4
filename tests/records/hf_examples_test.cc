// Exact words, file sizes and device positions of small allocation and
// release sequences in a new store.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "records/hf.h"
#include "records/store_model.h"
#include "support/mem_device.h"
#include "support/print_fields.h"

namespace revaro {
namespace {

using test::MemDevice;

// Each Example is a script of steps run in order on one new in-memory store, and each step builds
// on the chunks the earlier ones left. After a step the test compares the returned position, the
// device position, the file size and chosen words, then has both the model and the store's own
// check judge the whole store. Separate tests pin down the smallest chunk, the bytes of an empty
// store and how seek positions map to the file.
enum class Act { kAlloc, kAllocExact, kFree };

struct Step {
  Act act;
  uint32_t arg;            // length, or record position to free
  // An allocation gives the record's position, 4 past its chunk's header. A release gives the
  // position of the free chunk after merging, so releasing 40 can return 12.
  uint32_t result;         // expected result
  uint32_t record_length;  // expected record length after an alloc (0: skip)
  size_t file_size;
  // File offsets are store positions plus 4: the header of record 16 is at store position 12,
  // hence file offset 16.
  std::vector<std::pair<size_t, uint32_t>> words;  // file offset, word
};

struct Example {
  const char* name;
  std::vector<Step> steps;
};

// GoogleTest finds this overload by argument type and uses it in place of a raw byte dump.
void PrintTo(const Example& c, std::ostream* os) {
  test::print_fields(os, "name", c.name, "steps", c.steps.size());
}

// A header word is the chunk size times 4 plus two flag bits. A 100-byte record needs 104 bytes,
// so its header is 104 * 4 + 3 = 0x1A3. Bit 0 is set while the chunk is in use, and bit 1 of a
// used chunk is clear while the chunk before it is free. The word at offset 4 holds the store's
// end the same way, with bit 0 telling whether the last chunk is in use: 116 * 4 + 1 = 0x1D1.
// Offset 8 is the free total.
const std::vector<Example>& examples() {
  // Whether a chunk is split depends on the remainder. Taking 54 bytes from 104 leaves 50, which
  // becomes a free chunk at 12 + 54 = 66. Taking 24 from 30 leaves 6, less than the 16-byte
  // minimum, so the record gets all 26 usable bytes. Being local, the table is built on first
  // call, in time for the test registration that runs during static initialisation.
  static const std::vector<Example> table = {
      {"OneRecordOf100ThenReleased",
       {{Act::kAlloc, 100, 16, 100, 120,
         {{4, 0x1D1}, {8, 0}, {12, 0}, {16, 0x1A3}}},
        {Act::kFree, 16, 12, 0, 120,
         {{16, 0x1A2}, {20, 0}, {24, 0}, {116, 12}, {12, 12}, {8, 104},
          {4, 0x1D0}}}}},
      {"SplitFromTheLargestWhenTheBestFitWouldLeaveAChunk",
       {{Act::kAlloc, 100, 16, 100, 120, {{4, 0x1D1}}},
        {Act::kAlloc, 20, 120, 20, 144, {{4, 0x231}, {120, 0x63}}},
        {Act::kFree, 16, 12, 0, 144,
         {{16, 0x1A2}, {120, 0x61}, {4, 0x231}, {8, 104}, {12, 12}}},
        {Act::kAlloc, 50, 16, 50, 144,
         {{16, 0xDB}, {70, 0xC8}, {74, 0}, {78, 0}, {116, 66}, {8, 50},
          {12, 66}, {120, 0x61}, {4, 0x231}}}}},
      {"WithoutExactFitASlightlyLargerChunkIsTakenWhole",
       {{Act::kAlloc, 26, 16, 26, 46, {}},
        {Act::kAlloc, 20, 46, 20, 70, {{4, 0x109}}},
        {Act::kFree, 16, 12, 0, 70, {{8, 30}, {16, 0x7A}, {46, 0x61}}},
        {Act::kAlloc, 20, 16, 26, 70,
         {{8, 0}, {12, 0}, {16, 0x7B}, {46, 0x63}, {4, 0x109}}}}},
      {"WithExactFitTheStoreIsExtendedInstead",
       {{Act::kAlloc, 26, 16, 26, 46, {}},
        {Act::kAlloc, 20, 46, 20, 70, {}},
        {Act::kFree, 16, 12, 0, 70, {}},
        {Act::kAllocExact, 20, 70, 20, 94,
         {{4, 0x169}, {8, 30}, {12, 12}, {16, 0x7A}, {70, 0x63}}}}},
      {"ExactFitTakesAnExactlyFittingChunk",
       {{Act::kAlloc, 20, 16, 20, 40, {}},
        {Act::kAlloc, 20, 40, 20, 64, {}},
        {Act::kFree, 16, 12, 0, 64, {{8, 24}}},
        {Act::kAllocExact, 20, 16, 20, 64,
         {{8, 0}, {12, 0}, {16, 0x63}, {40, 0x63}}}}},
      {"ReleaseBetweenTwoFreeChunksMergesAllThree",
       {{Act::kAlloc, 20, 16, 20, 40, {}},
        {Act::kAlloc, 20, 40, 20, 64, {}},
        {Act::kAlloc, 20, 64, 20, 88, {}},
        {Act::kAlloc, 20, 88, 20, 112, {{4, 0x1B1}}},
        {Act::kFree, 16, 12, 0, 112, {{8, 24}}},
        {Act::kFree, 64, 60, 0, 112, {{8, 48}}},
        {Act::kFree, 40, 12, 0, 112,
         {{8, 72}, {12, 12}, {16, 0x122}, {84, 12}, {88, 0x61},
          {4, 0x1B1}}}}},
      {"ReleasingTheLastChunkAfterAFreeOneClearsLastInUse",
       {{Act::kAlloc, 20, 16, 20, 40, {}},
        {Act::kAlloc, 20, 40, 20, 64, {{4, 0xF1}}},
        {Act::kFree, 16, 12, 0, 64, {{4, 0xF1}}},
        {Act::kFree, 40, 12, 0, 64,
         {{4, 0xF0}, {8, 48}, {12, 12}, {16, 0xC2}, {60, 12}}}}},
      {"ExtensionMergesWithAFreeLastChunkAndSplitsIt",
       {{Act::kAlloc, 20, 16, 20, 40, {}},
        {Act::kAlloc, 20, 40, 20, 64, {}},
        {Act::kFree, 40, 36, 0, 64, {{4, 0xF0}, {8, 24}}},
        // need 104 > 24: the store grows by 104, merges into 128 at 36 and
        // the record is carved at 36, leaving 24 free at the end.
        {Act::kAlloc, 100, 40, 100, 168,
         {{4, 0x290}, {8, 24}, {12, 140}, {40, 0x1A3}, {144, 0x60},
          {164, 140}}}}},
  };
  return table;
}

class Examples : public testing::TestWithParam<Example> {};

TEST_P(Examples, WordsSizesAndPositionsAreExact) {
  MemDevice dev;
  const int16_t h =
      hf_open("store", MODE_CREATE_FILE, PERM_CREATE_FILE, MemDevice::ops(), 0);
  ASSERT_GE(h, 0);
  // This reference is taken once and shows the file as it stands after each step.
  const std::vector<uint8_t>& bytes = dev.file("store");
  int n = 0;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(++n));
    // Dropping the earlier calls makes the device position below the work of this step alone.
    dev.clear_calls();
    uint32_t got = 0;
    switch (step.act) {
      case Act::kAlloc:
        got = hf_alloc(h, 0, step.arg);
        break;
      case Act::kAllocExact:
        got = hf_alloc(h, 1, step.arg);
        break;
      case Act::kFree:
        got = hf_free(h, step.arg);
        break;
    }
    EXPECT_EQ(got, step.result);
    // Just past the free-total word.
    EXPECT_EQ(test::device_position(dev.calls()), 12);
    // The size is the store's end plus 4: an end of 116 gives 120 bytes.
    EXPECT_EQ(bytes.size(), step.file_size);
    for (const auto& [offset, word] : step.words)
      EXPECT_EQ(test::file_word(bytes, offset), word) << "offset " << offset;
    // Asked after the position check, since this query may itself move the device.
    if (step.record_length != 0) {
      EXPECT_EQ(hf_record_length(h, got), step.record_length);
    }
    // The model judges the raw bytes on its own, so a fault shared by the store's writing and its
    // own check would still show.
    EXPECT_EQ(test::validate_store(bytes), "");
    EXPECT_EQ(hf_check(h), 0);
  }
  EXPECT_EQ(hf_close(h), 0);
}

// The names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    RecordStore, Examples, testing::ValuesIn(examples()),
    [](const testing::TestParamInfo<Example>& info) {
      return std::string(info.param.name);
    });

// A chunk is at least 16 bytes because a released one holds a header, two more words and its own
// position in its last word. Lengths 1 to 12 therefore all give 12 usable bytes, an end of 12 + 16
// = 28 and a file of 32 bytes.
TEST(RecordStoreExamples, ShortRecordsTakeAMinimumChunk) {
  MemDevice dev;
  for (uint32_t length = 1; length <= 12; ++length) {
    const std::string path = "s" + std::to_string(length);
    const int16_t h = hf_open(path.c_str(), MODE_CREATE_FILE, PERM_CREATE_FILE,
                              MemDevice::ops(), 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(hf_alloc(h, 0, length), 16u);
    EXPECT_EQ(hf_record_length(h, 16), 12u);
    EXPECT_EQ(hf_end(h), 28u);
    EXPECT_EQ(dev.file(path).size(), 32u);
    EXPECT_EQ(hf_close(h), 0);
  }
}

TEST(RecordStoreExamples, NewStoreIsSixteenBytes) {
  MemDevice dev;
  const int16_t h =
      hf_open("store", MODE_CREATE_FILE, PERM_CREATE_FILE, MemDevice::ops(), 0);
  ASSERT_GE(h, 0);
  // Words are stored low byte first. 0x31 is 12 * 4 + 1: an empty store ends at position 12, and
  // the last-in-use bit is set although there is no chunk yet.
  const std::vector<uint8_t> expected = {0, 0, 0, 0, 0x31, 0, 0, 0,
                                         0, 0, 0, 0, 0,    0, 0, 0};
  EXPECT_EQ(dev.file("store"), expected);
  EXPECT_EQ(hf_is_empty(h), 1);
  EXPECT_EQ(hf_end(h), 12u);
  EXPECT_EQ(hf_free_total(h), 0u);
  EXPECT_EQ(hf_get_client_word(h), 0u);
  EXPECT_EQ(hf_close(h), 0);
}

TEST(RecordStoreExamples, SeekNamesStorePositions) {
  MemDevice dev;
  const int16_t h =
      hf_open("store", MODE_CREATE_FILE, PERM_CREATE_FILE, MemDevice::ops(), 0);
  ASSERT_GE(h, 0);
  ASSERT_EQ(hf_alloc(h, 0, 100), 16u);
  dev.clear_calls();
  EXPECT_EQ(hf_seek(h, 16, 0), 16u);
  // Position 16 in the store is byte 20 of the file, while hf_seek itself answers in store
  // positions.
  EXPECT_EQ(test::device_position(dev.calls()), 20);
  EXPECT_EQ(hf_close(h), 0);
}

}  // namespace
}  // namespace revaro
