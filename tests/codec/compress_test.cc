#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_inputs.h"
#include "codec/codec_oracle.h"

namespace revaro {
namespace {

using inputs::Bytes;

constexpr uint16_t SMALL_WORK = 16384;
constexpr uint16_t LARGE_WORK = 65500;
constexpr uint8_t CANARY = 0xC5;

struct Compressed {
  int16_t result;
  Bytes out;  // the whole output area, canary bytes included
};

Compressed compress(const Bytes& in, uint16_t capacity, uint16_t work_size,
                    int16_t method = 1) {
  std::vector<uint16_t> work(LARGE_WORK / 2 + 1);
  Compressed c{0, Bytes(capacity + 16u, CANARY)};
  c.result = codec_compress(method, c.out.data(), capacity, in.data(),
                            static_cast<uint16_t>(in.size()), work.data(),
                            work_size);
  return c;
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Example {
  const char* name;
  Bytes input;
  Bytes stream;
  int16_t result;
};

// The worked examples: exact streams, with either work size, through the
// fast code and the oracle alike.
TEST(Compress, WorkedExamplesGiveTheirExactStreams) {
  const std::vector<Example> examples = {
      {"empty", {}, {0x18, 0x00}, 0},
      {"one byte", {0x41}, {0x10, 0x34, 0x00}, 1},
      {"abcabc", bytes_of("abcabc"), {0x10, 0x46, 0xCC, 0x58, 0x19, 0x18, 0x00}, 6},
      {"abcabcabcabc", bytes_of("abcabcabcabc"),
       {0x10, 0x46, 0xCC, 0x58, 0x19, 0x88, 0x06, 0x03, 0x00}, 9},
      {"ten a", Bytes(10, 0x61),
       {0x10, 0x26, 0x2C, 0x08, 0x24, 0x82, 0x20, 0x30, 0x00}, 9},
  };
  for (const Example& e : examples) {
    for (uint16_t work : {SMALL_WORK, LARGE_WORK}) {
      // Capacity well above the stream so that it is written whole.
      const Compressed c = compress(e.input, 64, work);
      EXPECT_EQ(c.result, e.result) << e.name;
      ASSERT_TRUE(std::equal(e.stream.begin(), e.stream.end(), c.out.begin())) << e.name;
      // A zero byte after the stream; nothing past capacity + 6.
      EXPECT_EQ(c.out[e.stream.size()], 0) << e.name;
      for (size_t i = 64 + 6; i < c.out.size(); ++i) ASSERT_EQ(c.out[i], CANARY) << e.name;

      Bytes oracle_out(64 + 16, CANARY);
      std::vector<uint16_t> work_area(LARGE_WORK / 2);
      EXPECT_EQ(oracle::compress(1, oracle_out.data(), 64, e.input.data(),
                                 static_cast<uint16_t>(e.input.size()),
                                 work_area.data(), work),
                e.result);
      EXPECT_TRUE(std::equal(e.stream.begin(), e.stream.end(), oracle_out.begin())) << e.name;
      EXPECT_EQ(oracle_out[e.stream.size()], 0) << e.name;
      EXPECT_EQ(oracle_out[e.stream.size() + 1], CANARY) << e.name;
    }
  }
}

TEST(Compress, ChecksComeInOrderAndWriteNothing) {
  struct Case {
    int16_t method;
    uint16_t work;
    uint16_t length;
    uint16_t capacity;
    uint16_t result;  // as unsigned: errors are 65534 to 65532; 0 passes
  };
  const Case cases[] = {
      {2, SMALL_WORK, 10, 100, 65534},     {3, SMALL_WORK, 10, 100, 65534},
      {0, 100, 65001, 65001, 65534},       {1, 16383, 10, 100, 65532},
      {1, 65501, 10, 100, 65532},          {1, 16383, 65001, 65001, 65532},
      {1, SMALL_WORK, 65001, 100, 65533},  {1, SMALL_WORK, 10, 65001, 65533},
      {1, 65500, 65000, 65000, 0},         {1, 16384, 0, 0, 0},
  };
  std::vector<uint16_t> work(LARGE_WORK / 2);
  const Bytes in(65001, 'x');
  for (const Case& k : cases) {
    Bytes out(65001u + 16, CANARY);
    const int16_t r = codec_compress(k.method, out.data(), k.capacity, in.data(),
                                     k.length, work.data(), k.work);
    if (k.result == 0) {
      EXPECT_LE(static_cast<uint16_t>(r), k.length);
      continue;
    }
    EXPECT_EQ(static_cast<uint16_t>(r), k.result)
        << k.method << " " << k.work << " " << k.length << " " << k.capacity;
    EXPECT_EQ(out, Bytes(out.size(), CANARY));
  }
  Bytes out(16, CANARY);
  EXPECT_EQ(codec_compress(1, out.data(), 0, in.data(), 0, nullptr, SMALL_WORK), -4);
}

// The tokens of a stream, checked against the stream rules; *used gets
// the stream's length.
std::vector<oracle::Token> tokens_of(const Compressed& c, unsigned* used = nullptr) {
  std::vector<oracle::Token> tokens;
  unsigned length = 0;
  const std::string problem = oracle::read_tokens(
      c.out.data(), static_cast<unsigned>(c.out.size()), &tokens, &length);
  EXPECT_EQ(problem, "");
  if (used != nullptr) *used = length;
  return tokens;
}

// A pair repeated 256 bytes back is worth a match; 257 bytes back it is
// two literals. No other pair of the input repeats.
TEST(Compress, PairReachesBack256ButNot257) {
  for (unsigned gap : {256u, 257u}) {
    Bytes in = {0xFE, 0xFF};
    for (unsigned i = 0; i + 2 < gap; ++i) in.push_back(static_cast<uint8_t>(i));
    in.push_back(0xFE);
    in.push_back(0xFF);
    ASSERT_EQ(in.size(), gap + 2);
    const Compressed c = compress(in, 600, LARGE_WORK);
    const auto tokens = tokens_of(c);
    ASSERT_FALSE(tokens.empty());
    if (gap == 256) {
      ASSERT_EQ(tokens.size(), gap + 1);
      EXPECT_TRUE(tokens.back().match);
      EXPECT_EQ(tokens.back().byte_or_length, 2u);
      EXPECT_EQ(tokens.back().distance, 256u);
      // High-byte flag 1, high byte 1: the match token starts with 1, 1,
      // 0x01 after 256 literals of 9 bits and the 3 type bits.
      const unsigned at = 3 + 9 * 256;
      auto bit = [&](unsigned n) { return (c.out[n / 8] >> (n % 8)) & 1; };
      EXPECT_EQ(bit(at), 1);
      EXPECT_EQ(bit(at + 1), 1);
      unsigned high = 0;
      for (unsigned i = 0; i < 8; ++i) high |= bit(at + 2 + i) << i;
      EXPECT_EQ(high, 1u);
    } else {
      ASSERT_EQ(tokens.size(), in.size());
      for (const auto& t : tokens) EXPECT_FALSE(t.match);
    }
  }
}

// A repeated phrase longer than 257 bytes becomes several matches of at
// most 257 bytes. (A run of one byte value gives shorter matches: its
// bucket remembers only the most recent positions, all close by.)
TEST(Compress, LongRepetitionsAreCutInto257ByteMatches) {
  std::mt19937 rng(3);
  const Bytes period = inputs::random_bytes(rng, 300, 256);
  Bytes periodic;
  for (int i = 0; i < 4; ++i) periodic.insert(periodic.end(), period.begin(), period.end());
  for (const Bytes& in : {periodic, Bytes(1000, 'z')}) {
    const Compressed c = compress(in, static_cast<uint16_t>(in.size()), LARGE_WORK);
    ASSERT_LT(static_cast<uint16_t>(c.result), in.size());
    const auto tokens = tokens_of(c);
    unsigned full = 0;
    size_t produced = 0;
    for (const auto& t : tokens) {
      if (t.match) {
        EXPECT_LE(t.byte_or_length, 257u);
        full += t.byte_or_length == 257;
        produced += t.byte_or_length;
      } else {
        ++produced;
      }
    }
    EXPECT_EQ(produced, in.size());
    if (in == periodic) {
      EXPECT_GE(full, 3u);
    }
  }
}

TEST(Compress, IncompressibleInputGivesItsLength) {
  const Bytes in = inputs::pair_free(1000);
  for (uint16_t work : {SMALL_WORK, LARGE_WORK}) {
    const Compressed c = compress(in, 1000, work);
    EXPECT_EQ(c.result, 1000);
    // The capacity is tested only before each token: the writer stays
    // within capacity + 6 bytes.
    for (size_t i = 1000 + 6; i < c.out.size(); ++i) ASSERT_EQ(c.out[i], CANARY);
  }
}

TEST(Compress, CapacityClosesTheStreamEarly) {
  std::mt19937 rng(5);
  const Bytes in = inputs::random_bytes(rng, 3000, 256);
  for (uint16_t capacity : {0, 1, 2, 7, 100, 2999}) {
    const Compressed c = compress(in, capacity, SMALL_WORK);
    // The stream ends with an end token at or shortly after the capacity,
    // followed by the one zero byte.
    unsigned used = 0;
    const auto tokens = tokens_of(c, &used);
    EXPECT_GE(used, capacity) << capacity;
    EXPECT_LE(used + 1, capacity + 6u) << capacity;
    EXPECT_EQ(c.out[used], 0);
    for (size_t i = capacity + 6u; i < c.out.size(); ++i) ASSERT_EQ(c.out[i], CANARY);
    EXPECT_EQ(c.result, static_cast<int16_t>(std::min<unsigned>(used, 3000)));
    EXPECT_LT(tokens.size(), in.size());
  }
}

}  // namespace
}  // namespace revaro
