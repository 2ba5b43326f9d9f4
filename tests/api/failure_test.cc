// The cause of a failure: each way an open or a write fails keeps its
// status and says why through revaro_last_failure, with the system's words;
// the next call forgets it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "api/entry_support.h"
#include "pager/store_fs.h"
#include "platform/positioned_io.h"
#include "revaro/revaro.h"
#include "support/temp_dir.h"

namespace revaro {
namespace {

using test::must_open;
using test::TempDir;
using test::write_bytes;

REVARO_FAILURE last_failure() {
  REVARO_FAILURE failure = {-1, -1};
  revaro_last_failure(&failure);
  return failure;
}

// One way to fail: set_up makes what is needed under dir and returns the
// path to open with flags; the status, error number and reason expected.
struct FailureCase {
  const char* name;
  std::function<std::string(const TempDir& dir)> set_up;
  int16_t flags;
  ZKW_STATUS status;
  int32_t error_number;
  int32_t reason;
  const char* text;
  bool needs_unprivileged = false;
};

std::string make_compressed(const std::string& path) {
  const int16_t h = must_open(path, ZKW_FLAG_CREATE, ZKW_COMPRESSED, 8, 1024);
  EXPECT_EQ(write_bytes(h, "some content"), ZKW_OK);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  return path;
}

const FailureCase kCases[] = {
    {"missing", [](const TempDir& d) { return d.file("none"); }, 0,
     ZKW_E_OPEN, ENOENT, REVARO_REASON_NONE, "No such file or directory"},
    {"missing directory on create",
     [](const TempDir& d) { return d.file("none/new"); }, ZKW_FLAG_CREATE,
     ZKW_E_OPEN, ENOENT, REVARO_REASON_NONE, "No such file or directory"},
    {"directory", [](const TempDir& d) { return d.path(); }, 0, ZKW_E_OPEN,
     EISDIR, REVARO_REASON_NONE, "Is a directory"},
    {"directory for writing", [](const TempDir& d) { return d.path(); },
     ZKW_FLAG_WRITE, ZKW_E_OPEN, EISDIR, REVARO_REASON_NONE, "Is a directory"},
    {"FIFO",
     [](const TempDir& d) {
       const std::string path = d.file("fifo");
       EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
       return path;
     },
     0, ZKW_E_OPEN, 0, REVARO_REASON_NOT_REGULAR, "not a regular file"},
    {"name too long",
     [](const TempDir& d) { return d.file(std::string(300, 'n')); },
     ZKW_FLAG_CREATE, ZKW_E_OPEN, ENAMETOOLONG, REVARO_REASON_NONE,
     "File name too long"},
    {"permission",
     [](const TempDir& d) {
       const std::string path = d.file("private");
       const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0);
       EXPECT_GE(fd, 0);
       ::close(fd);
       return path;
     },
     0, ZKW_E_OPEN, EACCES, REVARO_REASON_NONE, "Permission denied", true},
    {"writer elsewhere",
     [](const TempDir& d) { return make_compressed(d.file("held")); },
     ZKW_FLAG_WRITE, ZKW_E_OPEN, EWOULDBLOCK, REVARO_REASON_LOCKED,
     "being written by another handle or process"},
};

TEST(Failure, EachFailedOpenKeepsItsStatusAndSaysWhy) {
  for (const FailureCase& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.needs_unprivileged && geteuid() == 0) continue;  // root opens all
    TempDir dir;
    const std::string path = c.set_up(dir);
    // The writer holds its handle while the second open is refused.
    int16_t writer = -1;
    if (c.reason == REVARO_REASON_LOCKED) {
      writer = must_open(path, ZKW_FLAG_WRITE, ZKW_COMPRESSED, 8, 1024);
    }
    int16_t h = -1;
    EXPECT_EQ(ZKW_OPEN(&h, path.c_str(), c.flags, ZKW_COMPRESSED, 8, 1024),
              c.status);
    const REVARO_FAILURE failure = last_failure();
    EXPECT_EQ(failure.error_number, c.error_number);
    EXPECT_EQ(failure.reason, c.reason);
    EXPECT_STREQ(revaro_failure_text(&failure), c.text);
    // The extended open and the examining calls say the same.
    REVARO_OPTIONS o;
    revaro_options_init(&o);
    o.flags = static_cast<uint32_t>(c.flags);
    EXPECT_EQ(revaro_open(&h, path.c_str(), &o), c.status);
    EXPECT_EQ(last_failure().error_number, c.error_number);
    EXPECT_EQ(last_failure().reason, c.reason);
    if (writer != -1) {
      EXPECT_EQ(ZKW_CLOSE(writer), ZKW_OK);
    }
  }
}

TEST(Failure, TheNextCallForgetsIt) {
  TempDir dir;
  int16_t h = -1;
  EXPECT_EQ(ZKW_OPEN(&h, dir.file("none").c_str(), 0, 0, 8, 1024), ZKW_E_OPEN);
  EXPECT_EQ(last_failure().error_number, ENOENT);
  // Asking again, and asking for the words, change nothing.
  EXPECT_EQ(last_failure().error_number, ENOENT);
  h = must_open(dir.file("made"), ZKW_FLAG_CREATE, ZKW_PLAIN, 8, 1024);
  EXPECT_EQ(last_failure().error_number, 0);
  EXPECT_EQ(last_failure().reason, 0);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  // A damaged file or a rejected argument has no cause in the system.
  EXPECT_EQ(ZKW_OPEN(&h, dir.file("none").c_str(), 0, 0, 8, 1024), ZKW_E_OPEN);
  EXPECT_EQ(ZKW_SEEK(h, 0, 99, nullptr), ZKW_E_PARAM);
  EXPECT_EQ(last_failure().error_number, 0);
  const REVARO_FAILURE none = {0, 0};
  EXPECT_STREQ(revaro_failure_text(&none), "");
  EXPECT_STREQ(revaro_failure_text(nullptr), "");
  revaro_last_failure(nullptr);
}

// Each thread keeps the cause of its own last call.
TEST(Failure, IsKeptPerThread) {
  TempDir dir;
  int16_t h = -1;
  EXPECT_EQ(ZKW_OPEN(&h, dir.file("none").c_str(), 0, 0, 8, 1024), ZKW_E_OPEN);
  int32_t other = -1;
  std::thread([&] {
    const std::string fifo = dir.file("fifo");
    mkfifo(fifo.c_str(), 0600);
    int16_t g = -1;
    EXPECT_EQ(ZKW_OPEN(&g, fifo.c_str(), 0, 0, 8, 1024), ZKW_E_OPEN);
    other = last_failure().reason;
  }).join();
  EXPECT_EQ(other, REVARO_REASON_NOT_REGULAR);
  EXPECT_EQ(last_failure().error_number, ENOENT);
  EXPECT_EQ(last_failure().reason, REVARO_REASON_NONE);
}

// A device that is full: every write reaches /dev/full through the
// platform's own positioned write.
int32_t g_full = -1;

int32_t write_full(int32_t, const void* buffer, uint32_t count, int64_t) {
  return file_write_at(g_full, buffer, count, 0);
}

TEST(Failure, AFullDeviceSaysNoSpace) {
  g_full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (g_full < 0) GTEST_SKIP() << "no /dev/full here";
  STORE_FS full = SYSTEM_STORE_FS;
  full.write_at = write_full;
  full.write_two = nullptr;
  TempDir dir;
  for (const int16_t compression : {ZKW_COMPRESSED, ZKW_PLAIN}) {
    SCOPED_TRACE(compression);
    const std::string path = dir.file(compression == ZKW_PLAIN ? "p" : "c");
    set_store_fs(&full);
    int16_t h = -1;
    ZKW_STATUS status = ZKW_OPEN(&h, path.c_str(), ZKW_FLAG_CREATE,
                                 compression, 8, 1024);
    if (status == ZKW_OK) {
      status = write_bytes(h, std::string(50000, 'x'));
      if (status == ZKW_OK) status = ZKW_FLUSH(h);
    }
    EXPECT_NE(status, ZKW_OK);
    const REVARO_FAILURE failure = last_failure();
    EXPECT_EQ(failure.error_number, ENOSPC);
    EXPECT_STREQ(revaro_failure_text(&failure), "No space left on device");
    if (h != -1) ZKW_CLOSE(h);
    set_store_fs(nullptr);
  }
  ::close(g_full);
}

}  // namespace
}  // namespace revaro
