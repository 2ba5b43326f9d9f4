// revaro_copy: the copy under an options record, in place and to a target,
// and options refused before anything is made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "api/copy_support.h"
#include "api/entry_support.h"
#include "revaro/revaro.h"
#include "support/temp_dir.h"

namespace revaro {
namespace {

using test::header_block_size;
using test::list;
using test::make_file;
using test::read_all;
using test::read_file;
using test::sample_bytes;
using test::TempDir;
using test::Watcher;

// Reads the logical bytes through the library, so the same comparison works for plain and
// compressed files. The handle is closed before returning, which leaves the path free for a
// further copy.
std::string content(const std::string& path) {
  const int16_t h = test::must_open(path, 0);
  ZKW_STATUS status;
  std::string out = read_all(h, &status);
  EXPECT_EQ(status, ZKW_OK);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  return out;
}

// The defaults are filled in first, so a test starts from a complete record and changes just the
// fields it is about.
REVARO_OPTIONS with_blocks(int32_t file_block, int32_t cache_block) {
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.file_block_size = file_block;
  o.cache_block_size = cache_block;
  return o;
}

TEST(CopyOptions, InPlaceStepsByTheLargerBlockAndKeepsTheStamp) {
  TempDir dir;
  const std::string path = dir.file("data.txt");
  const std::string bytes = sample_bytes(200000, 9);
  make_file(path, bytes, ZKW_PLAIN);
  ASSERT_EQ(chmod(path.c_str(), 0604), 0);
  const timespec times[2] = {{1600000000, 5}, {1600000100, 777}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  Watcher w;
  // The step is the larger of the two sizes, 64512. Three steps reach 193536 and a fourth carries
  // the remaining 6464 bytes to 200000, which the closing message then repeats.
  REVARO_OPTIONS o = with_blocks(64512, 4096);
  o.flags = ZKW_FLAG_DURABLE | ZKW_FLAG_CHECKSUMS;
  ASSERT_EQ(revaro_copy(path.c_str(), nullptr, &o, &w.progress), ZKW_OK);
  EXPECT_EQ(w.done,
            (std::vector<int32_t>{0, 64512, 129024, 193536, 200000, 200000}));
  EXPECT_EQ(header_block_size(path), 64512);
  EXPECT_EQ(content(path), bytes);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions to compare with the 0604 set before
  // the copy.
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000100);
  EXPECT_EQ(st.st_mtim.tv_nsec, 777);
  EXPECT_EQ(list(dir.path()), std::vector<std::string>{"data.txt"});

  // Back to plain under a cache block larger than the file's blocks.
  o = with_blocks(64, 16384);
  o.compression = ZKW_PLAIN;
  Watcher back;
  // An empty target means in place, just as a null one does.
  ASSERT_EQ(revaro_copy(path.c_str(), "", &o, &back.progress), ZKW_OK);
  // Here the cache block is the larger size: 200000 bytes in steps of 16384 take 13 steps, plus
  // the opening and closing messages.
  EXPECT_EQ(back.done.size(), 2u + 13u);
  EXPECT_EQ(read_file(path), bytes);
}

TEST(CopyOptions, RefusedBeforeAnythingIsMade) {
  TempDir dir;
  const std::string source = dir.file("s");
  make_file(source, "abc", ZKW_PLAIN);
  const std::string target = dir.file("t");
  // One more than the 64512 accepted in the test above.
  REVARO_OPTIONS bad = with_blocks(64513, 4096);
  ZKW_PROGRESS progress{};
  progress.cancel = 4;
  EXPECT_EQ(revaro_copy(source.c_str(), target.c_str(), &bad, &progress),
            ZKW_E_PARAM);
  // The cancel field is cleared even when the options are refused, so a stale value does not
  // outlast the call.
  EXPECT_EQ(progress.cancel, 0);
  // The record is rebuilt so that the compression is its one bad value; below, the compression is
  // put right before the size is spoiled.
  bad = with_blocks(4096, 4096);
  bad.compression = 2;
  EXPECT_EQ(revaro_copy(source.c_str(), nullptr, &bad, nullptr), ZKW_E_PARAM);
  bad.compression = ZKW_COMPRESSED;
  bad.size = 2;
  EXPECT_EQ(revaro_copy(source.c_str(), nullptr, &bad, nullptr), ZKW_E_PARAM);
  EXPECT_EQ(revaro_copy(nullptr, target.c_str(), nullptr, nullptr),
            ZKW_E_PARAM);
  EXPECT_EQ(revaro_copy("", target.c_str(), nullptr, nullptr), ZKW_E_PARAM);
  EXPECT_EQ(revaro_copy(dir.file("none").c_str(), nullptr, nullptr, nullptr),
            ZKW_E_OPEN);
  // None of the refusals left a target or a temporary file behind.
  EXPECT_EQ(list(dir.path()), std::vector<std::string>{"s"});
  EXPECT_EQ(read_file(source), "abc");
  // Null options: a compressed copy with the default blocks.
  EXPECT_EQ(revaro_copy(source.c_str(), target.c_str(), nullptr, nullptr),
            ZKW_OK);
  EXPECT_EQ(header_block_size(target), REVARO_DEFAULT_FILE_BLOCK_SIZE);
  EXPECT_EQ(content(target), "abc");
}

}  // namespace
}  // namespace revaro
