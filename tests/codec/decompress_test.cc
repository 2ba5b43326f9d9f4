#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/bits.h"
#include "codec/codec.h"
#include "codec/codec_inputs.h"

namespace revaro {
namespace {

using inputs::Bytes;

constexpr uint8_t CANARY = 0x77;
const Bytes ABC12 = {0x10, 0x46, 0xCC, 0x58, 0x19, 0x88, 0x06, 0x03, 0x00};

struct Expanded {
  int16_t result;
  Bytes out;
};

// Decodes from an exactly sized copy of the stream, so that any read past
// the input is caught under the sanitizers.
Expanded expand(const Bytes& stream, uint16_t capacity, uint16_t work_size = 5120,
                uint16_t length_override = 0) {
  auto exact = std::make_unique<uint8_t[]>(stream.size() + (stream.empty() ? 1 : 0));
  if (!stream.empty()) std::memcpy(exact.get(), stream.data(), stream.size());
  std::vector<uint8_t> work(8);
  Expanded e{0, Bytes(capacity + 32u, CANARY)};
  const auto length = length_override != 0 ? length_override : static_cast<uint16_t>(stream.size());
  e.result = codec_decompress(e.out.data(), capacity, exact.get(), length, work.data(), work_size);
  return e;
}

std::string text(const Expanded& e) {
  return e.result > 0 ? std::string(e.out.begin(), e.out.begin() + e.result) : "";
}

// Builds a stream field by field: each pair is (value, width).
Bytes stream_of(std::initializer_list<std::pair<unsigned, unsigned>> fields) {
  Bytes out(fields.size() * 2 + 2);
  BIT_CURSOR c;
  bits_start(out.data(), c);
  for (auto [value, width] : fields)
    bits_put(c, static_cast<uint8_t>(value), static_cast<uint8_t>(width));
  bits_finish(c);
  out.resize(static_cast<size_t>(c.byte - out.data()));
  return out;
}

TEST(Decompress, WorkedExamples) {
  struct Case {
    Bytes stream;
    uint16_t capacity;
    int16_t result;
    std::string bytes;
  };
  const Case cases[] = {
      {{0x18, 0x00}, 100, 0, ""},
      {{0x10, 0x34, 0x00}, 100, 1, "A"},
      {ABC12, 12, 12, "abcabcabcabc"},
      {ABC12, 5, 5, "abcab"},
      {ABC12, 3, 3, "abc"},
      {ABC12, 0, 0, ""},
      {{0x10, 0x26, 0x2C, 0x08, 0x24, 0x82, 0x20, 0x30, 0x00}, 10, 10, "aaaaaaaaaa"},
  };
  for (const Case& k : cases) {
    const Expanded e = expand(k.stream, k.capacity);
    EXPECT_EQ(e.result, k.result) << k.bytes;
    EXPECT_EQ(text(e), k.bytes);
    for (size_t i = k.capacity; i < e.out.size(); ++i) ASSERT_EQ(e.out[i], CANARY) << k.bytes;
  }
}

TEST(Decompress, ErrorsComeInOrder) {
  for (uint8_t type = 1; type < 8; ++type) {
    Bytes bad = ABC12;
    bad[0] = static_cast<uint8_t>(bad[0] | type);
    const Expanded e = expand(bad, 100, 10, 65001);  // bad type wins over both sizes
    EXPECT_EQ(e.result, -2) << int(type);
    EXPECT_EQ(e.out, Bytes(e.out.size(), CANARY));
  }
  EXPECT_EQ(expand(ABC12, 100, 5119).result, -4);
  EXPECT_EQ(expand(ABC12, 100, 5119, 65001).result, -4);
  Bytes big(65001, 0);
  EXPECT_EQ(expand(big, 100).result, -3);
  EXPECT_EQ(expand(ABC12, 100, 5120).result, 12);
}

TEST(Decompress, DamagedStreamsFail) {
  struct Case {
    const char* name;
    Bytes stream;
  };
  const Case cases[] = {
      {"match before any byte", {0x08, 0x01}},
      {"five literals, no end token",
       stream_of({{0, 3}, {0, 1}, {'a', 8}, {0, 1}, {'b', 8}, {0, 1}, {'c', 8}, {0, 1}, {'d', 8},
                  {0, 1}, {'e', 8}})},
      {"distance beyond the bytes produced",
       stream_of({{0, 3}, {0, 1}, {'a', 8}, {1, 1}, {0, 1}, {0, 3}, {2, 8}, {3, 2}, {0, 8}})},
      {"empty input", {}},
      {"literal cut short", stream_of({{0, 3}, {0, 1}, {0xF, 4}})},
      // Flag, high-byte flag and the first 3 bits of a zero high byte: the
      // end token's fields run past the input.
      {"end token cut short", {0x18}},
      {"match cut short", {0x10, 0x34, 0x08}},
  };
  for (const Case& k : cases) EXPECT_EQ(expand(k.stream, 100).result, -1) << k.name;
}

TEST(Decompress, OnlyTheFieldsOfTheTokenAreRead) {
  // A literal flag as the input's last bit with a full output is a result,
  // not a truncation: the literal's byte is never read.
  const Bytes full = stream_of({{0, 3}, {0, 1}, {'q', 8}, {0, 1}});
  ASSERT_EQ(full.size(), 2u);
  EXPECT_EQ(text(expand(full, 1)), "q");
  EXPECT_EQ(expand(full, 2).result, -1);
  // Bytes after the end token change nothing.
  Bytes padded = ABC12;
  padded.push_back(0xFF);
  padded.push_back(0xFF);
  EXPECT_EQ(text(expand(padded, 12)), "abcabcabcabc");
}

// Matches that no compressor stream holds: the copy never leaves the
// output, repeats when the length exceeds the distance, and writes zeros
// for distance 0.
TEST(Decompress, OverlappingAndZeroDistanceCopies) {
  const Bytes overlap = stream_of({{0, 3}, {0, 1}, {'x', 8}, {0, 1}, {'y', 8},
                                   {1, 1}, {0, 1}, {7, 3}, {38, 8}, {2, 8}, {3, 2}, {0, 8}});
  EXPECT_EQ(text(expand(overlap, 100)), "xy" + [] {
    std::string s;
    for (int i = 0; i < 20; ++i) s += "xy";
    return s;
  }());
  EXPECT_EQ(text(expand(overlap, 7)), "xyxyxyx");
  const Bytes zero = stream_of({{0, 3}, {0, 1}, {'k', 8}, {1, 1}, {0, 1}, {3, 3}, {0, 8}, {3, 2}, {0, 8}});
  EXPECT_EQ(text(expand(zero, 100)), std::string("k") + std::string(5, '\0'));
}

// Every proper prefix of a stream fails without reading past it.
TEST(Decompress, EveryTruncationFails) {
  const Bytes in = inputs::real_files("/usr/include", 1, 4096, 4096).at(0);
  Bytes stream(in.size() + 16);
  std::vector<uint16_t> work(65500 / 2);
  const int16_t r = codec_compress(1, stream.data(), 4096, in.data(), 4096, work.data(), 65500);
  ASSERT_LT(r, 4096);
  stream.resize(static_cast<size_t>(r));
  const Expanded whole = expand(stream, 4096);
  ASSERT_EQ(whole.result, 4096);
  ASSERT_TRUE(std::equal(in.begin(), in.end(), whole.out.begin()));
  for (size_t cut = 0; cut < stream.size(); ++cut) {
    const Bytes part(stream.begin(), stream.begin() + static_cast<long>(cut));
    ASSERT_EQ(expand(part, 4096).result, -1) << cut;
  }
}

}  // namespace
}  // namespace revaro
