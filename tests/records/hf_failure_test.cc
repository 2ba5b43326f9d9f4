// Device failures at every call, short transfers and damaged files: every
// operation ends with a result, never crashes or hangs, and leaks nothing.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "records/hf.h"
#include "records/store_model.h"
#include "support/mem_device.h"
#include "support/test_memory.h"

namespace revaro {
namespace {

using test::MemDevice;
using test::Op;

// Makes sure the store's handle table exists, so that counted memory sees
// only what the operations allocate.
void warm_up() {
  MemDevice dev;
  const int16_t h =
      hf_open("warm", MODE_CREATE_FILE, PERM_CREATE_FILE, MemDevice::ops(), 0);
  ASSERT_GE(h, 0);
  ASSERT_EQ(hf_close(h), 0);
}

// A run of every operation of the store; counts the results that signal a
// failure. Positions that could not be obtained are skipped.
int every_operation(const DEVICE_OPS* device) {
  int failures = 0;
  auto failed = [&failures](bool f) { failures += f ? 1 : 0; };
  const int16_t h = hf_open("s", MODE_CREATE_FILE, PERM_CREATE_FILE, device, 0);
  if (h < 0) return 1;
  uint32_t rec[6];
  const uint32_t lengths[6] = {100, 20, 300, 8, 50, 2500};
  for (int i = 0; i < 6; ++i) {
    rec[i] = hf_alloc(h, i == 4 ? 1 : 0, lengths[i]);
    failed(rec[i] == HF_FAILED);
  }
  std::vector<uint8_t> data(2500, 0x5A);
  if (rec[5] != HF_FAILED) {
    failed(hf_seek(h, rec[5], 0) != rec[5]);
    failed(hf_write(h, 2500, data.data()) != 2500);
  }
  for (int i : {0, 2, 1}) {
    if (rec[i] != HF_FAILED) failed(hf_free(h, rec[i]) == HF_FAILED);
  }
  if (rec[5] != HF_FAILED) {
    const uint32_t moved = hf_realloc(h, 0, rec[5], 3000);
    failed(moved == HF_FAILED);
    if (moved != HF_FAILED) failed(hf_zero(h, moved) != 0);
  }
  if (rec[3] != HF_FAILED) failed(hf_record_length(h, rec[3]) == HF_FAILED);
  failed(hf_alloc(h, 0, 60) == HF_FAILED);
  failed(hf_set_client_word(h, 77) == HF_FAILED);
  failed(hf_get_client_word(h) != 77);
  failed(hf_end(h) == HF_FAILED);
  failed(hf_free_total(h) == HF_FAILED);
  failed(hf_is_empty(h) != 0);
  failed(hf_check(h) != 0);
  failed(hf_flush(h) != 0);
  failed(hf_close(h) != 0);
  return failures;
}

TEST(RecordStoreFailures, EveryDeviceCallCanFail) {
  warm_up();
  long calls;
  {
    MemDevice dev;
    ASSERT_EQ(every_operation(MemDevice::ops(true)), 0);
    calls = static_cast<long>(dev.calls().size());
  }
  ASSERT_GT(calls, 100);
  for (long n = 1; n <= calls; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    MemDevice dev;
    test::CountingMemory memory;
    dev.fail_any_nth(n);
    EXPECT_GT(every_operation(MemDevice::ops(true)), 0);
    EXPECT_EQ(dev.open_handles(), 0);
    EXPECT_EQ(memory.live(), 0);
  }
}

TEST(RecordStoreFailures, ShortTransfersFail) {
  warm_up();
  long reads, writes;
  {
    MemDevice dev;
    ASSERT_EQ(every_operation(MemDevice::ops()), 0);
    reads = dev.count(Op::kRead);
    writes = dev.count(Op::kWrite);
  }
  for (Op op : {Op::kRead, Op::kWrite}) {
    for (long n = 1; n <= (op == Op::kRead ? reads : writes); ++n) {
      MemDevice dev;
      test::CountingMemory memory;
      dev.short_nth(op, n, 3);
      every_operation(MemDevice::ops());
      EXPECT_EQ(dev.open_handles(), 0);
      EXPECT_EQ(memory.live(), 0);
    }
  }
}

TEST(RecordStoreFailures, FailedAllocationMemoryLeavesTheStoreUsable) {
  warm_up();
  MemDevice dev;
  test::CountingMemory memory;
  memory.fail_from(1);
  EXPECT_EQ(every_operation(MemDevice::ops()), 1);  // only the open fails
  memory.fail_from(0);
  EXPECT_EQ(memory.live(), 0);
}

// Builds a consistent store with many free chunks and the records in use.
std::vector<uint8_t> sample_store(std::vector<uint32_t>* records) {
  MemDevice dev;
  const int16_t h =
      hf_open("s", MODE_CREATE_FILE, PERM_CREATE_FILE, MemDevice::ops(), 0);
  std::mt19937 rng(5);
  std::vector<uint32_t> all;
  for (int i = 0; i < 120; ++i) all.push_back(hf_alloc(h, 0, 1 + rng() % 90));
  for (size_t i = 0; i < all.size(); ++i) {
    if (i % 3 == 1) {
      hf_free(h, all[i]);
    } else {
      records->push_back(all[i]);
    }
  }
  EXPECT_EQ(hf_check(h), 0);
  hf_close(h);
  return dev.file("s");
}

// Calls one operation on a damaged store and checks that its device calls
// stay within a bound no walk of a consistent store comes near.
template <typename F>
void bounded(MemDevice& dev, F op) {
  dev.clear_calls();
  op();
  EXPECT_LT(dev.calls().size(), 20000u);
}

TEST(RecordStoreFailures, DamagedStoresFailWithoutCrashOrHang) {
  warm_up();
  std::vector<uint32_t> records;
  const std::vector<uint8_t> good = sample_store(&records);
  ASSERT_EQ(test::validate_store(good), "");
  const uint32_t end = test::store_word(good, 0) >> 2;
  std::mt19937 rng(99);
  int rejected = 0;
  for (int round = 0; round < 600; ++round) {
    MemDevice dev;
    test::CountingMemory memory;
    std::vector<uint8_t>& f = dev.file("s");
    f = good;
    // Damage a few words with values a store could hold, or noise.
    for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) {
      const uint32_t p = (rng() % (end / 4)) * 4;
      uint32_t v;
      switch (rng() % 5) {
        case 0:
          v = rng();
          break;
        case 1:
          v = 12 + rng() % end;  // a position
          break;
        case 2:
          v = (rng() % 200) << 2 | rng() % 4;  // a chunk header
          break;
        case 3:
          v = test::store_word(f, p) ^ 0x80000000u;  // a balance bit
          break;
        default:
          v = test::store_word(f, p) ^ (1u << (rng() % 32));
      }
      test::put_store_word(f, p, v);
    }
    const int16_t h = hf_open("s", MODE_OPEN_WRITE, 0, MemDevice::ops(), 0);
    ASSERT_GE(h, 0);
    bounded(dev, [&] { rejected += hf_check(h) != 0; });
    for (int i = 0; i < 4; ++i) {
      bounded(dev, [&] { hf_alloc(h, i & 1, 1 + rng() % 400); });
      const uint32_t r = records[rng() % records.size()];
      bounded(dev, [&] { hf_free(h, r); });
      bounded(dev, [&] { hf_realloc(h, 0, r, 1 + rng() % 100); });
      bounded(dev, [&] { hf_record_length(h, 12 + rng() % end); });
      bounded(dev, [&] { hf_free(h, 12 + rng() % end); });
    }
    bounded(dev, [&] { hf_check(h); });
    EXPECT_EQ(hf_close(h), 0);
    EXPECT_EQ(memory.live(), 0);
    if (HasFailure()) return;
  }
  EXPECT_GT(rejected, 100);  // most damage is seen by the check
}

}  // namespace
}  // namespace revaro
