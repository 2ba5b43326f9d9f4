// revaro_open's options record: what each field accepts and refuses, the
// defaults, and records shorter or longer than this library's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/entry_support.h"
#include "revaro/revaro.h"
#include "support/print_fields.h"
#include "support/temp_dir.h"

namespace revaro {
namespace {

using test::header_block_size;
using test::make_file;
using test::read_file;
using test::TempDir;
using test::write_bytes;

// Starting record for the cases: the library's defaults with the create flag. The 0x5A fill makes
// a field that init skipped hold 0x5A5A5A5A instead of a zero that could pass for a default. The
// flags are assigned here, so cases that need more flags add them with |= to keep the create flag.
REVARO_OPTIONS create_options() {
  REVARO_OPTIONS o;
  std::memset(&o, 0x5A, sizeof o);  // init must set every field
  revaro_options_init(&o);
  o.flags = ZKW_FLAG_CREATE;
  return o;
}

// One row of the table: an edit to the default record and what the open must then return. kind and
// block_size are read only when status is ZKW_OK, so refused rows carry 0, 0; block_size is
// compared only when the file turns out compressed, so the plain row's 0 is not looked at either.
struct OptionsCase {
  const char* name;
  // Edits the record in place. The test builds a new record for each case, so no change carries
  // over to another row.
  std::function<void(REVARO_OPTIONS&)> change;
  ZKW_STATUS status;
  int16_t kind;         // of the created file when accepted
  uint16_t block_size;  // of a compressed file created
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter; without it
// the struct would be printed as raw bytes.
void PrintTo(const OptionsCase& c, std::ostream* os) {
  test::print_fields(os, "name", c.name, "status", c.status);
}

class Options : public testing::TestWithParam<OptionsCase> {
 protected:
  TempDir dir;
};

// Applies the case's change to a fresh record and opens a missing file with it. A refusal must
// leave both the handle variable and the directory as they were; an accepted record is judged by
// the file it leaves once closed.
TEST_P(Options, CreatesWithTheRecordOrRefusesItWritingNothing) {
  const OptionsCase& c = GetParam();
  REVARO_OPTIONS o = create_options();
  c.change(o);
  const std::string path = dir.file("f");
  int16_t handle = -7;
  ASSERT_EQ(revaro_open(&handle, path.c_str(), &o), c.status);
  if (c.status != ZKW_OK) {
    // -7 was put there before the open, so any store to the handle on the refused path shows.
    EXPECT_EQ(handle, -7);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    return;
  }
  ASSERT_EQ(write_bytes(handle, "some content"), ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(handle), ZKW_OK);
  int16_t kind = -5;
  // The returned status is not looked at: no case expects kind -5, so a call that leaves kind
  // unset fails the next comparison.
  ZKW_EXISTS(path.c_str(), &kind, nullptr, nullptr);
  EXPECT_EQ(kind, c.kind);
  // A compressed file records its block size in its header. A plain one has no header, so its raw
  // bytes must be exactly the content written.
  if (kind == ZKW_LIBRARY_VERSION) {
    EXPECT_EQ(header_block_size(path), c.block_size);
  } else {
    EXPECT_EQ(read_file(path), "some content");
  }
}

const auto keep = [](REVARO_OPTIONS&) {};

// Limits are tested in pairs around the edge: file blocks of 64 and 64512 pass, 63 and 64513 are
// refused. 110 is the kind expected of a compressed file, and 16384 the file block size when a row
// sets none.
INSTANTIATE_TEST_SUITE_P(
    Fields, Options,
    testing::Values(
        OptionsCase{"Defaults", keep, ZKW_OK, 110, 16384},
        OptionsCase{"ZeroSizesTakeDefaults",
                    [](REVARO_OPTIONS& o) {
                      o.cache_kb = o.cache_block_size = o.file_block_size = 0;
                    },
                    ZKW_OK, 110, 16384},
        OptionsCase{"Plain", [](REVARO_OPTIONS& o) { o.compression = -1; },
                    ZKW_OK, 0, 0},
        OptionsCase{"OtherCompression",
                    [](REVARO_OPTIONS& o) { o.compression = 1; }, ZKW_E_PARAM,
                    0, 0},
        OptionsCase{"LargestFileBlock",
                    [](REVARO_OPTIONS& o) { o.file_block_size = 64512; },
                    ZKW_OK, 110, 64512},
        OptionsCase{"SmallestFileBlock",
                    [](REVARO_OPTIONS& o) { o.file_block_size = 64; }, ZKW_OK,
                    110, 64},
        OptionsCase{"FileBlockNotAPowerOfTwo",
                    [](REVARO_OPTIONS& o) { o.file_block_size = 40000; },
                    ZKW_OK, 110, 40000},
        OptionsCase{"FileBlockTooLarge",
                    [](REVARO_OPTIONS& o) { o.file_block_size = 64513; },
                    ZKW_E_PARAM, 0, 0},
        OptionsCase{"FileBlockTooSmall",
                    [](REVARO_OPTIONS& o) { o.file_block_size = 63; },
                    ZKW_E_PARAM, 0, 0},
        OptionsCase{"FileBlockNegative",
                    [](REVARO_OPTIONS& o) { o.file_block_size = -4096; },
                    ZKW_E_PARAM, 0, 0},
        OptionsCase{"SmallestCacheBlock",
                    [](REVARO_OPTIONS& o) {
                      // The smallest cache block in the smallest cache: 1 KB holds 1024 / 128 = 8
                      // blocks.
                      o.cache_block_size = 128;
                      o.cache_kb = 1;
                    },
                    ZKW_OK, 110, 16384},
        OptionsCase{"CacheBlockNotAPowerOfTwo",
                    [](REVARO_OPTIONS& o) { o.cache_block_size = 10000; },
                    ZKW_E_PARAM, 0, 0},
        OptionsCase{"CacheBlockTooLarge",
                    [](REVARO_OPTIONS& o) { o.cache_block_size = 32768; },
                    ZKW_E_PARAM, 0, 0},
        OptionsCase{"CacheBlockTooSmall",
                    [](REVARO_OPTIONS& o) { o.cache_block_size = 64; },
                    ZKW_E_PARAM, 0, 0},
        OptionsCase{"CacheWithoutRoomForOneBlock",
                    [](REVARO_OPTIONS& o) {
                      // The pair is at fault, not either value: 1 KB is accepted with 128-byte
                      // blocks above, but its 1024 bytes cannot hold one block of 2048.
                      o.cache_kb = 1;
                      o.cache_block_size = 2048;
                    },
                    ZKW_E_PARAM, 0, 0},
        OptionsCase{"CacheTooLarge",
                    [](REVARO_OPTIONS& o) { o.cache_kb = 2049; }, ZKW_E_PARAM,
                    0, 0},
        OptionsCase{"CacheNegative", [](REVARO_OPTIONS& o) { o.cache_kb = -1; },
                    ZKW_E_PARAM, 0, 0},
        OptionsCase{"DurableAndChecksums",
                    [](REVARO_OPTIONS& o) {
                      o.flags |= ZKW_FLAG_DURABLE | ZKW_FLAG_CHECKSUMS;
                    },
                    ZKW_OK, 110, 16384},
        OptionsCase{
            "NoChecksums",
            [](REVARO_OPTIONS& o) { o.flags |= REVARO_FLAG_NO_CHECKSUMS; },
            ZKW_OK, 110, 16384},
        OptionsCase{"ChecksumsAndNoChecksums",
                    [](REVARO_OPTIONS& o) {
                      // Contradictory flags are refused; neither one wins over the other.
                      o.flags |= ZKW_FLAG_CHECKSUMS | REVARO_FLAG_NO_CHECKSUMS;
                    },
                    ZKW_E_PARAM, 0, 0},
        OptionsCase{"UnknownFlag", [](REVARO_OPTIONS& o) { o.flags |= 256; },
                    ZKW_E_PARAM, 0, 0},
        OptionsCase{"LowestFlagBit", [](REVARO_OPTIONS& o) { o.flags |= 1; },
                    ZKW_E_PARAM, 0, 0},
        OptionsCase{"HighestFlagBit",
                    [](REVARO_OPTIONS& o) { o.flags |= 0x80000000u; },
                    ZKW_E_PARAM, 0, 0},
        OptionsCase{"Threads", [](REVARO_OPTIONS& o) { o.threads = 4; }, ZKW_OK,
                    110, 16384},
        OptionsCase{"TooManyThreads", [](REVARO_OPTIONS& o) { o.threads = 65; },
                    ZKW_E_PARAM, 0, 0},
        OptionsCase{"NegativeThreads",
                    [](REVARO_OPTIONS& o) { o.threads = -1; }, ZKW_E_PARAM, 0,
                    0},
        OptionsCase{"SizeZero", [](REVARO_OPTIONS& o) { o.size = 0; },
                    ZKW_E_PARAM, 0, 0},
        OptionsCase{"SizeShortOfItself", [](REVARO_OPTIONS& o) { o.size = 3; },
                    ZKW_E_PARAM, 0, 0},
        // Fields past the size are not read, however wrong they are.
        OptionsCase{"SizeBeforeThreads",
                    [](REVARO_OPTIONS& o) {
                      // The size ends just before threads, so -99 goes unread though
                      // NegativeThreads shows a negative count is refused. file_block_size lies
                      // before that point and still takes effect, hence 1000.
                      o.size = offsetof(REVARO_OPTIONS, threads);
                      o.threads = -99;
                      o.file_block_size = 1000;
                    },
                    ZKW_OK, 110, 1000},
        OptionsCase{"SizeBeforeFileBlock",
                    [](REVARO_OPTIONS& o) {
                      // 5 is below the minimum of 64 and would be refused if read; the default
                      // 16384 is used instead.
                      o.size = offsetof(REVARO_OPTIONS, file_block_size);
                      o.file_block_size = 5;
                    },
                    ZKW_OK, 110, 16384},
        OptionsCase{"SizeInsideFileBlock",
                    [](REVARO_OPTIONS& o) {
                      // A field only partly inside the size counts as absent. 1000 fits in two
                      // bytes, so on a little-endian machine copying just the covered part would
                      // give 1000 instead of the expected 16384.
                      o.size = offsetof(REVARO_OPTIONS, file_block_size) + 2;
                      o.file_block_size = 1000;
                    },
                    ZKW_OK, 110, 16384},
        OptionsCase{
            "SizeBeforeFlags",
            [](REVARO_OPTIONS& o) { o.size = offsetof(REVARO_OPTIONS, flags); },
            // Without the create flag the missing file is not made.
            ZKW_E_OPEN, 0, 0}),
    [](const testing::TestParamInfo<OptionsCase>& info) {
      // GoogleTest needs these names to be unique and free of spaces and punctuation, which binds
      // the name of each new row.
      return info.param.name;
    });

// A record from a program built with a longer one.
struct Longer {
  // Must stay first: the open is given the address of known, and the size set in it tells the
  // library that later follows.
  REVARO_OPTIONS known;
  int32_t later[2];
};

// Opens twice with records that differ only in one unknown field, so that field alone decides
// between refusal and success.
TEST(OptionsLonger, AcceptedOnlyWhenTheUnknownFieldsAreZero) {
  TempDir dir;
  const std::string path = dir.file("f");
  Longer l{};
  l.known = create_options();
  l.known.size = sizeof l;
  l.known.file_block_size = 2000;
  // The last unknown field is the nonzero one, so a check that stopped after the first would miss
  // it.
  l.later[1] = 1;
  int16_t handle = -7;
  EXPECT_EQ(revaro_open(&handle, path.c_str(), &l.known), ZKW_E_PARAM);
  EXPECT_EQ(handle, -7);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  l.later[1] = 0;
  ASSERT_EQ(revaro_open(&handle, path.c_str(), &l.known), ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(handle), ZKW_OK);
  // The known fields of a longer record still count: 2000 is not the default.
  EXPECT_EQ(header_block_size(path), 2000);
}

// Opens existing files with a record that asks for the other kind and another block size; the open
// must succeed and the file stay as it was made.
TEST(OptionsOpen, ExistingFilesKeepTheirKindAndBlockSize) {
  TempDir dir;
  const std::string packed = dir.file("packed");
  const std::string plain = dir.file("plain");
  make_file(packed, "packed bytes", ZKW_COMPRESSED, 1000);
  make_file(plain, "plain bytes", ZKW_PLAIN);
  // Without options: read-only with the defaults.
  int16_t handle = -7;
  ASSERT_EQ(revaro_open(&handle, packed.c_str(), nullptr), ZKW_OK);
  ZKW_STATUS status;
  EXPECT_EQ(test::read_all(handle, &status), "packed bytes");
  ASSERT_EQ(ZKW_CLOSE(handle), ZKW_OK);
  // Compression and file block size are for new files only.
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = ZKW_FLAG_WRITE;
  o.compression = ZKW_PLAIN;
  o.file_block_size = 64512;
  ASSERT_EQ(revaro_open(&handle, packed.c_str(), &o), ZKW_OK);
  // Overwrites the first byte only, proving that the handle really writes under the mismatched
  // options.
  ASSERT_EQ(write_bytes(handle, "P"), ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(handle), ZKW_OK);
  EXPECT_EQ(header_block_size(packed), 1000);
  o.compression = ZKW_COMPRESSED;
  ASSERT_EQ(revaro_open(&handle, plain.c_str(), &o), ZKW_OK);
  ASSERT_EQ(write_bytes(handle, "P"), ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(handle), ZKW_OK);
  // Still plain, with one byte changed and the rest kept; a conversion to compressed would have
  // altered the raw bytes.
  EXPECT_EQ(read_file(plain), "Plain bytes");
  // The same argument checks as ZKW_OPEN.
  EXPECT_EQ(revaro_open(nullptr, plain.c_str(), &o), ZKW_E_PARAM);
  EXPECT_EQ(revaro_open(&handle, nullptr, &o), ZKW_E_PARAM);
  EXPECT_EQ(revaro_open(&handle, "", &o), ZKW_E_PARAM);
  // o still has the write flag without the create flag, so a missing file is an open failure,
  // while the bad arguments above are parameter errors.
  EXPECT_EQ(revaro_open(&handle, dir.file("none").c_str(), &o), ZKW_E_OPEN);
}

}  // namespace
}  // namespace revaro
