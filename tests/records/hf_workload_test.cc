// Randomized allocation, release and moves, checked after every step by
// hf_check, by the independent validator and by reading back every record;
// the store is closed and reopened between steps now and then.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "records/hf.h"
#include "records/store_model.h"
#include "support/mem_device.h"
#include "support/temp_dir.h"

namespace revaro {
namespace {

using test::MemDevice;

// Runs random allocations, releases and moves against a store while a map of live records predicts
// what it must contain. Backing hides whether the file is in memory or on disk; Workload opens the
// store on it, then alternates one random operation with a full verification, reopening now and
// then. A record's content is not kept but recomputed from its seed and length. The generator is
// seeded by the test, so a failing step can be repeated.
struct Live {
  uint32_t length;  // bytes asked for and written
  uint8_t seed;
};

// The i >> 8 term stops the content from repeating every 256 bytes: byte 256 is one more than byte
// 0, so a block copied from the wrong offset shows up.
uint8_t byte_at(uint8_t seed, size_t i) {
  return static_cast<uint8_t>(seed * 31 + i * 13 + (i >> 8));
}

// Where the store's file lives and how to see its bytes.
struct Backing {
  virtual ~Backing() = default;
  virtual const DEVICE_OPS* device() = 0;
  virtual std::string path() = 0;
  virtual std::vector<uint8_t> bytes() = 0;
};

struct MemBacking : Backing {
  MemDevice dev;
  const DEVICE_OPS* device() override { return MemDevice::ops(); }
  std::string path() override { return "store"; }
  std::vector<uint8_t> bytes() override {
    dev.clear_calls();  // keep the call log small
    return dev.file("store");
  }
};

struct PlainBacking : Backing {
  test::TempDir dir;
  // Null selects the plain device.
  const DEVICE_OPS* device() override { return nullptr; }
  std::string path() override { return dir.file("store"); }
  // Reads the file by path while the store has it open, so a write held back in a buffer would
  // show up as a mismatch.
  std::vector<uint8_t> bytes() override {
    const std::string s = test::read_file(path());
    return std::vector<uint8_t>(s.begin(), s.end());
  }
};

class Workload {
 public:
  // The backing is not owned and must outlive the workload.
  Workload(Backing* backing, uint32_t seed) : b_(backing), rng_(seed) {}

  void run(int steps) {
    open();
    for (int step = 0; step < steps; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      act();
      verify();
      // A failed ASSERT returns just from act or verify, so the loop has to stop itself.
      if (testing::Test::HasFatalFailure()) return;
      if (rng_() % 50 == 0) reopen();
    }
    EXPECT_EQ(hf_close(h_), 0);
  }

 private:
  void open() {
    // Creates the file when it is absent but, without MODE_TRUNCATE, keeps its content, so reopen
    // can share this call.
    h_ = hf_open(b_->path().c_str(), MODE_CREATE_FILE & ~MODE_TRUNCATE,
                 PERM_CREATE_FILE, b_->device(), 0);
    ASSERT_GE(h_, 0);
  }

  void reopen() {
    const std::vector<uint8_t> before = b_->bytes();
    ASSERT_EQ(hf_close(h_), 0);
    open();
    ASSERT_EQ(b_->bytes(), before);
  }

  // Half the lengths range up to 3000, the rest stay small. Zero never occurs, as hf_alloc refuses
  // it, and 3000 fits the 16-bit transfer counts.
  uint32_t length() {
    switch (rng_() % 4) {
      case 0:
        return 1 + rng_() % 16;
      case 1:
        return 1 + rng_() % 200;
      default:
        return 1 + rng_() % 3000;
    }
  }

  void write(uint32_t record, const Live& live) {
    std::vector<uint8_t> data(live.length);
    for (size_t i = 0; i < data.size(); ++i) data[i] = byte_at(live.seed, i);
    ASSERT_EQ(hf_seek(h_, record, 0), record);
    ASSERT_EQ(hf_write(h_, static_cast<uint16_t>(data.size()), data.data()),
              data.size());
  }

  // Needs a live record, since the modulo would divide by zero; act allocates whenever the map is
  // empty.
  uint32_t pick() {
    auto it = live_.begin();
    std::advance(it, rng_() % live_.size());
    return it->first;
  }

  void act() {
    const uint32_t r = rng_() % 100;
    const int16_t exact = rng_() % 4 == 0 ? 1 : 0;
    if (live_.empty() || r < 45) {
      // Braced initializers are evaluated left to right, so the length is drawn before the seed on
      // every compiler.
      const Live live{length(), static_cast<uint8_t>(rng_())};
      const uint32_t record = hf_alloc(h_, exact, live.length);
      ASSERT_NE(record, HF_FAILED);
      ASSERT_EQ(live_.count(record), 0u);
      ASSERT_GE(hf_record_length(h_, record), live.length);
      live_[record] = live;
      write(record, live);
    } else if (r < 80) {
      const uint32_t record = pick();
      ASSERT_NE(hf_free(h_, record), HF_FAILED);
      live_.erase(record);
    } else {
      const uint32_t record = pick();
      const Live old = live_[record];
      const Live next{length(), static_cast<uint8_t>(rng_())};
      const uint32_t moved = hf_realloc(h_, exact, record, next.length);
      ASSERT_NE(moved, HF_FAILED);
      // Removed before the new entry is added, so the map would stay right even if the position
      // were the same.
      live_.erase(record);
      // What fitted was carried over.
      const uint32_t kept = old.length < next.length ? old.length : next.length;
      std::vector<uint8_t> data(kept);
      ASSERT_EQ(hf_seek(h_, moved, 0), moved);
      ASSERT_EQ(hf_read(h_, static_cast<uint16_t>(kept), data.data()), kept);
      for (uint32_t i = 0; i < kept; ++i)
        ASSERT_EQ(data[i], byte_at(old.seed, i)) << "byte " << i;
      live_[moved] = next;
      write(moved, next);
    }
  }

  void verify() {
    ASSERT_EQ(hf_check(h_), 0);
    const std::vector<uint8_t> bytes = b_->bytes();
    ASSERT_EQ(test::validate_store(bytes), "");
    uint64_t used = 0;
    for (const auto& [record, live] : live_) {
      // The chunk's header word: bit 0 marks it in use, and the size above the two low bits
      // includes the header itself.
      const uint32_t header = test::store_word(bytes, record - 4);
      ASSERT_EQ(header & 1, 1u) << "record " << record;
      used += header >> 2;
      for (uint32_t i = 0; i < live.length; ++i)
        ASSERT_EQ(bytes[record + 4 + i], byte_at(live.seed, i))
            << "record " << record << " byte " << i;
    }
    // The live records are exactly the chunks in use.
    ASSERT_EQ(used + hf_free_total(h_) + 12, hf_end(h_));
    ASSERT_EQ(hf_is_empty(h_), live_.empty() ? 1 : 0);
  }

  Backing* b_;
  std::mt19937 rng_;
  int16_t h_ = -1;
  std::map<uint32_t, Live> live_;
};

TEST(RecordStoreWorkload, RandomOperationsKeepEveryInvariant) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // A new device per seed, so "store" does not exist yet and each run starts empty.
    MemBacking backing;
    Workload(&backing, seed).run(1500);
    if (HasFatalFailure()) return;
  }
}

TEST(RecordStoreWorkload, OverThePlainDevice) {
  PlainBacking backing;
  Workload(&backing, 11).run(400);
}

}  // namespace
}  // namespace revaro
