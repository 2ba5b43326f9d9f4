// The public frame: version, the progress record's layout, and the
// argument checks that return before anything is written.
#include <gtest/gtest.h>

#include <cstddef>

#include "api/error.h"
#include "api/status.h"
#include "revaro/revaro.h"
#include "support/print_fields.h"

namespace {

TEST(Interface, VersionLeavesTheLastStatus) {
  // A failure is planted first, so a version call that cleared or replaced the status would be
  // noticed.
  revaro::set_last_status(ZKW_E_SEEK);
  EXPECT_EQ(ZKW_VERSION(), 110);
  EXPECT_EQ(revaro::last_status(), ZKW_E_SEEK);
  revaro::set_last_status(ZKW_OK);
}

TEST(Interface, ProgressRecordLayout) {
  // These checks run at compile time, so a changed layout does not build. lParam starts at 6,
  // straight after the two bytes at 4, so no padding may be put in to reach a multiple of 4.
  static_assert(sizeof(ZKW_PROGRESS) == 24);
  static_assert(offsetof(ZKW_PROGRESS, window) == 0);
  static_assert(offsetof(ZKW_PROGRESS, message) == 2);
  static_assert(offsetof(ZKW_PROGRESS, wParam) == 4);
  static_assert(offsetof(ZKW_PROGRESS, lParam) == 6);
  static_assert(offsetof(ZKW_PROGRESS, cancel) == 10);
  static_assert(offsetof(ZKW_PROGRESS, total) == 12);
  static_assert(offsetof(ZKW_PROGRESS, physical) == 16);
  static_assert(offsetof(ZKW_PROGRESS, done) == 20);
}

struct OpenArgs {
  // A flag instead of a pointer, because the handle variable exists only inside the test body.
  bool null_handle;
  const char* path;
  int16_t flags;
  int16_t compression;
  int16_t cache_kb;
  int16_t block_size;
};

void PrintTo(const OpenArgs& c, std::ostream* os) {
  revaro::test::print_fields(os, "null_handle", c.null_handle, "path", c.path,
                             "flags", c.flags, "compression", c.compression,
                             "cache_kb", c.cache_kb, "block_size",
                             c.block_size);
}

class OpenChecks : public testing::TestWithParam<OpenArgs> {};

TEST_P(OpenChecks, RejectedWithoutWritingTheHandle) {
  const OpenArgs& a = GetParam();
  int16_t handle = 1234;
  EXPECT_EQ(ZKW_OPEN(a.null_handle ? nullptr : &handle, a.path, a.flags,
                     a.compression, a.cache_kb, a.block_size),
            ZKW_E_PARAM);
  // These checks come before any store, so not even -1 is written, unlike the case of a cache too
  // small for one block.
  EXPECT_EQ(handle, 1234);
  // The refusal is only returned, not recorded. This relies on the earlier tests having set the
  // status back to ZKW_OK.
  EXPECT_EQ(revaro::last_status(), ZKW_OK);
}

// The sizes lie just outside their limits: 0 and 2049 around a cache of 1 to 2048 KB, 127 and
// 16385 around blocks of 128 to 16384 bytes. Each of the first eight cases has one wrong argument.
INSTANTIATE_TEST_SUITE_P(
    ArgumentChecks, OpenChecks,
    testing::Values(OpenArgs{false, "x", 0, 0, 0, 512},
                    OpenArgs{false, "x", 0, 0, 2049, 512},
                    OpenArgs{false, "x", 0, 0, 8, 127},
                    OpenArgs{false, "x", 0, 0, 8, 16385},
                    OpenArgs{true, "x", 0, 0, 8, 512},
                    OpenArgs{false, nullptr, 0, 0, 8, 512},
                    OpenArgs{false, "", 0, 0, 8, 512},
                    OpenArgs{false, "x", ZKW_FLAG_CREATE, 1, 8, 512},
                    // The compression check comes first.
                    OpenArgs{true, nullptr, ZKW_FLAG_CREATE, 5, 0, 0}));

TEST(Interface, TransferCountsOutsideSixteenBitsAreRejected) {
  char buffer[4];
  // 65534 is the largest count allowed, so 65535 is refused although it fits in 16 bits. 65536
  // would become 0 if it were cut to 16 bits, and must not pass as an empty transfer.
  for (int32_t count : {65535, 65536, -1, 0x7FFFFFFF}) {
    int32_t done = 77;
    EXPECT_EQ(ZKW_READ(0, buffer, count, &done), ZKW_E_PARAM);
    EXPECT_EQ(ZKW_WRITE(0, buffer, count, &done), ZKW_E_PARAM);
    EXPECT_EQ(done, 77);
  }
}

TEST(Interface, SeekOriginsOutsideOneToThreeAreRejected) {
  int32_t position = 5;
  EXPECT_EQ(ZKW_SEEK(0, 0, 0, &position), ZKW_E_PARAM);
  EXPECT_EQ(ZKW_SEEK(0, 0, 4, &position), ZKW_E_PARAM);
  // The position is stored only by a seek that succeeds.
  EXPECT_EQ(position, 5);
}

TEST(Interface, HandlesNotOpenGiveParamBeforeAnyOpen) {
  int32_t value = 0;
  // Nothing is opened in this test, so refusing a handle must not depend on setup done by an
  // earlier open.
  EXPECT_EQ(ZKW_CLOSE(-1), ZKW_E_PARAM);
  EXPECT_EQ(ZKW_FLUSH(20000), ZKW_E_PARAM);
  EXPECT_EQ(ZKW_TELL(3, &value), ZKW_E_PARAM);
  EXPECT_EQ(ZKW_LENGTH(3, &value), ZKW_E_PARAM);
}

}  // namespace
