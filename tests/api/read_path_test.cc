// Reads that pass the cache or the pager's pages still see every write not
// yet committed: dirty cache blocks, pages waiting in the pager, and bytes
// past the file's end that only the cache's length holds.
#include <gtest/gtest.h>

#include <string>

#include "api/entry_support.h"
#include "revaro/revaro.h"
#include "support/print_fields.h"
#include "support/temp_dir.h"

namespace revaro {
namespace {

using test::must_open;
using test::read_all;
using test::sample_bytes;
using test::TempDir;
using test::write_bytes;

struct PathCase {
  int16_t compression;
  int16_t block_size;  // cache block and file block
};

void PrintTo(const PathCase& c, std::ostream* os) {
  test::print_fields(os, "compression", c.compression, "block_size", c.block_size);
}

class ReadPath : public testing::TestWithParam<PathCase> {};

void put(int16_t h, int32_t at, const std::string& bytes, std::string* model) {
  int32_t p = 0;
  ASSERT_EQ(ZKW_SEEK(h, at, ZKW_SEEK_SET, &p), ZKW_OK);
  ASSERT_EQ(write_bytes(h, bytes), ZKW_OK);
  if (model->size() < at + bytes.size()) model->resize(at + bytes.size());
  model->replace(static_cast<size_t>(at), bytes.size(), bytes);
}

std::string get(int16_t h, int32_t at, int32_t count) {
  int32_t p = 0;
  EXPECT_EQ(ZKW_SEEK(h, at, ZKW_SEEK_SET, &p), ZKW_OK);
  std::string out(static_cast<size_t>(count), '\0');
  int32_t done = 0;
  EXPECT_EQ(ZKW_READ(h, out.data(), count, &done), ZKW_OK);
  out.resize(static_cast<size_t>(done));
  return out;
}

TEST_P(ReadPath, WholeBlockReadsSeeUncommittedWrites) {
  const PathCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("f");
  std::string model;
  int16_t h = must_open(path, ZKW_FLAG_CREATE, c.compression, 8, c.block_size);
  put(h, 0, sample_bytes(200000, 3), &model);
  ASSERT_EQ(ZKW_FLUSH(h), ZKW_OK);
  // Changes in the cache and, once written back, in the pager, uncommitted.
  put(h, 3 * c.block_size, sample_bytes(10, 4), &model);
  put(h, 20 * c.block_size + 5, sample_bytes(3 * c.block_size, 5), &model);
  // Past the file's end: a gap of zeros and one byte.
  put(h, 260000, "z", &model);
  const int32_t b = c.block_size;
  for (int32_t at : {0, b, 10 * b}) {
    EXPECT_EQ(get(h, at, 65534), model.substr(static_cast<size_t>(at), 65534)) << at;
  }
  EXPECT_EQ(get(h, 196608, 65534), model.substr(196608));
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  h = must_open(path, 0, c.compression, 8, c.block_size);
  ZKW_STATUS status;
  EXPECT_EQ(read_all(h, &status), model);
  EXPECT_EQ(status, ZKW_OK);
  ZKW_CLOSE(h);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadPath,
                         testing::Values(PathCase{ZKW_PLAIN, 512},
                                         PathCase{ZKW_PLAIN, 4096},
                                         PathCase{ZKW_COMPRESSED, 4096},
                                         PathCase{ZKW_COMPRESSED, 1024}));

}  // namespace
}  // namespace revaro
