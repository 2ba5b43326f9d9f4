// An open looks at the file and then uses it through one descriptor, and
// looking at a file never disturbs the locks another handle of the same
// process holds on it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "api/entry_support.h"
#include "pager/pager.h"
#include "pager/pager_file.h"
#include "pager/store_fs.h"
#include "platform/failure_cause.h"
#include "revaro/revaro.h"
#include "support/temp_dir.h"

namespace revaro {
namespace {

using test::make_file;
using test::must_open;
using test::sample_bytes;
using test::TempDir;

// The system's calls, counting the opens and closes of descriptors.
// While refuse_writing, an open for writing fails as a file without write
// permission refuses it.
struct OpenCount {
  long opens = 0;
  long closes = 0;
  bool refuse_writing = false;
};
OpenCount g_count;

int32_t counted_open(const char* path, uint16_t mode, uint16_t permission) {
  if (g_count.refuse_writing && (mode & MODE_READ_WRITE) != 0) {
    cause_note(EACCES, REVARO_REASON_NONE);
    return -1;
  }
  const int32_t fd = SYSTEM_STORE_FS.open(path, mode, permission);
  if (fd >= 0) ++g_count.opens;
  return fd;
}

int16_t counted_close(int32_t fd) {
  ++g_count.closes;
  return SYSTEM_STORE_FS.close(fd);
}

STORE_FS counting_fs() {
  STORE_FS fs = SYSTEM_STORE_FS;
  fs.open = counted_open;
  fs.close = counted_close;
  return fs;
}

class OpenOnce : public testing::Test {
 protected:
  void SetUp() override {
    const std::string content = sample_bytes(3000, 5);
    make_file(dir.file("plain"), content, ZKW_PLAIN);
    make_file(dir.file("format1"), content, ZKW_COMPRESSED);
    REVARO_OPTIONS options;
    revaro_options_init(&options);
    options.flags = ZKW_FLAG_CREATE | REVARO_FLAG_FORMAT2;
    int16_t h = -1;
    ASSERT_EQ(revaro_open(&h, dir.file("format2").c_str(), &options), ZKW_OK);
    ASSERT_EQ(test::write_bytes(h, content), ZKW_OK);
    ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
    g_count = {};
    set_store_fs(&fs_);
  }
  void TearDown() override { set_store_fs(nullptr); }

  // revaro_open of name with flags, one byte read, a commit when it writes,
  // then closed; the status.
  ZKW_STATUS open_read_close(const std::string& name, uint32_t flags) {
    REVARO_OPTIONS options;
    revaro_options_init(&options);
    options.flags = flags;
    int16_t h = -1;
    const ZKW_STATUS status =
        revaro_open(&h, dir.file(name).c_str(), &options);
    if (status != ZKW_OK) return status;
    char byte = 0;
    int32_t done = 0;
    EXPECT_EQ(ZKW_READ(h, &byte, 1, &done), ZKW_OK);
    EXPECT_EQ(done, 1);
    if ((flags & ZKW_FLAG_WRITE) != 0) {
      EXPECT_EQ(ZKW_FLUSH(h), ZKW_OK);
    }
    return ZKW_CLOSE(h);
  }

  TempDir dir;
  const STORE_FS fs_ = counting_fs();
};

// A writer that changes nothing makes no journal either.
TEST_F(OpenOnce, EveryKindOpensItsFileOnceForReadingAndWriting) {
  for (const char* name : {"plain", "format1", "format2"}) {
    for (const uint32_t flags : {0u, uint32_t{ZKW_FLAG_WRITE}}) {
      g_count = {};
      EXPECT_EQ(open_read_close(name, flags), ZKW_OK) << name << flags;
      EXPECT_EQ(g_count.opens, 1) << name << " flags " << flags;
      EXPECT_EQ(g_count.closes, 1) << name << " flags " << flags;
    }
  }
}

// The first change makes the journal, which goes at the close.
TEST_F(OpenOnce, AWriterOpensItsJournalAtItsFirstChange) {
  for (const char* name : {"plain", "format1", "format2"}) {
    g_count = {};
    const int16_t h = test::must_open_wide(dir.file(name), ZKW_FLAG_WRITE);
    EXPECT_EQ(g_count.opens, 1) << name;
    EXPECT_EQ(test::write_bytes(h, "new"), ZKW_OK);
    EXPECT_EQ(ZKW_FLUSH(h), ZKW_OK);
    EXPECT_EQ(g_count.opens, 2) << name;
    EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
    EXPECT_EQ(g_count.closes, 2) << name;
    struct stat st;
    EXPECT_NE(::stat((dir.file(name) + PAGER_JOURNAL_SUFFIX).c_str(), &st), 0);
  }
}

TEST_F(OpenOnce, ZkwOpenAndExistsOpenTheFileOnce) {
  for (const char* name : {"plain", "format1"}) {
    for (const int16_t flags : {int16_t{0}, int16_t{ZKW_FLAG_WRITE}}) {
      g_count = {};
      const int16_t h = must_open(dir.file(name), flags);
      EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
      EXPECT_EQ(g_count.opens, 1) << name << " flags " << flags;
      EXPECT_EQ(g_count.closes, 1) << name << " flags " << flags;
    }
    g_count = {};
    int16_t kind = -9;
    EXPECT_EQ(ZKW_EXISTS(dir.file(name).c_str(), &kind, nullptr, nullptr), ZKW_OK);
    EXPECT_EQ(g_count.opens, 1) << name;
    EXPECT_EQ(g_count.closes, 1) << name;
  }
}

// Opens that fail after the look leave no descriptor behind.
TEST_F(OpenOnce, RefusedOpensCloseWhatTheyOpened) {
  std::string damaged = test::read_file(dir.file("format2"));
  damaged[20] = static_cast<char>(damaged[20] ^ 0x5A);
  test::write_file(dir.file("damaged"), damaged);
  const int16_t writer = must_open(dir.file("format1"), ZKW_FLAG_WRITE);
  g_count = {};
  EXPECT_EQ(open_read_close("damaged", ZKW_FLAG_WRITE), ZKW_E_FORMAT);
  EXPECT_EQ(open_read_close("format1", ZKW_FLAG_WRITE), ZKW_E_OPEN);
  EXPECT_EQ(open_read_close("missing", ZKW_FLAG_WRITE), ZKW_E_OPEN);
  // ZKW_OPEN refuses format 2 as of another version.
  int16_t h = -1;
  EXPECT_EQ(ZKW_OPEN(&h, dir.file("format2").c_str(), ZKW_FLAG_WRITE,
                     ZKW_COMPRESSED, 8, 512),
            ZKW_E_VERSION);
  EXPECT_EQ(g_count.opens, 3);
  EXPECT_EQ(g_count.closes, g_count.opens);
  EXPECT_EQ(ZKW_CLOSE(writer), ZKW_OK);
}

// A file that may not be written is looked at all the same: the write open
// fails as it always did, with the system's cause, unless the look refuses
// the file first.
TEST_F(OpenOnce, AFileThatRefusesWritingIsLookedAtForReading) {
  // A format-2 magic with its header cut short.
  test::write_file(dir.file("damaged"),
                   test::read_file(dir.file("format2")).substr(0, 40));
  struct Case {
    const char* name;
    ZKW_STATUS status;
    int32_t error_number;
  };
  const Case cases[] = {{"plain", ZKW_E_OPEN, EACCES},
                        {"format1", ZKW_E_OPEN, EACCES},
                        {"format2", ZKW_E_OPEN, EACCES},
                        {"damaged", ZKW_E_FORMAT, 0}};
  g_count.refuse_writing = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_count.opens = g_count.closes = 0;
    EXPECT_EQ(open_read_close(c.name, ZKW_FLAG_WRITE), c.status);
    REVARO_FAILURE failure = {-1, -1};
    revaro_last_failure(&failure);
    if (c.error_number != 0) {
      EXPECT_EQ(failure.error_number, c.error_number);
    }
    EXPECT_EQ(g_count.opens, 1);
    EXPECT_EQ(g_count.closes, 1);
    const ZKW_STATUS reading = c.status == ZKW_E_OPEN ? ZKW_OK : c.status;
    EXPECT_EQ(open_read_close(c.name, 0), reading);
  }
}

// Whether another process sees a write lock on byte offset of path: 1 when
// it does, 0 when not, 2 when it could not ask.
int lock_seen_by_another_process(const std::string& path, int64_t offset) {
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = static_cast<off_t>(offset);
    probe.l_len = 1;
    if (fd < 0 || ::fcntl(fd, F_GETLK, &probe) != 0) _exit(2);
    _exit(probe.l_type == F_UNLCK ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 2;
  return WEXITSTATUS(status);
}

// Every way of looking at a file that has a writer in this process: another
// handle read and closed, ZKW_EXISTS, a second writer (refused beside the
// writer of a compressed file, served beside a plain one's) closed.
void look_at(const std::string& path, ZKW_STATUS second_writer) {
  REVARO_OPTIONS options;
  revaro_options_init(&options);
  int16_t h = -1;
  ASSERT_EQ(revaro_open(&h, path.c_str(), &options), ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  int16_t kind = -9;
  ASSERT_EQ(ZKW_EXISTS(path.c_str(), &kind, nullptr, nullptr), ZKW_OK);
  options.flags = ZKW_FLAG_WRITE;
  ASSERT_EQ(revaro_open(&h, path.c_str(), &options), second_writer);
  if (second_writer == ZKW_OK) {
    ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  }
}

TEST_F(OpenOnce, LookingBesideAWriterKeepsItsLocks) {
  struct Case {
    const char* name;
    int64_t lock;  // the byte the writer holds
    ZKW_STATUS second_writer;
  };
  const Case cases[] = {{"plain", PAGER_LOCK_JOURNAL, ZKW_OK},
                        {"format1", PAGER_LOCK_WRITER, ZKW_E_OPEN},
                        {"format2", PAGER_LOCK_WRITER, ZKW_E_OPEN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    REVARO_OPTIONS options;
    revaro_options_init(&options);
    options.flags = ZKW_FLAG_WRITE;
    int16_t writer = -1;
    ASSERT_EQ(revaro_open(&writer, path.c_str(), &options), ZKW_OK);
    ASSERT_EQ(lock_seen_by_another_process(path, c.lock), 1);
    look_at(path, c.second_writer);
    EXPECT_EQ(lock_seen_by_another_process(path, c.lock), 1);
    ASSERT_EQ(test::write_bytes(writer, "changed"), ZKW_OK);
    EXPECT_EQ(ZKW_CLOSE(writer), ZKW_OK);
    EXPECT_EQ(lock_seen_by_another_process(path, c.lock), 0);
  }
}

}  // namespace
}  // namespace revaro
