// The exported file functions end to end: what each argument check
// refuses, the choice of device at open, and the results of every call on
// plain and compressed files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/entry_support.h"
#include "api/status.h"
#include "base/device.h"
#include "cache/lru.h"
#include "compressed/cf.h"
#include "pager/pager.h"
#include "revaro/revaro.h"
#include "support/print_fields.h"
#include "support/temp_dir.h"

namespace revaro {
namespace {

using test::make_file;
using test::must_open;
using test::read_all;
using test::read_file;
using test::sample_bytes;
using test::TempDir;
using test::write_bytes;
using test::write_file;

// gtest builds a new fixture object for each test, so every test has its own TempDir. Called
// without a name, path() gives the same file each time within a test, which lets the test close,
// damage and reopen it. It only builds the name; nothing is created.
class Entry : public testing::Test {
 protected:
  TempDir dir;
  std::string path(const char* name = "f") const { return dir.file(name); }
};

// Without the create flag neither a read-only nor a writing open makes the file, as the access()
// check at the end shows. The handle variable keeps its 1234, so a caller sees this failure in the
// status alone.
TEST_F(Entry, MissingFileGivesOpenWithoutTouchingTheHandle) {
  int16_t handle = 1234;
  EXPECT_EQ(ZKW_OPEN(&handle, path("none").c_str(), 0, 0, 8, 512),
            ZKW_E_OPEN);
  EXPECT_EQ(ZKW_OPEN(&handle, path("none").c_str(), ZKW_FLAG_WRITE, 0, 8,
                     512),
            ZKW_E_OPEN);
  EXPECT_EQ(handle, 1234);
  EXPECT_NE(access(path("none").c_str(), F_OK), 0);
}

// The cache size is given in KB and the block size in bytes: 1 KB is 1024 bytes, which holds no
// whole block of 2048 or 16384, so the open is refused although the create flag is set.
TEST_F(Entry, CacheWithoutRoomForOneBlockStoresNoHandle) {
  for (int16_t block : {2048, 16384}) {
    int16_t handle = 1234;
    EXPECT_EQ(ZKW_OPEN(&handle, path().c_str(), ZKW_FLAG_CREATE,
                       ZKW_PLAIN, 1, block),
              ZKW_E_PARAM);
    // Unlike the open of a missing file, this refusal overwrites the caller's variable, so code
    // must not count on the old value surviving every failed open.
    EXPECT_EQ(handle, -1);
  }
  // 1 KB holds one block of 1024 bytes.
  const int16_t h = must_open(path(), ZKW_FLAG_CREATE, ZKW_PLAIN, 1, 1024);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
}

// One way of creating a file and what must follow from it: the device the cache then works
// through, and the kind that ZKW_EXISTS reports once the file is closed.
struct KindCase {
  int16_t compression;
  const DEVICE_OPS* device;
  int16_t kind;
};

void PrintTo(const KindCase& c, std::ostream* os) {
  test::print_fields(os, "compression", c.compression, "device",
                     c.device == &PLAIN_DEVICE ? "plain" : "compressed",
                     "kind", c.kind);
}

class EntryKind : public Entry,
                  public testing::WithParamInterface<KindCase> {};

// The file is written through 1024-byte cache blocks in 4 KB and read back through 256-byte blocks
// in 2 KB. The kind and the content must therefore come from the file itself and not from the
// arguments of the later open.
TEST_P(EntryKind, CreatedKindIsRecognisedAtTheNextOpen) {
  const KindCase& c = GetParam();
  const std::string bytes = sample_bytes(5000);
  int16_t h = must_open(path(), ZKW_FLAG_CREATE, c.compression, 4, 1024);
  EXPECT_EQ(lru_device(h), c.device);
  ASSERT_EQ(write_bytes(h, bytes), ZKW_OK);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);

  for (int16_t flags : {0, ZKW_FLAG_WRITE}) {
    // The compression argument is not looked at without the create flag.
    h = must_open(path(), flags, 77, 2, 256);
    EXPECT_EQ(lru_device(h), c.device);
    ZKW_STATUS status;
    EXPECT_EQ(read_all(h, &status), bytes);
    EXPECT_EQ(status, ZKW_OK);
    EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  }
  int16_t kind = 5;
  int32_t logical = 0;
  int32_t physical = 0;
  EXPECT_EQ(ZKW_EXISTS(path().c_str(), &kind, &logical, &physical), ZKW_OK);
  EXPECT_EQ(kind, c.kind);
  EXPECT_EQ(logical, 5000);
  // ZKW_EXISTS counts the whole file on disk for both kinds. That differs from ZKW_PLENGTH, which
  // for a compressed file leaves out the client word and the block map.
  EXPECT_EQ(physical, static_cast<int32_t>(read_file(path()).size()));
  if (c.kind == ZKW_KIND_PLAIN) {
    EXPECT_EQ(read_file(path()), bytes);
  } else {
    EXPECT_LT(physical, 5000);
  }
}

// A compressed file reports 110 as its kind, the same number that ZKW_VERSION returns.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EntryKind,
    testing::Values(KindCase{ZKW_PLAIN, &JOURNAL_DEVICE, ZKW_KIND_PLAIN},
                    KindCase{ZKW_COMPRESSED, &CF_DEVICE, 110}));

// Flags of 0 open the file for reading only, yet a write succeeds because it goes no further than
// the cache. The error comes up when the changed block has to reach the file: first at the flush
// and, as the block is still changed, again at the close.
TEST_F(Entry, ReadOnlyHandleAcceptsWritesButFailsTheirWriteBack) {
  for (int16_t compression : {ZKW_PLAIN, ZKW_COMPRESSED}) {
    make_file(path(), "0123456789", compression);
    const std::string before = read_file(path());
    int16_t h = must_open(path(), 0);
    int32_t done = 0;
    EXPECT_EQ(ZKW_WRITE(h, "abc", 3, &done), ZKW_OK);
    EXPECT_EQ(done, 3);
    EXPECT_EQ(ZKW_FLUSH(h), ZKW_E_WRITE) << compression;
    EXPECT_EQ(ZKW_CLOSE(h), ZKW_E_WRITE) << compression;
    EXPECT_EQ(read_file(path()), before);
    // A close that fails still gives up the handle, so the next call on it is refused like one on
    // any handle that is not open. Callers must not retry the close.
    int32_t length = 0;
    EXPECT_EQ(ZKW_LENGTH(h, &length), ZKW_E_PARAM);
  }
}

// One call on a read-only handle of a plain file and what it gives.
struct ReadOnlyStep {
  // kWrite stores bytes that differ from the file's, while kRewrite stores the very bytes the file
  // already holds. The two are kept apart because only a real difference makes a block count as
  // changed.
  enum Kind { kRead, kWrite, kRewrite, kFlush } kind;
  // The test seeks here before the step, flushes included. After a failure the expected position
  // is this value plus the bytes moved before the failing block.
  int32_t at;
  int32_t count;
  ZKW_STATUS status;
  int32_t position;  // ZKW_TELL after the call
};

// The steps run in order on one handle, so each starts from the cache the earlier ones left. In
// the case of the block read lately, block 2 is read, block 0 is changed and block 2 is read
// again. Block 0 is then the older one, and the read at 3072 fails because it must take that
// buffer; if the second read did not count as a use, the unchanged block 2 would give way and the
// read would succeed.
struct ReadOnlyCase {
  const char* name;
  std::vector<ReadOnlyStep> steps;
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }

class ReadOnlyPlain : public testing::TestWithParam<ReadOnlyCase> {};

// A read-only handle takes writes into its cache, whose write-backs fail:
// with two buffers of 512 bytes, a call fails exactly when the block it
// needs a buffer for must take that of a changed block, and a flush when a
// block is changed, however the handle's reads reach the file.
TEST_P(ReadOnlyPlain, WriteBacksFailWhereTheCacheNeedsThem) {
  TempDir dir;
  const std::string path = dir.file("plain");
  const std::string bytes = sample_bytes(8192, 9);
  make_file(path, bytes, ZKW_PLAIN);
  // 1 KB divided into blocks of 512 bytes gives the two buffers that all the cases are worked out
  // for. Changing either number changes which steps fail.
  const int16_t h = must_open(path, 0, 0, 1, 512);
  std::string buffer(8192, '\0');
  for (size_t i = 0; i < GetParam().steps.size(); ++i) {
    const ReadOnlyStep& step = GetParam().steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    ASSERT_EQ(ZKW_SEEK(h, step.at, ZKW_SEEK_SET, nullptr), ZKW_OK);
    int32_t done = 0;
    ZKW_STATUS status = ZKW_OK;
    switch (step.kind) {
      case ReadOnlyStep::kRead:
        status = ZKW_READ(h, buffer.data(), step.count, &done);
        // The steps that read successfully do not touch bytes an earlier kWrite replaced, so the
        // original content is the right thing to compare with. A new case that reads back its own
        // 'w' bytes would need another expectation.
        if (status == ZKW_OK) {
          EXPECT_EQ(buffer.substr(0, static_cast<size_t>(done)),
                    bytes.substr(static_cast<size_t>(step.at),
                                 static_cast<size_t>(done)));
        }
        break;
      case ReadOnlyStep::kWrite:
        // The letter 'w' is not among the characters sample_bytes draws from, so every byte
        // written differs from the one in the file and the block is sure to count as changed.
        status = ZKW_WRITE(h, std::string(static_cast<size_t>(step.count), 'w').data(),
                           step.count, &done);
        break;
      case ReadOnlyStep::kRewrite:
        status = ZKW_WRITE(h, bytes.data() + step.at, step.count, &done);
        break;
      case ReadOnlyStep::kFlush:
        status = ZKW_FLUSH(h);
        break;
    }
    EXPECT_EQ(status, step.status);
    int32_t position = -1;
    EXPECT_EQ(ZKW_TELL(h, &position), ZKW_OK);
    EXPECT_EQ(position, step.position);
  }
  // The result is not checked because it depends on the case: the close fails when a changed block
  // is left in the cache and succeeds when there is none. What must hold in every case is the
  // comparison below, that the file kept its bytes.
  ZKW_CLOSE(h);
  EXPECT_EQ(read_file(path), bytes);
}

using RO = ReadOnlyStep;
// Blocks are 512 bytes, so offset 1024 starts block 2. In the long read, block 0 is changed and
// holds one buffer; block 2 takes the other and is delivered, then block 3 needs the buffer of
// block 0, whose write-back fails. The position stops at 1024 + 512 = 1536. In the last case the
// changed block is block 2: a read from 0 delivers block 0 and fails at block 1, leaving the
// position at 512.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadOnlyPlain,
    testing::Values(
        ReadOnlyCase{"rewriting_read_bytes_changes_nothing",
                     {{RO::kRead, 0, 512, ZKW_OK, 512},
                      {RO::kRewrite, 0, 512, ZKW_OK, 512},
                      {RO::kRewrite, 100, 50, ZKW_OK, 150},
                      {RO::kFlush, 0, 0, ZKW_OK, 0}}},
        ReadOnlyCase{"a_short_read_evicts_the_changed_block",
                     {{RO::kWrite, 0, 10, ZKW_OK, 10},
                      {RO::kRead, 1100, 10, ZKW_OK, 1110},
                      {RO::kRead, 2100, 10, ZKW_E_WRITE, 2100},
                      {RO::kFlush, 0, 0, ZKW_E_WRITE, 0}}},
        ReadOnlyCase{"a_long_read_stops_at_the_block_it_has_no_buffer_for",
                     {{RO::kWrite, 0, 10, ZKW_OK, 10},
                      {RO::kRead, 1024, 4096, ZKW_E_WRITE, 1536}}},
        ReadOnlyCase{"a_block_read_lately_keeps_its_buffer",
                     {{RO::kRead, 1024, 512, ZKW_OK, 1536},
                      {RO::kWrite, 0, 10, ZKW_OK, 10},
                      {RO::kRead, 1024, 512, ZKW_OK, 1536},
                      {RO::kRead, 3072, 512, ZKW_E_WRITE, 3072},
                      {RO::kRead, 4096, 1024, ZKW_E_WRITE, 4096},
                      {RO::kFlush, 0, 0, ZKW_E_WRITE, 0}}},
        ReadOnlyCase{"a_whole_block_written_is_changed",
                     {{RO::kWrite, 1024, 512, ZKW_OK, 1536},
                      {RO::kFlush, 0, 0, ZKW_E_WRITE, 0},
                      {RO::kRead, 0, 1024, ZKW_E_WRITE, 512}}}),
    [](const auto& info) { return std::string(info.param.name); });

// One seek from position 100 in a file of 1000 bytes.
struct SeekCase {
  int32_t offset;
  int16_t origin;
  ZKW_STATUS status;
  int32_t position;  // expected result, or the untouched value 555
};

void PrintTo(const SeekCase& c, std::ostream* os) {
  test::print_fields(os, "offset", c.offset, "origin", c.origin, "status",
                     c.status, "position", c.position);
}

class EntrySeek : public Entry,
                  public testing::WithParamInterface<SeekCase> {};

// A refused seek must leave two things alone: the caller's result variable, which keeps 555, and
// the handle's position, which ZKW_TELL must still give as 100.
TEST_P(EntrySeek, OriginsMoveThePositionThroughTheCache) {
  const SeekCase& c = GetParam();
  const int16_t h = must_open(path(), ZKW_FLAG_CREATE, ZKW_COMPRESSED);
  ASSERT_EQ(write_bytes(h, std::string(1000, 'x')), ZKW_OK);
  ASSERT_EQ(ZKW_SEEK(h, 100, ZKW_SEEK_SET, nullptr), ZKW_OK);
  int32_t position = 555;
  EXPECT_EQ(ZKW_SEEK(h, c.offset, c.origin, &position), c.status);
  EXPECT_EQ(position, c.position);
  int32_t told = 0;
  EXPECT_EQ(ZKW_TELL(h, &told), ZKW_OK);
  EXPECT_EQ(told, c.status == ZKW_OK ? c.position : 100);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
}

// ZKW_SEEK_CUR counts from 100 and ZKW_SEEK_END from 1000, so -5 gives 95 and 5000 gives 6000.
// Positions past the end or below 0 are accepted here; it is the later transfer that refuses a
// negative one. The sum has to fit in 32 bits: INT32_MAX + 100 does not, INT32_MIN + 100 does.
INSTANTIATE_TEST_SUITE_P(
    Origins, EntrySeek,
    testing::Values(SeekCase{7, ZKW_SEEK_SET, ZKW_OK, 7},
                    SeekCase{-5, ZKW_SEEK_CUR, ZKW_OK, 95},
                    SeekCase{0, ZKW_SEEK_END, ZKW_OK, 1000},
                    SeekCase{-1, ZKW_SEEK_END, ZKW_OK, 999},
                    SeekCase{5000, ZKW_SEEK_END, ZKW_OK, 6000},
                    SeekCase{-200, ZKW_SEEK_CUR, ZKW_OK, -100},
                    SeekCase{0, 0, ZKW_E_PARAM, 555},
                    SeekCase{0, 4, ZKW_E_PARAM, 555},
                    // A position that 32 bits cannot hold is refused.
                    SeekCase{INT32_MAX, ZKW_SEEK_CUR, ZKW_E_PARAM, 555},
                    SeekCase{INT32_MIN, ZKW_SEEK_CUR, ZKW_OK,
                             INT32_MIN + 100}));

// The file stays at the 11 bytes of "hello world" throughout. Each refused transfer must leave
// both the file and the count in done as they were, which is why done is set to 99 before the
// refusals.
TEST_F(Entry, TransfersAtTheEdges) {
  const int16_t h = must_open(path(), ZKW_FLAG_CREATE, ZKW_PLAIN);
  ASSERT_EQ(write_bytes(h, "hello world"), ZKW_OK);
  char buffer[32] = {};
  int32_t done = 99;
  // A count of 0 moves nothing and needs no buffer.
  EXPECT_EQ(ZKW_READ(h, nullptr, 0, &done), ZKW_OK);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(ZKW_WRITE(h, nullptr, 0, &done), ZKW_OK);
  EXPECT_EQ(done, 0);
  // At or past the logical length a read gives 0 bytes.
  done = 99;
  EXPECT_EQ(ZKW_READ(h, buffer, 10, &done), ZKW_OK);
  EXPECT_EQ(done, 0);
  // Of the 10 bytes asked for, only 11 - 7 = 4 lie before the end. A short read is a success, and
  // done tells how many bytes of the buffer are valid.
  ASSERT_EQ(ZKW_SEEK(h, 7, ZKW_SEEK_SET, nullptr), ZKW_OK);
  EXPECT_EQ(ZKW_READ(h, buffer, 10, &done), ZKW_OK);
  EXPECT_EQ(done, 4);
  EXPECT_EQ(std::string(buffer, 4), "orld");
  // The largest count is accepted, one more is not.
  std::vector<char> big(65535);
  ASSERT_EQ(ZKW_SEEK(h, 0, ZKW_SEEK_SET, nullptr), ZKW_OK);
  EXPECT_EQ(ZKW_READ(h, big.data(), 65534, &done), ZKW_OK);
  // The limit applies to the count asked for and not to the bytes that arrive: 65534 is accepted
  // and gives 11 bytes, while 65535 is refused although the file could never fill it.
  EXPECT_EQ(done, 11);
  done = 99;
  EXPECT_EQ(ZKW_READ(h, big.data(), 65535, &done), ZKW_E_PARAM);
  EXPECT_EQ(done, 99);
  // Reading or writing below position 0 fails and moves nothing.
  ASSERT_EQ(ZKW_SEEK(h, -3, ZKW_SEEK_SET, nullptr), ZKW_OK);
  EXPECT_EQ(ZKW_READ(h, buffer, 1, &done), ZKW_E_PARAM);
  EXPECT_EQ(ZKW_WRITE(h, "x", 1, &done), ZKW_E_PARAM);
  EXPECT_EQ(done, 99);
  // A write whose end lies beyond 32-bit positions is refused; a read
  // there finds nothing.
  ASSERT_EQ(ZKW_SEEK(h, INT32_MAX - 2, ZKW_SEEK_SET, nullptr), ZKW_OK);
  // The write would end at INT32_MAX - 2 + 4, two past the largest position, and is refused whole;
  // no part of it is stored.
  EXPECT_EQ(ZKW_WRITE(h, "abcd", 4, &done), ZKW_E_PARAM);
  EXPECT_EQ(ZKW_READ(h, buffer, 10, &done), ZKW_OK);
  EXPECT_EQ(done, 0);
  // Neither the seeks far past the end nor the refused writes have made the file longer.
  int32_t length = 0;
  EXPECT_EQ(ZKW_LENGTH(h, &length), ZKW_OK);
  EXPECT_EQ(length, 11);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
  EXPECT_EQ(read_file(path()), "hello world");
}

// Every handle-taking export, called with handle h, writing through the
// result pointer when it has one.
struct Export {
  const char* name;
  // Calls without a result, ZKW_CLOSE and ZKW_FLUSH, ignore the second argument.
  std::function<ZKW_STATUS(int16_t, int32_t*)> call;
};

// ZKW_CLOSE comes first in the list, so a test that runs the list on an open handle has to skip
// it. The buffer is static so that the lambdas can use it without capturing it and it outlives
// this function; the transfers use 4 of its 8 bytes.
std::vector<Export> exports() {
  static char buffer[8];
  return {
      {"CLOSE", [](int16_t h, int32_t*) { return ZKW_CLOSE(h); }},
      {"FLUSH", [](int16_t h, int32_t*) { return ZKW_FLUSH(h); }},
      {"SEEK", [](int16_t h, int32_t* r) { return ZKW_SEEK(h, 1, 1, r); }},
      {"READ",
       [](int16_t h, int32_t* r) { return ZKW_READ(h, buffer, 4, r); }},
      {"WRITE",
       [](int16_t h, int32_t* r) { return ZKW_WRITE(h, buffer, 4, r); }},
      {"TELL", [](int16_t h, int32_t* r) { return ZKW_TELL(h, r); }},
      {"LENGTH", [](int16_t h, int32_t* r) { return ZKW_LENGTH(h, r); }},
      {"PLENGTH", [](int16_t h, int32_t* r) { return ZKW_PLENGTH(h, r); }},
      {"capacity",
       [](int16_t h, int32_t* r) { return revaro_capacity(h, r); }},
  };
}

// One handle stays open during the loop, so the refusals cannot be put down to nothing being open.
// Its close at the end must succeed, which shows that none of the calls, ZKW_CLOSE among them,
// reached it by mistake.
TEST_F(Entry, HandlesThatAreNotOpenAreRefusedByEveryExport) {
  const int16_t open = must_open(path("a"), ZKW_FLAG_CREATE, ZKW_PLAIN);
  const int16_t closed = must_open(path("b"), ZKW_FLAG_CREATE, ZKW_PLAIN);
  ASSERT_EQ(ZKW_CLOSE(closed), ZKW_OK);
  for (const Export& e : exports()) {
    // In turn: a handle that was valid until its close, a negative one, one that was not handed
    // out here, and two large values up to the top of the type.
    const int16_t others[] = {closed, -1, static_cast<int16_t>(open + 50),
                              14999, INT16_MAX};
    for (int16_t h : others) {
      int32_t result = 4321;
      EXPECT_EQ(e.call(h, &result), ZKW_E_PARAM) << e.name << " " << h;
      EXPECT_EQ(last_status(), ZKW_E_PARAM) << e.name;
      EXPECT_EQ(result, 4321) << e.name;
    }
  }
  EXPECT_EQ(ZKW_CLOSE(open), ZKW_OK);
}

// A seek or a flush has done its work without a result, so null is fine there. The transfers and
// the length and position calls would lose their answer, so they refuse null.
TEST_F(Entry, NullResultPointersAreRefusedWhereRequired) {
  const int16_t h = must_open(path(), ZKW_FLAG_CREATE, ZKW_COMPRESSED);
  for (const Export& e : exports()) {
    const std::string name = e.name;
    const ZKW_STATUS expected =
        name == "CLOSE" || name == "FLUSH" || name == "SEEK" ? ZKW_OK
                                                             : ZKW_E_PARAM;
    // Closing here would make each later call fail with ZKW_E_PARAM for its dead handle, and the
    // null checks would seem to pass without being tested.
    if (name == "CLOSE") continue;
    EXPECT_EQ(e.call(h, nullptr), expected) << name;
  }
  int32_t done = 5;
  // A null buffer is refused as soon as the count is above 0; with a count of 0 it is accepted, as
  // TransfersAtTheEdges checks.
  EXPECT_EQ(ZKW_READ(h, nullptr, 1, &done), ZKW_E_PARAM);
  EXPECT_EQ(ZKW_WRITE(h, nullptr, 1, &done), ZKW_E_PARAM);
  EXPECT_EQ(done, 5);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
}

TEST_F(Entry, PhysicalLengthOfPlainAndCompressedFiles) {
  const std::string bytes(20000, 'z');
  int16_t h = must_open(path("p"), ZKW_FLAG_CREATE, ZKW_PLAIN);
  ASSERT_EQ(write_bytes(h, bytes), ZKW_OK);
  int32_t length = 0;
  int32_t physical = 0;
  EXPECT_EQ(ZKW_LENGTH(h, &length), ZKW_OK);
  EXPECT_EQ(ZKW_PLENGTH(h, &physical), ZKW_OK);
  EXPECT_EQ(physical, length);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);

  // 20000 bytes in blocks of 1024 make 19 full blocks and a partial one, hence the 20 map entries
  // counted below. At 6 bytes each, with the 4-byte client word, 124 bytes of the file lie outside
  // the physical length.
  h = must_open(path("c"), ZKW_FLAG_CREATE, ZKW_COMPRESSED, 8, 1024);
  EXPECT_EQ(ZKW_PLENGTH(h, &physical), ZKW_OK);
  EXPECT_EQ(physical, 12);  // an empty record store
  ASSERT_EQ(write_bytes(h, bytes), ZKW_OK);
  // The cache holds 8 blocks of the 20, so some are still waiting in it after the write. The flush
  // has to come before the lengths are taken, and before the file is read from disk while the
  // handle is still open.
  ASSERT_EQ(ZKW_FLUSH(h), ZKW_OK);
  EXPECT_EQ(ZKW_LENGTH(h, &length), ZKW_OK);
  EXPECT_EQ(ZKW_PLENGTH(h, &physical), ZKW_OK);
  EXPECT_EQ(length, 20000);
  EXPECT_GT(physical, 12);
  EXPECT_LT(physical, 20000);
  // The store end leaves out the client word and the 20 map entries.
  EXPECT_EQ(physical + 4 + 20 * 6,
            static_cast<int32_t>(read_file(path("c")).size()));
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
}

// A missing file is an answer and not a failure: the status is ZKW_OK, the kind says missing, and
// the two lengths are left untouched. Callers must look at the kind before they use the lengths.
// Each result pointer may be null.
TEST_F(Entry, ExistsOfMissingPlainAndOddPaths) {
  int16_t kind = 5;
  int32_t logical = 77;
  int32_t physical = 88;
  EXPECT_EQ(ZKW_EXISTS(path("none").c_str(), &kind, &logical, &physical),
            ZKW_OK);
  EXPECT_EQ(kind, ZKW_KIND_MISSING);
  EXPECT_EQ(logical, 77);
  EXPECT_EQ(physical, 88);
  EXPECT_EQ(last_status(), ZKW_OK);
  EXPECT_EQ(ZKW_EXISTS(nullptr, &kind, nullptr, nullptr), ZKW_OK);
  EXPECT_EQ(kind, ZKW_KIND_MISSING);
  EXPECT_EQ(ZKW_EXISTS("", &kind, nullptr, nullptr), ZKW_OK);
  EXPECT_EQ(kind, ZKW_KIND_MISSING);
  EXPECT_EQ(ZKW_EXISTS(dir.path().c_str(), nullptr, nullptr, nullptr),
            ZKW_OK);

  // The text is 31 bytes long, and for a plain file the logical and the physical length are the
  // same.
  ASSERT_TRUE(write_file(path("t"), "just some text, not compressed\n"));
  EXPECT_EQ(ZKW_EXISTS(path("t").c_str(), &kind, &logical, &physical),
            ZKW_OK);
  EXPECT_EQ(kind, ZKW_KIND_PLAIN);
  EXPECT_EQ(logical, 31);
  EXPECT_EQ(physical, 31);
  EXPECT_EQ(last_status(), ZKW_OK);
}

// A FIFO without a writer and a directory are refused at once by every
// function that takes a path, as source or as target.
TEST_F(Entry, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  // Opening a FIFO for reading normally blocks until a writer appears, so code that waited would
  // hang this test instead of failing it.
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string source = path("s");
  make_file(source, "some content", ZKW_COMPRESSED);
  for (const std::string& odd : {fifo, dir.path()}) {
    SCOPED_TRACE(odd);
    int16_t kind = 5;
    int32_t logical = 77;
    EXPECT_EQ(ZKW_EXISTS(odd.c_str(), &kind, &logical, nullptr), ZKW_OK);
    EXPECT_EQ(kind, ZKW_KIND_MISSING);
    EXPECT_EQ(logical, 77);
    for (int16_t flags : {0, ZKW_FLAG_WRITE, ZKW_FLAG_CREATE}) {
      int16_t handle = 1234;
      EXPECT_EQ(ZKW_OPEN(&handle, odd.c_str(), flags, 0, 8, 512), ZKW_E_OPEN)
          << flags;
      // Either value is accepted, as a refusal may come before or after the variable is set to -1.
      // Only a number that looks like a usable handle would be wrong.
      EXPECT_TRUE(handle == 1234 || handle == -1) << handle;
    }
    // The odd path is the source here, and the refusal must come before the target is created. In
    // the second copy the source is a good file, so the error can only come from the target.
    EXPECT_EQ(ZKW_COPY(odd.c_str(), path("t").c_str(), 512, 0, nullptr),
              ZKW_E_OPEN);
    EXPECT_NE(access(path("t").c_str(), F_OK), 0);
    EXPECT_EQ(ZKW_COPY(source.c_str(), odd.c_str(), 512, ZKW_PLAIN, nullptr),
              ZKW_E_OPEN);
  }
  // The FIFO must still be one after serving as a target; a copy that replaced its target would
  // have left a regular file in its place.
  struct stat st;
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The file offset of the header record of a compressed file.
size_t header_offset(const std::string& bytes) {
  // The first four bytes hold the header record's position counted from behind themselves, so 4 is
  // added to get a file offset: a stored 12 means offset 16. The string must hold at least 4
  // bytes.
  uint32_t record = 0;
  std::memcpy(&record, bytes.data(), 4);
  return record + 4;
}

// A file counts as compressed only when its whole magic matches. With one digit changed it is
// opened as plain, and a read gives the stored bytes, header and map included, without expanding
// anything.
TEST_F(Entry, AnotherVersionDigitIsAPlainFileServedAsStored) {
  make_file(path(), sample_bytes(3000), ZKW_COMPRESSED);
  std::string bytes = read_file(path());
  const size_t at = header_offset(bytes);
  // Makes sure the offset really points at the magic; otherwise the change below would hit some
  // other byte and the test would prove nothing.
  ASSERT_EQ(bytes.compare(at, 7, "ZKW0110"), 0);
  bytes[at + 6] = '1';  // "ZKW0111"
  ASSERT_TRUE(write_file(path(), bytes));
  int16_t kind = 5;
  EXPECT_EQ(ZKW_EXISTS(path().c_str(), &kind, nullptr, nullptr), ZKW_OK);
  EXPECT_EQ(kind, ZKW_KIND_PLAIN);
  const int16_t h = must_open(path(), 0);
  EXPECT_EQ(lru_device(h), &JOURNAL_DEVICE);
  ZKW_STATUS status;
  EXPECT_EQ(read_all(h, &status), bytes);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
}

// Damages a compressed file's bytes in one way.
using Damage = void (*)(std::string* bytes);

class EntryDamaged : public Entry,
                     public testing::WithParamInterface<Damage> {};

// The magic is intact in these files, so an open does not fall back to plain but refuses them with
// ZKW_E_FORMAT. ZKW_EXISTS reports the same files as plain, so that kind does not promise that an
// open will succeed.
TEST_P(EntryDamaged, IsRefusedAtOpenAndLeftUnchanged) {
  make_file(path(), sample_bytes(3000), ZKW_COMPRESSED);
  std::string bytes = read_file(path());
  GetParam()(&bytes);
  ASSERT_TRUE(write_file(path(), bytes));
  for (int16_t flags : {0, ZKW_FLAG_WRITE}) {
    int16_t handle = 1234;
    EXPECT_EQ(ZKW_OPEN(&handle, path().c_str(), flags, 0, 8, 512),
              ZKW_E_FORMAT);
    EXPECT_EQ(handle, 1234);
  }
  EXPECT_EQ(read_file(path()), bytes);
  int16_t kind = 5;
  int32_t logical = 0;
  int32_t physical = 0;
  EXPECT_EQ(ZKW_EXISTS(path().c_str(), &kind, &logical, &physical), ZKW_OK);
  EXPECT_EQ(kind, ZKW_KIND_PLAIN);
  EXPECT_EQ(physical, static_cast<int32_t>(bytes.size()));
  // Compared a second time because ZKW_EXISTS has looked at the file since the first comparison,
  // and it must not change it either.
  EXPECT_EQ(read_file(path()), bytes);
}

// Cutting 3 bytes takes half of a 6-byte entry off the map at the end of the file.
INSTANTIATE_TEST_SUITE_P(
    Damages, EntryDamaged,
    testing::Values(
        // The block map cut short.
        [](std::string* b) { b->resize(b->size() - 3); },
        // A block size of 0 in the header.
        [](std::string* b) {
          // The block size follows the 8-byte magic and the 4-byte length, hence 12, and is stored
          // low byte first.
          const size_t at = header_offset(*b) + 12;
          (*b)[at] = 0;
          (*b)[at + 1] = 0;
        },
        // A block size above the largest in the header.
        [](std::string* b) {
          // The bytes 01 FD read as 0xFD01, or 64769.
          const size_t at = header_offset(*b) + 12;
          (*b)[at] = 0x01;
          (*b)[at + 1] = static_cast<char>(0xFD);
        }));

// ZKW_OPEN refuses it, as it always did, and ZKW_EXISTS cannot read it;
// revaro_open opens it, and there the 32-bit calls refuse the length they
// cannot give, while the 64-bit ones give it.
TEST_F(Entry, PlainFileBeyondThirtyTwoBitPositions) {
  const std::string big = path("big");
  const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // ftruncate sets the length without writing data. At 2^31 bytes the last byte still has a 32-bit
  // position, 2147483647, but the length itself is one too large for an int32_t.
  const bool made = ::ftruncate(fd, off_t{1} << 31) == 0;
  ::close(fd);
  if (!made) GTEST_SKIP() << "no room for a sparse 2 GB file";
  int16_t handle = 1234;
  EXPECT_EQ(ZKW_OPEN(&handle, big.c_str(), 0, 0, 8, 512), ZKW_E_SEEK);
  EXPECT_TRUE(handle == -1 || handle == 1234) << handle;
  int16_t kind = -9;
  int32_t logical = 5;
  int32_t physical = 5;
  EXPECT_EQ(ZKW_EXISTS(big.c_str(), &kind, &logical, &physical), ZKW_OK);
  EXPECT_EQ(kind, ZKW_KIND_MISSING);
  REVARO_OPTIONS options;
  revaro_options_init(&options);
  ASSERT_EQ(revaro_open(&handle, big.c_str(), &options), ZKW_OK);
  int32_t narrow = -7;
  EXPECT_EQ(ZKW_LENGTH(handle, &narrow), ZKW_E_PARAM);
  EXPECT_EQ(ZKW_SEEK(handle, 0, ZKW_SEEK_END, &narrow), ZKW_E_PARAM);
  EXPECT_EQ(narrow, -7);
  int64_t length = -1;
  EXPECT_EQ(revaro_length64(handle, &length), ZKW_OK);
  EXPECT_EQ(length, int64_t{1} << 31);
  EXPECT_EQ(ZKW_CLOSE(handle), ZKW_OK);
}

// Both the write-back and the close can report within one ZKW_CLOSE; the status returned is that
// of the earlier one, which names the cause.
TEST_F(Entry, TheFirstFailureOfACallIsItsStatus) {
  // A failed write-back is reported before the close that follows it.
  make_file(path(), "abc", ZKW_PLAIN);
  const int16_t h = must_open(path(), 0);
  int32_t done = 0;
  ASSERT_EQ(ZKW_WRITE(h, "xyz", 3, &done), ZKW_OK);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_E_WRITE);
  // The next call starts afresh.
  int16_t kind = 0;
  EXPECT_EQ(ZKW_EXISTS(path().c_str(), &kind, nullptr, nullptr), ZKW_OK);
  EXPECT_EQ(ZKW_VERSION(), 110);
}

}  // namespace
}  // namespace revaro
