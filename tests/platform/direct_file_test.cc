// Direct file calls: exclusive reservation, lengths, identities,
// permissions, nanosecond times and the replacing rename.
#include "platform/direct_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_times.h"
#include "support/temp_dir.h"

namespace revaro {
namespace {

using test::TempDir;
using test::read_file;
using test::write_file;

// Each test works on real files in its own temporary directory and runs as one sequence, where an
// early call sets up the state that a later call must refuse or preserve. Calls that yield a
// descriptor report failure as DIRECT_FAILED, while the status calls checked here give 0 or -1.
// Results are confirmed by a second route, such as reading a file back by name or comparing
// inodes.
TEST(DirectFile, ReservationCreatesOnlyANewOwnerOnlyFile) {
  TempDir dir;
  const std::string name = dir.file("r.123");
  bool exists = true;
  const int32_t fd = direct_reserve(name.c_str(), &exists);
  ASSERT_NE(fd, DIRECT_FAILED);
  EXPECT_FALSE(exists);
  uint16_t bits = 0;
  ASSERT_EQ(direct_permissions(fd, &bits), 0);
  EXPECT_EQ(bits, 0600);
  EXPECT_EQ(direct_length(fd), 0);
  EXPECT_EQ(direct_close(fd), 0);

  // Taken: an existing file, and a link even when it leads nowhere.
  EXPECT_EQ(direct_reserve(name.c_str(), &exists), DIRECT_FAILED);
  EXPECT_TRUE(exists);
  const std::string link = dir.file("l.456");
  ASSERT_EQ(symlink(dir.file("missing").c_str(), link.c_str()), 0);
  // The link's target does not exist, so a reservation that followed the link would create it. The
  // access check below shows that nothing appeared there.
  EXPECT_EQ(direct_reserve(link.c_str(), &exists), DIRECT_FAILED);
  EXPECT_TRUE(exists);
  EXPECT_NE(access(dir.file("missing").c_str(), F_OK), 0);

  // Any other reason is not "taken".
  EXPECT_EQ(direct_reserve(dir.file("no/such.789").c_str(), &exists),
            DIRECT_FAILED);
  // The flag was still true from the link case, so false here proves that a failed call also
  // writes it. The cause this time is the absent directory "no".
  EXPECT_FALSE(exists);
}

TEST(DirectFile, LengthIdentityAndRenameReplacingInOneStep) {
  TempDir dir;
  const std::string a = dir.file("a");
  const std::string b = dir.file("b");
  ASSERT_TRUE(write_file(a, "12345"));
  ASSERT_TRUE(write_file(b, "old"));
  const int32_t fd = direct_open_read(a.c_str());
  ASSERT_NE(fd, DIRECT_FAILED);
  EXPECT_EQ(direct_length(fd), 5);
  FILE_ID held;
  FILE_ID named;
  ASSERT_EQ(direct_identity(fd, &held), 0);
  ASSERT_EQ(direct_path_identity(a.c_str(), &named), 0);
  EXPECT_EQ(held.inode, named.inode);
  EXPECT_EQ(direct_rename(a.c_str(), b.c_str()), 0);
  ASSERT_EQ(direct_path_identity(b.c_str(), &named), 0);
  // The descriptor was opened before the rename, so equal inodes show that the name b now leads to
  // the same file and not to a copy.
  EXPECT_EQ(held.inode, named.inode);
  EXPECT_EQ(read_file(b), "12345");
  EXPECT_EQ(direct_path_identity(a.c_str(), &named), -1);
  EXPECT_EQ(direct_sync_directory(b.c_str()), 0);
  EXPECT_EQ(direct_close(fd), 0);
  EXPECT_EQ(direct_rename(a.c_str(), b.c_str()), -1);
  EXPECT_EQ(read_file(b), "12345");
  // Opening for writing does not create a file: a was renamed away, so this must fail.
  EXPECT_EQ(direct_open_write(a.c_str()), DIRECT_FAILED);
  EXPECT_EQ(direct_remove(b.c_str()), 0);
  EXPECT_EQ(direct_remove(b.c_str()), -1);
}

TEST(DirectFile, TimesAndPermissionsCarryOverExactly) {
  TempDir dir;
  const std::string a = dir.file("a");
  ASSERT_TRUE(write_file(a, "x"));
  const int32_t fd = direct_open_write(a.c_str());
  ASSERT_NE(fd, DIRECT_FAILED);
  FILE_TIMES set;
  set.access = timespec{1000000007, 5};
  // The odd nanoseconds expose any coarser storage: kept in microseconds, 123456789 would come
  // back as 123456000.
  set.modify = timespec{1234567890, 123456789};
  ASSERT_EQ(file_times_write(fd, set), 0);
  ASSERT_EQ(direct_set_permissions(fd, 0640), 0);
  ASSERT_EQ(direct_sync(fd), 0);
  FILE_TIMES got;
  ASSERT_EQ(file_times_read(fd, &got), 0);
  EXPECT_EQ(got.modify.tv_sec, 1234567890);
  EXPECT_EQ(got.modify.tv_nsec, 123456789);
  EXPECT_EQ(got.access.tv_sec, 1000000007);
  EXPECT_EQ(got.access.tv_nsec, 5);
  uint16_t bits = 0;
  ASSERT_EQ(direct_permissions(fd, &bits), 0);
  EXPECT_EQ(bits, 0640);
  EXPECT_EQ(direct_close(fd), 0);
  EXPECT_EQ(file_times_read(-1, &got), -1);
  EXPECT_EQ(file_times_write(-1, set), -1);
}

}  // namespace
}  // namespace revaro
