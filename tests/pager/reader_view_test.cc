// A read-only pager handle beside a writer handle of the same file: each of
// its reads gives the last commit while the writer's changes, cuts and
// growth already stand in the file, and the first read after the commit
// gives the new one; the commit count's file goes with the last process
// using it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/device.h"
#include "pager/commit_counter.h"
#include "pager/pager.h"
#include "support/temp_dir.h"

namespace revaro::test {
namespace {

constexpr uint32_t kPage = PAGER_PAGE_SIZE;

std::string pattern(char seed, size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 % 251);
  return s;
}

// Everything a handle reads from 0 to its end, as one call of the library
// does: following the writer's commits first.
std::string read_whole(int16_t h) {
  std::string out;
  if (pager_follow(h, 0, nullptr) < 0) return "follow failed";
  if (pager_seek(h, 0, DEVICE_SEEK_SET) != 0) return "seek failed";
  char buffer[3000];
  for (;;) {
    const uint16_t got = pager_read(h, buffer, sizeof buffer);
    if (got == DEVICE_IO_FAILED) return "read failed";
    if (got == 0) break;
    out.append(buffer, got);
  }
  // The call ends: whatever it held back goes.
  pager_follow(h, FOLLOW_LOOK, nullptr);
  return out;
}

// "same", or where two contents first differ.
std::string compared(const std::string& got, const std::string& want) {
  if (got == want) return "same";
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return "differ at " + std::to_string(i) + " (" + std::to_string(got.size()) +
         " bytes, want " + std::to_string(want.size()) + ")";
}

void write_at(int16_t h, int32_t at, const std::string& bytes) {
  ASSERT_EQ(pager_seek(h, at, DEVICE_SEEK_SET), at);
  for (size_t done = 0; done < bytes.size();) {
    const auto n = static_cast<uint16_t>(
        std::min<size_t>(bytes.size() - done, 60000));
    ASSERT_EQ(pager_write(h, bytes.data() + done, n), n);
    done += n;
  }
}

// What the writer does before its commit, and the content it commits.
struct Change {
  const char* name;
  void (*apply)(int16_t writer);
  std::string (*after)(const std::string& before);
};

const Change kChanges[] = {
    // More pages than a handle holds back, so that most reach the file.
    {"overwrite",
     [](int16_t w) { write_at(w, 0, pattern('b', 80 * kPage)); },
     [](const std::string& before) {
       return pattern('b', 80 * kPage) + before.substr(80 * kPage);
     }},
    {"cut",
     [](int16_t w) {
       write_at(w, 0, pattern('c', 70 * kPage));
       ASSERT_EQ(pager_truncate(w, 3 * kPage + 100), 0);
     },
     [](const std::string&) { return pattern('c', 3 * kPage + 100); }},
    {"grow",
     [](int16_t w) { write_at(w, 80 * kPage - 10, pattern('g', 90 * kPage)); },
     [](const std::string& before) {
       return before.substr(0, 80 * kPage - 10) + pattern('g', 90 * kPage);
     }},
};

// Whether the commit count of the file at path has a file now.
bool counted(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  char name[128];
  std::snprintf(name, sizeof name, "%s%016llx-%016llx", PAGER_COUNTER_PREFIX,
                static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  struct stat counter {};
  return stat(name, &counter) == 0;
}

class ReaderView : public ::testing::TestWithParam<Change> {};

TEST_P(ReaderView, ReadsTheLastCommitUntilTheNext) {
  TempDir dir;
  const std::string path = dir.file("f");
  const std::string before = pattern('a', 80 * kPage + 123);
  {
    const int16_t w = journal_open(path.c_str(), MODE_CREATE_FILE,
                                   PERM_CREATE_FILE);
    ASSERT_GE(w, 0);
    write_at(w, 0, before);
    ASSERT_EQ(pager_flush(w), 0);
    ASSERT_EQ(pager_close(w), 0);
  }
  for (const bool paged : {false, true}) {
    SCOPED_TRACE(paged ? "pages" : "straight");
    const int16_t reader = paged ? pager_open(path.c_str(), MODE_OPEN_READ, 0)
                                 : journal_open(path.c_str(), MODE_OPEN_READ, 0);
    ASSERT_GE(reader, 0);
    pager_follow(reader, FOLLOW_LOOK, nullptr);  // the open ends
    const std::string committed = read_whole(reader);
    const int16_t writer =
        journal_open(path.c_str(), MODE_OPEN_WRITE, 0);
    ASSERT_GE(writer, 0);
    GetParam().apply(writer);
    EXPECT_EQ(compared(read_whole(reader), committed), "same");
    EXPECT_EQ(pager_seek(reader, 0, DEVICE_SEEK_END),
              static_cast<int32_t>(committed.size()));
    EXPECT_TRUE(counted(path));
    ASSERT_EQ(pager_flush(writer), 0);
    EXPECT_EQ(compared(read_whole(reader), GetParam().after(committed)),
              "same");
    ASSERT_EQ(pager_close(writer), 0);
    EXPECT_EQ(pager_close(reader), 0);
    // Back to the first content for the next reader.
    const int16_t w = journal_open(path.c_str(), MODE_CREATE_FILE,
                                   PERM_CREATE_FILE);
    ASSERT_GE(w, 0);
    write_at(w, 0, before);
    ASSERT_EQ(pager_flush(w), 0);
    ASSERT_EQ(pager_close(w), 0);
  }
}

TEST(CommitCount, GoesWithTheLastProcessUsingIt) {
  TempDir dir;
  const std::string path = dir.file("f");
  {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("bytes", f);
    std::fclose(f);
  }
  // A count is named by device and inode: a process that used a file this
  // file's inode had before (removed since) may keep its count a while.
  if (counted(path)) {
    GTEST_SKIP() << "a count of an earlier file of this inode is in use";
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int16_t h = journal_open(path.c_str(), MODE_OPEN_READ, 0);
    if (h >= 0) pager_follow(h, FOLLOW_LOOK, nullptr);
    const bool seen = h >= 0 && counted(path);
    if (h >= 0) pager_close(h);
    std::exit(seen && counted(path) ? 0 : 1);  // kept until the exit
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(counted(path));
}

INSTANTIATE_TEST_SUITE_P(Changes, ReaderView, ::testing::ValuesIn(kChanges),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace revaro::test
