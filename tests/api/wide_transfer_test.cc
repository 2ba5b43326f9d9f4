// The 64-bit functions on plain and compressed handles of both opens:
// transfers around the 16-bit counts and past them, positions and lengths
// as the 32-bit functions give them, and the limits each kind refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>

#include "api/entry_support.h"
#include "revaro/revaro.h"
#include "support/temp_dir.h"

namespace revaro::test {
namespace {

// Expected from revaro_capacity64 for both plain kinds. It is also the furthest seek WideLimits
// makes on them.
constexpr int64_t kPlainCapacity = (int64_t{1} << 43) - 1;
constexpr int64_t kStart = 777;  // no block starts here
// A format-2 file of the default 16384-byte blocks holds 2^32 of them.
constexpr int64_t kFormat2Capacity = int64_t{1} << 46;

// A nonzero flags also marks the kind as format 2: reopen and the capacity check branch on it, so
// a kind with some other flag needs both changed. It reaches the file just where options is true.
struct Kind {
  const char* name;
  int16_t compression;
  bool options;  // revaro_open, else ZKW_OPEN
  uint32_t flags = 0;  // further flags of revaro_open's record
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

const Kind kKinds[] = {
    {"plain_open", ZKW_PLAIN, false},
    {"plain_options", ZKW_PLAIN, true},
    {"compressed_open", ZKW_COMPRESSED, false},
    {"compressed_options", ZKW_COMPRESSED, true},
    {"format2", ZKW_COMPRESSED, true, REVARO_FLAG_FORMAT2},
};

// 65535 is the largest 16-bit count. A count of 65536 cut to 16 bits would become 0, and the last
// one, 1048577, would become 1.
const size_t kCounts[] = {0, 1, 65534, 65535, 65536, (1u << 20) + 1};

// EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value. A
// failed open is recorded and the test goes on with the handle it got.
int16_t create(const std::string& path, const Kind& kind) {
  int16_t h = -1;
  if (kind.options) {
    REVARO_OPTIONS o;
    revaro_options_init(&o);
    o.flags = ZKW_FLAG_CREATE | kind.flags;
    o.compression = kind.compression;
    EXPECT_EQ(revaro_open(&h, path.c_str(), &o), ZKW_OK);
  } else {
    EXPECT_EQ(ZKW_OPEN(&h, path.c_str(), ZKW_FLAG_CREATE, kind.compression,
                       64, 4096),
              ZKW_OK);
  }
  return h;
}

// Opens the file create made again for writing, as ZKW_OPEN does where
// it opens the format.
int16_t reopen(const std::string& path, const Kind& kind) {
  // Kinds without flags all come back through must_open, so a file made by revaro_open is also
  // read through the other entry.
  if (kind.flags == 0) return must_open(path, ZKW_FLAG_WRITE);
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = ZKW_FLAG_WRITE;
  int16_t h = -1;
  EXPECT_EQ(revaro_open(&h, path.c_str(), &o), ZKW_OK);
  return h;
}

// i * 7 alone repeats every 256 bytes in a char; i / 251 shifts each repeat, so a misplaced piece
// shows. Byte 0 is 0, byte 256 is 1 (1792 + 1) and byte 65536 is 5 (261 mod 256).
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

class WideTransfer
    : public ::testing::TestWithParam<std::tuple<Kind, size_t>> {};

TEST_P(WideTransfer, MovesEveryByteAndAgreesWithTheNarrowCalls) {
  const auto& [kind, count] = GetParam();
  TempDir dir;
  const std::string path = dir.file("f");
  const std::string bytes = pattern(count);
  int16_t h = create(path, kind);
  int64_t at = -1;
  // Seeking past the end of the empty file leaves 777 bytes that no call writes; they must read
  // back as zeros below.
  ASSERT_EQ(revaro_seek64(h, kStart, ZKW_SEEK_SET, &at), ZKW_OK);
  ASSERT_EQ(at, kStart);
  ASSERT_EQ(revaro_write64(h, bytes.data(), count), ZKW_OK);
  const int64_t end = kStart + static_cast<int64_t>(count);
  int64_t value = -1;
  ASSERT_EQ(revaro_tell64(h, &value), ZKW_OK);
  EXPECT_EQ(value, end);
  // With count 0 this expects 777: a write of no bytes past the end still brings the length up to
  // its position.
  ASSERT_EQ(revaro_length64(h, &value), ZKW_OK);
  EXPECT_EQ(value, end);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);

  h = reopen(path, kind);
  // Going back by the whole length must land on 0 exactly, which also shows that the length
  // survived the close.
  ASSERT_EQ(revaro_seek64(h, -end, ZKW_SEEK_END, &at), ZKW_OK);
  EXPECT_EQ(at, 0);
  // Ten bytes more than the file holds, so the read must come up short, still give ZKW_OK and
  // report end in done.
  std::string got(static_cast<size_t>(end) + 10, 'x');
  size_t done = 99;
  ASSERT_EQ(revaro_read64(h, got.data(), got.size(), &done), ZKW_OK);
  ASSERT_EQ(done, static_cast<size_t>(end));
  EXPECT_EQ(got.substr(0, kStart), std::string(kStart, '\0'));
  // EXPECT_TRUE on the comparison keeps a mismatch from printing up to a MiB of bytes.
  EXPECT_TRUE(got.substr(kStart, count) == bytes);
  // At the end of the file a read succeeds with nothing, and must set done to 0 rather than leave
  // the earlier count.
  ASSERT_EQ(revaro_read64(h, got.data(), got.size(), &done), ZKW_OK);
  EXPECT_EQ(done, 0u);

  // The largest end is 777 + 1048577 = 1049354, so the 32-bit functions can give every length and
  // position here.
  int32_t narrow = -1;
  ASSERT_EQ(ZKW_LENGTH(h, &narrow), ZKW_OK);
  EXPECT_EQ(narrow, end);
  ASSERT_EQ(ZKW_TELL(h, &narrow), ZKW_OK);
  EXPECT_EQ(narrow, end);
  int32_t narrow_capacity = -1;
  ASSERT_EQ(revaro_capacity(h, &narrow_capacity), ZKW_OK);
  ASSERT_EQ(revaro_capacity64(h, &value), ZKW_OK);
  // Format-1 compressed files have the same limit through both functions; the other kinds hold
  // more than 32 bits can tell.
  EXPECT_EQ(value, kind.compression == ZKW_PLAIN ? kPlainCapacity
                   : kind.flags != 0           ? kFormat2Capacity
                                               : narrow_capacity);
  int32_t narrow_free = -1;
  ASSERT_EQ(revaro_free_space(h, &narrow_free), ZKW_OK);
  ASSERT_EQ(revaro_free_space64(h, &value), ZKW_OK);
  EXPECT_EQ(value, narrow_free);

  // Halving rounds down: 65535 cuts to 777 + 32767 = 33544. Counts 0 and 1 both cut to 777, which
  // for 0 is the length already.
  const int64_t cut = kStart + static_cast<int64_t>(count / 2);
  ASSERT_EQ(revaro_truncate64(h, cut), ZKW_OK);
  ASSERT_EQ(revaro_length64(h, &value), ZKW_OK);
  EXPECT_EQ(value, cut);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);
  int16_t kind_found = -9;
  int32_t logical = -1;
  // Asks by path once the handle is closed, so the cut must have reached the file itself.
  ASSERT_EQ(ZKW_EXISTS(path.c_str(), &kind_found, &logical, nullptr), ZKW_OK);
  EXPECT_EQ(logical, cut);
}

INSTANTIATE_TEST_SUITE_P(
    All, WideTransfer,
    ::testing::Combine(::testing::ValuesIn(kKinds),
                       ::testing::ValuesIn(kCounts)),
    [](const auto& info) {
      // Gives names such as plain_open_65534. GoogleTest needs them unique and made of letters,
      // digits and underscores.
      return std::string(std::get<0>(info.param).name) + "_" +
             std::to_string(std::get<1>(info.param));
    });

class WideLimits : public ::testing::TestWithParam<Kind> {};

// Each kind refuses what lies past what it can hold, changing nothing.
TEST_P(WideLimits, RefusesPastWhatTheFileHolds) {
  const Kind& kind = GetParam();
  TempDir dir;
  const int16_t h = create(dir.file("f"), kind);
  const char byte = 'b';
  // One byte gives the file a length of 1, which the refused writes and truncations below must
  // leave as it is.
  ASSERT_EQ(revaro_write64(h, &byte, 1), ZKW_OK);
  int64_t capacity = -1;
  ASSERT_EQ(revaro_capacity64(h, &capacity), ZKW_OK);
  // As far as ZKW_SEEK goes, or the capacity where that is further.
  const int64_t furthest = capacity > INT32_MAX ? capacity : INT32_MAX;
  int64_t at = -1;
  ASSERT_EQ(revaro_seek64(h, furthest, ZKW_SEEK_SET, &at), ZKW_OK);
  EXPECT_EQ(at, furthest);
  EXPECT_EQ(revaro_seek64(h, 1, ZKW_SEEK_CUR, &at), ZKW_E_PARAM);
  // The sum would overflow 64 bits, so it must be refused and not wrap to a negative position.
  EXPECT_EQ(revaro_seek64(h, INT64_MAX, ZKW_SEEK_CUR, nullptr), ZKW_E_PARAM);
  EXPECT_EQ(revaro_seek64(h, -1, ZKW_SEEK_SET, nullptr), ZKW_E_PARAM);
  EXPECT_EQ(revaro_seek64(h, 0, 0, nullptr), ZKW_E_PARAM);
  EXPECT_EQ(revaro_seek64(h, 0, 4, nullptr), ZKW_E_PARAM);
  // None of the refused seeks may have moved the position.
  ASSERT_EQ(revaro_tell64(h, &at), ZKW_OK);
  EXPECT_EQ(at, furthest);

  // Seeking to the capacity is allowed, but the last byte a file can hold is at capacity - 1.
  ASSERT_EQ(revaro_seek64(h, capacity, ZKW_SEEK_SET, nullptr), ZKW_OK);
  EXPECT_EQ(revaro_write64(h, &byte, 1), ZKW_E_PARAM);
  ASSERT_EQ(revaro_seek64(h, capacity - 1, ZKW_SEEK_SET, nullptr), ZKW_OK);
  // The first of the two bytes would fit; the write is refused whole, and the length check below
  // would show a partial one.
  EXPECT_EQ(revaro_write64(h, "ab", 2), ZKW_E_PARAM);
  EXPECT_EQ(revaro_truncate64(h, capacity + 1), ZKW_E_PARAM);
  EXPECT_EQ(revaro_truncate64(h, INT64_MAX), ZKW_E_PARAM);
  EXPECT_EQ(revaro_truncate64(h, -1), ZKW_E_PARAM);
  int64_t length = -1;
  ASSERT_EQ(revaro_length64(h, &length), ZKW_OK);
  EXPECT_EQ(length, 1);

  size_t done = 0;
  EXPECT_EQ(revaro_read64(h, nullptr, 1, &done), ZKW_E_PARAM);
  EXPECT_EQ(revaro_read64(h, &at, 1, nullptr), ZKW_E_PARAM);
  EXPECT_EQ(revaro_write64(h, nullptr, 1), ZKW_E_PARAM);
  EXPECT_EQ(revaro_tell64(h, nullptr), ZKW_E_PARAM);
  EXPECT_EQ(revaro_length64(h, nullptr), ZKW_E_PARAM);
  EXPECT_EQ(revaro_capacity64(h, nullptr), ZKW_E_PARAM);
  EXPECT_EQ(revaro_free_space64(h, nullptr), ZKW_E_PARAM);
  // A negative position, which only ZKW_SEEK reaches, is refused.
  ASSERT_EQ(ZKW_SEEK(h, -5, ZKW_SEEK_SET, nullptr), ZKW_OK);
  ASSERT_EQ(revaro_tell64(h, &at), ZKW_OK);
  EXPECT_EQ(at, -5);
  // Here at merely lends its storage as a one-byte buffer.
  EXPECT_EQ(revaro_read64(h, &at, 1, &done), ZKW_E_PARAM);
  EXPECT_EQ(revaro_write64(h, &byte, 1), ZKW_E_PARAM);
  ASSERT_EQ(ZKW_CLOSE(h), ZKW_OK);

  // A handle that is not open.
  EXPECT_EQ(revaro_read64(h, &at, 1, &done), ZKW_E_PARAM);
  // h keeps the closed handle's number, and the other arguments are acceptable ones, so the handle
  // alone is the reason for each refusal.
  EXPECT_EQ(revaro_write64(h, &byte, 1), ZKW_E_PARAM);
  EXPECT_EQ(revaro_seek64(h, 0, ZKW_SEEK_SET, nullptr), ZKW_E_PARAM);
  EXPECT_EQ(revaro_tell64(h, &at), ZKW_E_PARAM);
  EXPECT_EQ(revaro_length64(h, &at), ZKW_E_PARAM);
  EXPECT_EQ(revaro_truncate64(h, 0), ZKW_E_PARAM);
  EXPECT_EQ(revaro_capacity64(h, &at), ZKW_E_PARAM);
  EXPECT_EQ(revaro_free_space64(h, &at), ZKW_E_PARAM);
}

INSTANTIATE_TEST_SUITE_P(All, WideLimits, ::testing::ValuesIn(kKinds),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace revaro::test
