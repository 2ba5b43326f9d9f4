// ZKW_COPY end to end: conversion in place and to a target, progress
// messages, cancelling, the name limits and what the result takes over
// from the source.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/copy_name.h"
#include "api/entry_support.h"
#include "platform/random.h"
#include "revaro/revaro.h"
#include "revaro/window.h"
#include "support/print_fields.h"
#include "support/temp_dir.h"
#include "support/test_memory.h"

namespace revaro {
namespace {

using test::make_file;
using test::must_open;
using test::read_all;
using test::read_file;
using test::sample_bytes;
using test::TempDir;
using test::write_file;

// Names in a directory, sorted.
std::vector<std::string> list(const std::string& directory) {
  std::vector<std::string> names;
  DIR* d = opendir(directory.c_str());
  // A directory that cannot be opened gives an empty list, the same as an empty directory, so
  // callers that expect no names cannot tell the two apart.
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  // readdir promises no order; sorting lets tests compare whole lists and rely on positions.
  std::sort(names.begin(), names.end());
  return names;
}

// A window that notes every message and the record's done count at that
// moment; it can cancel at a chosen message and list a directory.
struct Watcher {
  ZKW_PROGRESS progress{};
  std::vector<int32_t> done;
  std::vector<uint16_t> messages;
  // Message indexes start at 0, so -1 never matches and the copy runs to its end.
  int cancel_at = -1;  // message index that sets the cancel field
  std::string directory;
  std::vector<std::string> seen;  // the directory at the first message
  uint16_t window = 0;

  // The window keeps this object's address as its context, so a Watcher must stay where it was
  // built while its window exists. The wParam and lParam values are arbitrary marks that receive
  // checks on arrival.
  Watcher() {
    window = revaro_window_create(receive, this);
    progress.window = window;
    progress.message = 0x8001;
    progress.wParam = 3;
    progress.lParam = -9;
  }
  ~Watcher() { revaro_window_destroy(window); }

  static int32_t receive(uint16_t, uint16_t message, uint16_t wParam,
                         int32_t lParam, void* context) {
    Watcher* w = static_cast<Watcher*>(context);
    EXPECT_EQ(wParam, 3);
    EXPECT_EQ(lParam, -9);
    // An empty done list marks the first message, so this test has to come before the push below.
    // At that moment an in-place copy already has its temporary file on disk.
    if (w->done.empty() && !w->directory.empty()) {
      w->seen = list(w->directory);
    }
    w->messages.push_back(message);
    w->done.push_back(w->progress.done);
    // The index of the message just noted is the size minus one. Setting cancel from inside the
    // message mimics a user who reacts while the copy is running.
    if (static_cast<int>(w->done.size()) - 1 == w->cancel_at) {
      w->progress.cancel = 1;
    }
    return 0;
  }
};

// Gives each test a directory of its own, and helpers that look at a file from two sides: its
// logical content through the library, and its kind and time stamp on disk.
class Copy : public testing::Test {
 protected:
  TempDir dir;
  std::string path(const std::string& name) const { return dir.file(name); }

  // The logical content of a file, read through the library.
  std::string content(const std::string& name) {
    const int16_t h = must_open(path(name), 0);
    ZKW_STATUS status;
    std::string out = read_all(h, &status);
    EXPECT_EQ(status, ZKW_OK);
    EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
    return out;
  }

  int16_t kind(const std::string& name) {
    // A value that is no expected kind, so a call that stores nothing fails the comparison instead
    // of passing by chance.
    int16_t k = -5;
    ZKW_EXISTS(path(name).c_str(), &k, nullptr, nullptr);
    return k;
  }

  static void stamp(const std::string& p, time_t sec, long nsec) {
    // The access time is set 100 seconds before the modification time, so a copy that mixed up the
    // two would be noticed.
    const timespec times[2] = {{sec - 100, 1}, {sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }

  static timespec modified(const std::string& p) {
    struct stat st {};
    // This has to be EXPECT: a fatal assertion returns without a value, which a function returning
    // timespec cannot do. On failure the zeroed record yields time 0.
    EXPECT_EQ(stat(p.c_str(), &st), 0);
    return st.st_mtim;
  }
};

struct InPlaceCase {
  int16_t from;  // kind the source is made with
  int16_t to;    // compression argument of the copy
  int16_t kind;  // kind of the result
};

// GoogleTest finds this by argument lookup and uses it to show a failing case by its fields
// instead of raw bytes.
void PrintTo(const InPlaceCase& c, std::ostream* os) {
  test::print_fields(os, "from", c.from, "to", c.to, "kind", c.kind);
}

// The fixture already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class CopyInPlace : public Copy,
                    public testing::WithParamInterface<InPlaceCase> {};

TEST_P(CopyInPlace, ReplacesTheSourceKeepingItsTimeAndPermissions) {
  const InPlaceCase& c = GetParam();
  const std::string bytes = sample_bytes(30000, 3);
  make_file(path("REPORT.TXT"), bytes, c.from);
  ASSERT_EQ(chmod(path("REPORT.TXT").c_str(), 0640), 0);
  // The stamp comes after the file is written, since writing would move the modification time. The
  // odd nanoseconds show whether the copy keeps the full precision or just whole seconds.
  stamp(path("REPORT.TXT"), 1500000000, 987654321);
  Watcher w;
  w.directory = dir.path();
  EXPECT_EQ(ZKW_COPY(path("REPORT.TXT").c_str(), nullptr, 4096, c.to,
                     &w.progress),
            ZKW_OK);
  EXPECT_EQ(kind("REPORT.TXT"), c.kind);
  EXPECT_EQ(content("REPORT.TXT"), bytes);
  const timespec t = modified(path("REPORT.TXT"));
  EXPECT_EQ(t.tv_sec, 1500000000);
  EXPECT_EQ(t.tv_nsec, 987654321);
  struct stat st {};
  ASSERT_EQ(stat(path("REPORT.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The temporary file lay beside the source while the copy ran, named
  // REPORT. and three digits, and is gone now.
  ASSERT_EQ(w.seen.size(), 2u);
  // The list is sorted and digits come before letters, so "REPORT." with digits stands ahead of
  // "REPORT.TXT".
  const std::string temporary = w.seen[0];
  EXPECT_EQ(w.seen[1], "REPORT.TXT");
  EXPECT_EQ(temporary.size(), 10u);
  EXPECT_EQ(temporary.substr(0, 7), "REPORT.");
  EXPECT_EQ(temporary.find_first_not_of("0123456789", 7), std::string::npos);
  EXPECT_EQ(list(dir.path()), std::vector<std::string>{"REPORT.TXT"});
  EXPECT_EQ(w.progress.total, 30000);
  // 30000 bytes in steps of 4096 take 8 steps, the last one of 1328 bytes; the other two messages
  // open and close the copy.
  EXPECT_EQ(w.done.size(), 2u + 8u);
}

// The pairs with equal kinds show that a copy is made even when no conversion is needed. 110 is
// the kind reported for the compressed results here.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CopyInPlace,
    testing::Values(InPlaceCase{ZKW_PLAIN, ZKW_COMPRESSED, 110},
                    InPlaceCase{ZKW_COMPRESSED, ZKW_PLAIN, ZKW_KIND_PLAIN},
                    InPlaceCase{ZKW_COMPRESSED, ZKW_COMPRESSED, 110},
                    InPlaceCase{ZKW_PLAIN, ZKW_PLAIN, ZKW_KIND_PLAIN}));

TEST_F(Copy, CompressedResultTakesTheBufferSizeAsItsBlockSize) {
  make_file(path("a"), sample_bytes(10000), ZKW_PLAIN);
  ASSERT_EQ(ZKW_COPY(path("a").c_str(), nullptr, 4096, ZKW_COMPRESSED,
                     nullptr),
            ZKW_OK);
  const std::string bytes = read_file(path("a"));
  // The first four bytes hold the position of the header record, counted from behind those same
  // four bytes, hence the 4 added below. The further 12 skip the magic and the length that precede
  // the block size.
  uint32_t record = 0;
  std::memcpy(&record, bytes.data(), 4);
  const size_t at = record + 4 + 12;
  // The size is stored low byte first, so 4096 appears as 0x00, 0x10. The casts to uint8_t keep a
  // byte of 0x80 or more from turning negative.
  EXPECT_EQ(static_cast<uint8_t>(bytes[at]) |
                (static_cast<uint8_t>(bytes[at + 1]) << 8),
            4096);
}

TEST_F(Copy, TemporaryNamesBesideASourceInADottedDirectory) {
  // "V1.2/README" has its dot in the directory and "plain" has none at all, so in both cases the
  // suffix goes behind the full name.
  for (const char* name : {"V1.2/README", "plain"}) {
    const std::string source = path(name);
    const std::string directory = source.substr(0, source.rfind('/'));
    // For "plain" this is the test directory itself, where mkdir fails because it exists; that
    // result is ignored on purpose for this case.
    mkdir(directory.c_str(), 0700);
    make_file(source, "some text", ZKW_PLAIN);
    Watcher w;
    w.directory = directory;
    EXPECT_EQ(ZKW_COPY(source.c_str(), "", 512, ZKW_COMPRESSED, &w.progress),
              ZKW_OK);
    const std::string base = source.substr(source.rfind('/') + 1);
    ASSERT_FALSE(w.seen.empty());
    bool found = false;
    for (const std::string& n : w.seen) {
      // Accepts the base name followed by a dot and three more characters, such as README.123. If
      // the directory's dot were taken for an extension, the temporary file would land outside
      // this directory and nothing would match.
      if (n.size() == base.size() + 4 && n.compare(0, base.size(), base) == 0 &&
          n[base.size()] == '.') {
        found = true;
      }
    }
    EXPECT_TRUE(found) << name;
    EXPECT_EQ(content(name), "some text");
  }
  // The temporary file has taken the source's place, so the source name is the one entry left.
  EXPECT_EQ(list(path("V1.2")), std::vector<std::string>{"README"});
}

TEST_F(Copy, ToATargetLeavesTheSourceAndReplacesTheTarget) {
  for (int16_t compression : {ZKW_COMPRESSED, ZKW_PLAIN}) {
    const std::string bytes = sample_bytes(9000, 5);
    make_file(path("src"), bytes, ZKW_COMPRESSED);
    stamp(path("src"), 1400000000, 123);
    // The raw bytes are kept, not the logical content, so a rewrite of the source in another form
    // would show as well.
    const std::string before = read_file(path("src"));
    // The old target is far longer than the 9000 bytes copied. Any tail left from it would break
    // the exact comparison made for the plain result.
    ASSERT_TRUE(write_file(path("dst"), std::string(50000, 'q')));
    EXPECT_EQ(ZKW_COPY(path("src").c_str(), path("dst").c_str(), 1000,
                       compression, nullptr),
              ZKW_OK);
    EXPECT_EQ(read_file(path("src")), before);
    EXPECT_EQ(content("dst"), bytes);
    EXPECT_EQ(kind("dst"), compression == ZKW_PLAIN ? 0 : 110);
    if (compression == ZKW_PLAIN) {
      EXPECT_EQ(read_file(path("dst")), bytes);
    }
    EXPECT_EQ(modified(path("dst")).tv_sec, 1400000000);
    EXPECT_EQ(modified(path("dst")).tv_nsec, 123);
  }
}

// One copy and the done counts its messages should carry, in order.
struct ProgressCase {
  size_t length;
  int16_t buffer;
  std::vector<int32_t> done;
};

void PrintTo(const ProgressCase& c, std::ostream* os) {
  test::print_fields(os, "length", c.length, "buffer", c.buffer, "done",
                     c.done);
}

// Adds the parameter to the shared fixture in the same way as CopyInPlace.
class CopyProgress : public Copy,
                     public testing::WithParamInterface<ProgressCase> {};

TEST_P(CopyProgress, MessagesBeforeAfterEachStepAndAtTheEnd) {
  const ProgressCase& c = GetParam();
  make_file(path("s"), sample_bytes(c.length), ZKW_PLAIN);
  Watcher w;
  w.progress.cancel = 7;  // cleared on entry
  // A stale count must be reset before the first message, which is expected to report 0.
  w.progress.done = 12345;
  EXPECT_EQ(ZKW_COPY(path("s").c_str(), path("t").c_str(), c.buffer,
                     ZKW_COMPRESSED, &w.progress),
            ZKW_OK);
  EXPECT_EQ(w.done, c.done);
  EXPECT_EQ(w.messages, std::vector<uint16_t>(c.done.size(), 0x8001));
  EXPECT_EQ(w.progress.total, static_cast<int32_t>(c.length));
  // The source is plain, so its physical size equals its logical length.
  EXPECT_EQ(w.progress.physical, static_cast<int32_t>(c.length));
  EXPECT_EQ(w.progress.cancel, 0);
  EXPECT_EQ(content("t"), sample_bytes(c.length));
}

// 10000 bytes make steps of 4096, 4096 and 1808. An empty source has no step, just the two outer
// messages, and an exact multiple gets no extra empty step. A buffer larger than the file gives
// one short step.
INSTANTIATE_TEST_SUITE_P(
    Steps, CopyProgress,
    testing::Values(ProgressCase{10000, 4096, {0, 4096, 8192, 10000, 10000}},
                    ProgressCase{0, 4096, {0, 0}},
                    ProgressCase{4096, 4096, {0, 4096, 4096}},
                    ProgressCase{300, 16384, {0, 300, 300}}));

TEST_F(Copy, MessagesToAWindowThatIsGoneAreDropped) {
  make_file(path("s"), "abc", ZKW_PLAIN);
  ZKW_PROGRESS progress{};
  // No window was created under this number. The lost messages must neither stop the copy nor keep
  // the record from being updated, so done still reaches 3.
  progress.window = 65000;
  EXPECT_EQ(ZKW_COPY(path("s").c_str(), path("t").c_str(), 512,
                     ZKW_COMPRESSED, &progress),
            ZKW_OK);
  EXPECT_EQ(progress.done, 3);
}

TEST_F(Copy, CancelDuringTheFirstMessageStopsAfterTheFirstStep) {
  make_file(path("s"), sample_bytes(10000), ZKW_PLAIN);
  Watcher w;
  w.cancel_at = 0;
  EXPECT_EQ(ZKW_COPY(path("s").c_str(), path("t").c_str(), 4096, ZKW_PLAIN,
                     &w.progress),
            ZKW_E_CANCELLED);
  // Cancel is looked at after a step's message, not before the first step. The request made at 0
  // therefore still lets 4096 bytes through, and no closing message follows.
  EXPECT_EQ(w.done, (std::vector<int32_t>{0, 4096}));
  // The target remains, closed, with the first step in it.
  EXPECT_EQ(read_file(path("t")), sample_bytes(10000).substr(0, 4096));

  // In place, the source stays as it was and no temporary file is left.
  const std::string before = read_file(path("s"));
  Watcher again;
  // Message 2 reports 8192, and the request made there takes effect at once: the remaining 1808
  // bytes are not copied.
  again.cancel_at = 2;
  EXPECT_EQ(ZKW_COPY(path("s").c_str(), nullptr, 4096, ZKW_COMPRESSED,
                     &again.progress),
            ZKW_E_CANCELLED);
  EXPECT_EQ(again.done, (std::vector<int32_t>{0, 4096, 8192}));
  EXPECT_EQ(read_file(path("s")), before);
  // "t" is what the first cancelled copy left; the in-place copy added nothing.
  EXPECT_EQ(list(dir.path()), (std::vector<std::string>{"s", "t"}));
}

TEST_F(Copy, BufferSizesZeroAndOneHundred) {
  make_file(path("s"), "abc", ZKW_PLAIN);
  // Created after make_file, so that the memory used for preparing the source is not counted.
  test::CountingMemory memory;
  ZKW_PROGRESS progress{};
  progress.cancel = 3;
  EXPECT_EQ(ZKW_COPY(path("s").c_str(), path("t").c_str(), 0, 0, &progress),
            ZKW_E_PARAM);
  // The cancel field is cleared before the buffer size is checked, and the size is refused before
  // any memory is asked for.
  EXPECT_EQ(progress.cancel, 0);
  EXPECT_EQ(memory.calls(), 0);
  EXPECT_EQ(ZKW_COPY(path("s").c_str(), path("t").c_str(), -4096, 0,
                     nullptr),
            ZKW_E_PARAM);
  EXPECT_EQ(memory.calls(), 0);
  // 100 bytes are allocated, then refused by the source's open.
  EXPECT_EQ(ZKW_COPY(path("s").c_str(), path("t").c_str(), 100, 0, nullptr),
            ZKW_E_PARAM);
  EXPECT_GE(memory.calls(), 1);
  // The refusal comes after the allocation here, so the error path has to give the buffer back.
  EXPECT_EQ(memory.live(), 0);
  EXPECT_EQ(list(dir.path()), std::vector<std::string>{"s"});
  EXPECT_EQ(ZKW_COPY(path("s").c_str(), nullptr, 100, 0, nullptr),
            ZKW_E_PARAM);
  EXPECT_EQ(list(dir.path()), std::vector<std::string>{"s"});
}

TEST_F(Copy, NoMemoryForTheBuffer) {
  make_file(path("s"), "abc", ZKW_PLAIN);
  test::CountingMemory memory;
  // The first allocation of the copy fails. The call must end with the memory status and leave
  // neither a temporary file nor a live block.
  memory.fail_nth(1);
  EXPECT_EQ(ZKW_COPY(path("s").c_str(), nullptr, 4096, 0, nullptr),
            ZKW_E_MEMORY);
  EXPECT_EQ(list(dir.path()), std::vector<std::string>{"s"});
  EXPECT_EQ(memory.live(), 0);
}

TEST_F(Copy, TargetsOf149And150Characters) {
  make_file(path("s"), "abc", ZKW_PLAIN);
  // One character goes to the slash between directory and name. The test directory's own path must
  // be shorter than 148 characters, or the unsigned subtraction leaves no usable length.
  const size_t room = 149 - dir.path().size() - 1;
  const std::string fits = path(std::string(room, 'n'));
  ASSERT_EQ(fits.size(), 149u);
  EXPECT_EQ(ZKW_COPY(path("s").c_str(), fits.c_str(), 512, 0, nullptr),
            ZKW_OK);
  EXPECT_EQ(access(fits.c_str(), F_OK), 0);
  const std::string too_long = path(std::string(room + 1, 'n'));
  EXPECT_EQ(ZKW_COPY(path("s").c_str(), too_long.c_str(), 512, 0, nullptr),
            ZKW_E_PARAM);
  EXPECT_NE(access(too_long.c_str(), F_OK), 0);
  // In place, the source name is the one that must fit, with room for the
  // temporary suffix after its cut.
  EXPECT_EQ(ZKW_COPY(too_long.c_str(), nullptr, 512, 0, nullptr),
            ZKW_E_PARAM);
  // The name part has no dot, so nothing is cut and the temporary name would need 149 + 4
  // characters. The same path was fine as a target because a target gets no suffix.
  EXPECT_EQ(ZKW_COPY(fits.c_str(), nullptr, 512, 0, nullptr), ZKW_E_PARAM);
  // The file still has the compressed kind from the first copy, so the refused calls did not touch
  // it. This also shows that a compression argument of 0 compresses.
  EXPECT_EQ(kind(std::string(room, 'n')), 110);
}

TEST_F(Copy, RefusedSourcesAndTargets) {
  EXPECT_EQ(ZKW_COPY(nullptr, nullptr, 512, 0, nullptr), ZKW_E_PARAM);
  EXPECT_EQ(ZKW_COPY(path("none").c_str(), path("t").c_str(), 512, 0,
                     nullptr),
            ZKW_E_OPEN);
  EXPECT_EQ(ZKW_COPY(path("none").c_str(), nullptr, 512, 0, nullptr),
            ZKW_E_OPEN);
  // The source is opened before the target is made, so a missing source leaves no empty target
  // behind.
  EXPECT_TRUE(list(dir.path()).empty());
  make_file(path("s"), "abc", ZKW_PLAIN);
  EXPECT_EQ(ZKW_COPY(path("s").c_str(), path("t").c_str(), 512, 5, nullptr),
            ZKW_E_PARAM);
  // A target that reaches the source itself would destroy it.
  ASSERT_EQ(symlink(path("s").c_str(), path("link").c_str()), 0);
  // The link has a different path but leads to the same file, so comparing the two names as text
  // would not be enough to refuse it.
  for (const char* same : {"s", "link"}) {
    EXPECT_EQ(ZKW_COPY(path("s").c_str(), path(same).c_str(), 512, 0,
                       nullptr),
              ZKW_E_PARAM);
    EXPECT_EQ(read_file(path("s")), "abc");
  }
  // A target in a directory that does not exist.
  EXPECT_EQ(ZKW_COPY(path("s").c_str(), path("no/t").c_str(), 512, 0,
                     nullptr),
            ZKW_E_OPEN);
}

TEST_F(Copy, AllTemporaryNamesTaken) {
  make_file(path("d.bin"), "abc", ZKW_PLAIN);
  char name[COPY_NAME_SIZE];
  ASSERT_TRUE(copy_name_take(name, path("d.bin").c_str()));
  const uint16_t cut = copy_name_cut(name);
  // The copy draws from the same generator, so seeding it alike before both runs makes it try
  // exactly the names occupied here.
  platform_seed(2024);
  for (int i = 0; i < COPY_NAME_TRIES; ++i) {
    ASSERT_TRUE(copy_name_suffix(name, cut));
    ASSERT_TRUE(write_file(name, "other"));
  }
  // The files are counted rather than computed from COPY_NAME_TRIES, because a number drawn twice
  // yields one file.
  const size_t files = list(dir.path()).size();
  platform_seed(2024);
  EXPECT_EQ(ZKW_COPY(path("d.bin").c_str(), nullptr, 512, 0, nullptr),
            ZKW_E_PARAM);
  EXPECT_EQ(list(dir.path()).size(), files);
  EXPECT_EQ(read_file(path("d.bin")), "abc");
}

TEST_F(Copy, FailuresInPlaceLeaveTheSourceUntouched) {
  // The result cannot be created after its name was reserved.
  make_file(path("s"), "abc", ZKW_PLAIN);
  EXPECT_EQ(ZKW_COPY(path("s").c_str(), nullptr, 512, 5, nullptr),
            ZKW_E_PARAM);
  // The bad compression value is found after the name was reserved, so the reserved file has to be
  // removed again while the source stays as it is.
  EXPECT_EQ(read_file(path("s")), "abc");
  EXPECT_EQ(list(dir.path()), std::vector<std::string>{"s"});
  // The source's directory refuses new names: nothing can be reserved.
  mkdir(path("ro").c_str(), 0700);
  make_file(path("ro/s"), "abc", ZKW_PLAIN);
  // Without write permission the directory can still be listed and entered, but no name can be
  // added to it.
  ASSERT_EQ(chmod(path("ro").c_str(), 0500), 0);
  // Some users, such as root, are not bound by permissions. If a trial file can be written despite
  // the mode, the failure cannot be provoked and the test is skipped.
  if (access(path("ro/x").c_str(), F_OK) != 0 &&
      write_file(path("ro/x"), "")) {
    GTEST_SKIP() << "permissions are not enforced here";
  }
  EXPECT_EQ(ZKW_COPY(path("ro/s").c_str(), nullptr, 512, 0, nullptr),
            ZKW_E_OPEN);
  EXPECT_EQ(read_file(path("ro/s")), "abc");
  // Write permission is restored so that the directory's entries can be removed again afterwards.
  chmod(path("ro").c_str(), 0700);
  EXPECT_EQ(list(path("ro")), std::vector<std::string>{"s"});
}

}  // namespace
}  // namespace revaro
