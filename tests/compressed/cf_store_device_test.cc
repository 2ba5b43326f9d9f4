// The compressed layer over devices that offer more or less than the
// pager: what it asks of each through the device table, and the same file
// whatever it stands on.
#include <gtest/gtest.h>

#include <string>

#include "compressed/cf_ahead.h"
#include "compressed/cf_open.h"
#include "compressed/cf_store_device.h"
#include "compressed/cf_fixture.h"

namespace revaro::test {
namespace {

// What the layer asked of the recording device below.
struct Asked {
  int begins = 0;
  int ends = 0;
  int rollbacks = 0;
  int64_t gap_limit = -1;
};
Asked g_asked;

int16_t record_begin(int16_t) {
  ++g_asked.begins;
  return 0;
}
// A savepoint it cannot put back: a rollback asked of it fails.
int16_t record_end(int16_t, bool rollback) {
  ++g_asked.ends;
  if (!rollback) return 0;
  ++g_asked.rollbacks;
  return -1;
}
void record_gap_limit(int16_t, int64_t bytes) { g_asked.gap_limit = bytes; }

// The plain device with savepoints and a gap limit that only record.
DEVICE_OPS recording_device() {
  DEVICE_OPS ops = PLAIN_DEVICE;
  ops.savepoint_begin = record_begin;
  ops.savepoint_end = record_end;
  ops.set_gap_limit = record_gap_limit;
  return ops;
}

class CfStoreDeviceTest : public CfTest {
 protected:
  void TearDown() override {
    cf_set_compacting(false);
    CfTest::TearDown();
  }

  // Writes the same rewrites into a new file at name over device (the
  // layer's own store device when null), with space given back at each
  // commit; the file's bytes after the close, empty after a failure.
  std::string workload(const std::string& name, const DEVICE_OPS* device) {
    const std::string path = dir_.file(name);
    cf_set_compacting(true);
    bool carried_magic = false;
    const int16_t h =
        device == nullptr
            ? create(path)
            : cf_open_file(path.c_str(), MODE_CREATE_FILE, PERM_CREATE_FILE,
                           device, &carried_magic);
    cf_set_compacting(false);
    if (h < 0) return {};
    const uint16_t block = cf_block_size(h);
    bool ok = true;
    for (int32_t n = 0; n < 12; ++n) {
      ok = ok && put(h, n * block, noise(block, n + 1)) == block;
    }
    ok = ok && cf_flush(h) == 0;
    // Blocks that now pack give their records back; the last ones go.
    for (int32_t n = 0; n < 12; n += 2) {
      ok = ok && put(h, n * block, std::string(block, 'a' + n)) == block;
    }
    ok = ok && cf_flush(h) == 0;
    ok = ok && cf_truncate(h, 5 * block + 17) == 0;
    ok = cf_close(h) == 0 && ok;
    return ok ? read_file(path) : std::string();
  }
};

TEST_F(CfStoreDeviceTest, AFileIsTheSameBytesOnADeviceWithoutTheOptionalSlots) {
  const std::string paged = workload("paged", nullptr);
  const std::string plain = workload("plain", &PLAIN_DEVICE);
  ASSERT_FALSE(paged.empty());
  EXPECT_EQ(plain, paged);
  EXPECT_EQ(store_check(dir_.file("plain")), 0);
  const int16_t h = open_ro(dir_.file("plain"));
  ASSERT_GE(h, 0);
  EXPECT_EQ(get(h, 2 * cf_block_size(h), 5), std::string(5, 'c'));
  EXPECT_EQ(cf_close(h), 0);
}

TEST_F(CfStoreDeviceTest, EveryRecordStepRunsInOneSavepointOfTheDevice) {
  g_asked = Asked{};
  const DEVICE_OPS device = recording_device();
  const std::string bytes = workload("recorded", &device);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes, workload("paged", nullptr));
  EXPECT_GT(g_asked.begins, 0);
  EXPECT_EQ(g_asked.ends, g_asked.begins);
  EXPECT_EQ(g_asked.rollbacks, 0);
  // One block's record or the checksum record of every block, whichever
  // is larger, past the end at most.
  EXPECT_GT(g_asked.gap_limit, 2 * 65536 - 1);
}

TEST_F(CfStoreDeviceTest, ReadingAheadNeedsReadsBesideTheHandleAndTheirCount) {
  DEVICE_OPS only_fd = PLAIN_DEVICE;
  only_fd.shared_fd = CF_STORE_DEVICE->shared_fd;
  only_fd.read_shared = CF_STORE_DEVICE->read_shared;
  struct Case {
    const char* name;
    const DEVICE_OPS* device;
    bool possible;
  };
  const Case cases[] = {
      {"the layer's store device", CF_STORE_DEVICE, true},
      {"the plain device", &PLAIN_DEVICE, false},
      {"reads beside it without their count", &only_fd, false},
      {"none", nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cf_ahead_possible(c.device), c.possible) << c.name;
  }
}

}  // namespace
}  // namespace revaro::test
