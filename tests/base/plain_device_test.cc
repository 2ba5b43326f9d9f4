/*
 * Exercises PLAIN_DEVICE, a table of file functions working on 16-bit handles, against real files
 * in a temporary directory. A handle comes from open, carries the file position through write,
 * seek, tell and read, and ends with close. Open, seek and tell report failure as -1, while read
 * and write return DEVICE_IO_FAILED in place of a count.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/device.h"
#include "support/temp_dir.h"

namespace revaro {
namespace {

TEST(PlainDevice, CreateWriteSeekReadClose) {
  test::TempDir dir;
  const std::string path = dir.file("a.bin");
  const int16_t h = PLAIN_DEVICE.open(path.c_str(), MODE_CREATE_FILE,
                                      PERM_CREATE_FILE);
  ASSERT_GE(h, 0);
  EXPECT_EQ(PLAIN_DEVICE.write(h, "hello world", 11), 11);
  EXPECT_EQ(PLAIN_DEVICE.seek(h, 0, DEVICE_SEEK_END), 11);
  EXPECT_EQ(PLAIN_DEVICE.seek(h, 6, DEVICE_SEEK_SET), 6);
  EXPECT_EQ(PLAIN_DEVICE.tell(h), 6);
  char buf[16] = {};
  // Asks for 16 bytes at position 6 of 11, so 5 come back; a short count is no failure.
  EXPECT_EQ(PLAIN_DEVICE.read(h, buf, 16), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(PLAIN_DEVICE.read(h, buf, 16), 0);  // at the end
  EXPECT_EQ(PLAIN_DEVICE.seek(h, -3, DEVICE_SEEK_CUR), 8);
  // The table has no flush function for plain files, so a caller must test the pointer before
  // using it.
  EXPECT_EQ(PLAIN_DEVICE.flush, nullptr);
  EXPECT_EQ(PLAIN_DEVICE.close(h), 0);
}

TEST(PlainDevice, ModesAndPermissions) {
  test::TempDir dir;
  const std::string path = dir.file("b.bin");
  EXPECT_EQ(PLAIN_DEVICE.open(path.c_str(), MODE_OPEN_READ, 0), -1);
  // The process mask takes bits off the permissions asked for, so it is fixed at 022 while the
  // file is created, and put back before an assertion can leave the test.
  const mode_t old_mask = umask(022);
  int16_t h = PLAIN_DEVICE.open(path.c_str(), MODE_CREATE_FILE,
                                PERM_CREATE_FILE);
  umask(old_mask);
  ASSERT_GE(h, 0);
  PLAIN_DEVICE.write(h, "abc", 3);
  PLAIN_DEVICE.close(h);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Read-only handles refuse writes.
  h = PLAIN_DEVICE.open(path.c_str(), MODE_OPEN_READ, 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(PLAIN_DEVICE.write(h, "x", 1), DEVICE_IO_FAILED);
  PLAIN_DEVICE.close(h);

  // Create truncates an existing file.
  h = PLAIN_DEVICE.open(path.c_str(), MODE_CREATE_FILE, PERM_CREATE_FILE);
  EXPECT_EQ(PLAIN_DEVICE.seek(h, 0, DEVICE_SEEK_END), 0);
  PLAIN_DEVICE.close(h);
}

TEST(PlainDevice, OnlyRegularFilesOpenAndNoneWaitsForAWriter) {
  test::TempDir dir;
  const std::string fifo = dir.file("fifo");
  // Opening a FIFO for reading normally waits until a writer opens it too. None does here, so an
  // open that waited would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, dir.path()}) {
    for (uint16_t mode : {MODE_OPEN_READ, MODE_OPEN_WRITE, MODE_CREATE_FILE}) {
      EXPECT_EQ(PLAIN_DEVICE.open(path.c_str(), mode, PERM_CREATE_FILE), -1)
          << path << " mode " << mode;
    }
  }
  // A regular file's handle blocks again: a read waits for its bytes.
  const std::string file = dir.file("r");
  int16_t h =
      PLAIN_DEVICE.open(file.c_str(), MODE_CREATE_FILE, PERM_CREATE_FILE);
  ASSERT_GE(h, 0);
  // The handle is used as the file descriptor itself.
  EXPECT_EQ(fcntl(h, F_GETFL) & O_NONBLOCK, 0);
  PLAIN_DEVICE.close(h);
}

TEST(PlainDevice, FailuresReturnMinusOne) {
  EXPECT_EQ(PLAIN_DEVICE.seek(-1, 0, DEVICE_SEEK_SET), -1);
  EXPECT_EQ(PLAIN_DEVICE.tell(-1), -1);
  char c;
  EXPECT_EQ(PLAIN_DEVICE.read(-1, &c, 1), DEVICE_IO_FAILED);
  EXPECT_NE(PLAIN_DEVICE.close(-1), 0);
  test::TempDir dir;
  const std::string path = dir.file("c.bin");
  const int16_t h =
      PLAIN_DEVICE.open(path.c_str(), MODE_CREATE_FILE, PERM_CREATE_FILE);
  EXPECT_EQ(PLAIN_DEVICE.seek(h, -5, DEVICE_SEEK_SET), -1);
  PLAIN_DEVICE.close(h);
}

}  // namespace
}  // namespace revaro
