/*
 * Tests a growing table of record pointers whose index serves as a handle. Taking a slot reuses
 * the lowest free one and lengthens the array only if there is none; releasing a slot frees its
 * record but leaves the array as it is. The table pointer is passed by address, because the first
 * acquisition creates the array and later ones may replace it.
 */
#include "base/slots.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/memory.h"
#include "support/test_memory.h"

namespace revaro {
namespace {

class Slots : public testing::Test {
 protected:
  void TearDown() override {
    for (int16_t i = 0; i < slot_count(table_); ++i)
      slot_release(table_, i, mem_free);
    if (table_ != nullptr) mem_free(table_);
  }
  int16_t take() { return slot_acquire(&table_, SLOT_ANY, 24, mem_alloc, mem_free); }
  SLOT_TABLE table_ = nullptr;
};

TEST_F(Slots, FirstAcquisitionMakesOneSlotAndTheEndMarker) {
  EXPECT_EQ(take(), 0);
  EXPECT_EQ(slot_count(table_), 1);
  // The element after the last slot points to the table itself, which no record can do, so it
  // marks the end.
  EXPECT_EQ(table_[1], static_cast<void*>(table_));
}

TEST_F(Slots, LowestFreeSlotIsReusedWithoutGrowth) {
  EXPECT_EQ(take(), 0);
  EXPECT_EQ(take(), 1);
  EXPECT_EQ(take(), 2);
  slot_release(table_, 1, mem_free);
  EXPECT_EQ(slot_record(table_, 1), nullptr);
  SLOT_TABLE before = table_;
  EXPECT_EQ(take(), 1);
  EXPECT_EQ(table_, before);
  EXPECT_EQ(slot_count(table_), 3);
  EXPECT_EQ(take(), 3);
  EXPECT_EQ(slot_count(table_), 4);
}

TEST_F(Slots, FailedRecordAllocationLeavesTheSlotFree) {
  test::CountingMemory memory;
  EXPECT_EQ(take(), 0);
  memory.fail_nth(2);  // the array grows, the record fails
  EXPECT_EQ(take(), -1);
  // The grown array is kept with its new slot empty, so the next acquisition takes slot 1 without
  // growing.
  EXPECT_EQ(slot_count(table_), 2);
  EXPECT_EQ(slot_record(table_, 1), nullptr);
  EXPECT_EQ(take(), 1);
  EXPECT_EQ(slot_count(table_), 2);
}

TEST_F(Slots, FailedGrowthKeepsTheOldArray) {
  test::CountingMemory memory;
  EXPECT_EQ(take(), 0);
  SLOT_TABLE before = table_;
  memory.fail_nth(1);
  EXPECT_EQ(take(), -1);
  EXPECT_EQ(table_, before);
  EXPECT_EQ(slot_count(table_), 1);
}

TEST_F(Slots, FullTableFailsWithoutAllocating) {
  test::CountingMemory memory;
  int16_t last = -1;
  // The loop ends at the first failure. The last + 1 slots and the end marker take last + 2
  // pointers, and one more must not fit: with 8-byte pointers last has to reach 8189, as 8191 * 8
  // = 65528 fits and 8192 * 8 = 65536 does not.
  for (;;) {
    const int16_t s = take();
    if (s < 0) break;
    ASSERT_EQ(s, last + 1);
    last = s;
  }
  // One allocation of at most 65535 bytes holds the array.
  EXPECT_EQ((last + 3) * sizeof(void*) > 0xFFFF, true);
  EXPECT_LT(last, SLOT_LIMIT);
  const long calls = memory.calls();
  EXPECT_EQ(take(), -1);
  EXPECT_EQ(memory.calls(), calls);
}

TEST_F(Slots, RecordsOutsideTheTableAreNotOpen) {
  EXPECT_EQ(slot_record(table_, 0), nullptr);
  take();
  EXPECT_NE(slot_record(table_, 0), nullptr);
  EXPECT_EQ(slot_record(table_, -1), nullptr);
  EXPECT_EQ(slot_record(table_, 1), nullptr);
  EXPECT_EQ(slot_record(table_, 20000), nullptr);
}

}  // namespace
}  // namespace revaro
