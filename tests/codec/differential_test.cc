// The decompressor against the one it replaced (kept in reference_decoder.h)
// and the plain field-by-field reading, on every kind of input: real blocks
// at many capacities, every cut of real streams, damaged streams and token
// sequences no compressor writes. Same result from all three; the same
// bytes up to the result, or up to the point of failure for an error; no
// byte written past the capacity.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/bits.h"
#include "codec/codec.h"
#include "codec/codec_inputs.h"
#include "codec/codec_oracle.h"
#include "codec/reference_decoder.h"

namespace revaro {
namespace {

using inputs::Bytes;

constexpr uint8_t CANARY = 0xA5;
constexpr size_t GUARD = 64;

// Decodes stream with capacity through all three decoders, each from an
// exactly sized copy of the input (so that the sanitizers catch a read
// past it) into an area with canaries past the capacity, and compares.
// Returns the common result.
int16_t check_same(const Bytes& stream, uint16_t capacity, const std::string& what) {
  const size_t n = stream.size();
  auto exact = std::make_unique<uint8_t[]>(n + (n == 0 ? 1 : 0));
  if (n != 0) std::memcpy(exact.get(), stream.data(), n);
  const auto length = static_cast<uint16_t>(n);
  uint8_t work[8];
  Bytes now(capacity + GUARD, CANARY), before(capacity + GUARD, CANARY), plain(capacity);
  const int16_t r = codec_decompress(now.data(), capacity, exact.get(), length, work, 5120);
  const int16_t b = reference::decompress(before.data(), capacity, exact.get(), length, work, 5120);
  unsigned produced = 0;
  const int16_t o = oracle::decompress(plain.data(), capacity, exact.get(), length, 5120, &produced);
  EXPECT_EQ(r, b) << what;
  EXPECT_EQ(r, o) << what;
  // Bytes that count: those of the result, or those produced before an error.
  const size_t meant = r >= 0 ? static_cast<size_t>(r) : produced;
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + static_cast<long>(meant), now.begin()))
      << what;
  if (r >= 0) {
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + r, before.begin())) << what;
  }
  for (size_t i = capacity; i < now.size(); ++i) {
    if (now[i] != CANARY) {
      ADD_FAILURE() << what << ": byte " << i << " past capacity " << capacity << " written";
      break;
    }
  }
  return r;
}

Bytes pack(const uint8_t* data, size_t n, uint16_t work_size) {
  static std::vector<uint16_t> work(65500 / 2);
  Bytes stream(n + 16);
  const auto len = static_cast<uint16_t>(n);
  const int16_t r = codec_compress(1, stream.data(), len, data, len, work.data(), work_size);
  if (static_cast<uint16_t>(r) >= n) return {};
  stream.resize(static_cast<uint16_t>(r));
  return stream;
}

// Blocks of a real corpus, packed as the compressed layer packs them.
std::vector<Bytes> corpus_blocks(const std::string& dir, size_t files, size_t block) {
  std::vector<Bytes> blocks;
  for (const Bytes& f : inputs::real_files(dir, files, 65000, block))
    for (size_t at = 0; at + block <= f.size(); at += block) {
      Bytes s = pack(f.data() + at, block, block < 4096 ? 16384 : 65500);
      if (!s.empty()) blocks.push_back(std::move(s));
    }
  return blocks;
}

TEST(Differential, RealBlocksAtEveryCapacityThatMatters) {
  size_t checked = 0;
  for (const char* dir : {"/usr/include/c++", "/usr/bin"}) {
    for (size_t block : {512u, 4096u, 16384u, 65000u}) {
      for (const Bytes& s : corpus_blocks(dir, block == 65000 ? 3 : 6, block)) {
        const auto n = static_cast<uint16_t>(block);
        ASSERT_EQ(check_same(s, n, std::string(dir) + " exact"), static_cast<int16_t>(n));
        // Capacities that cut the output inside the fast loop's room, at
        // its edge and in the checked loop.
        for (unsigned less : {1u, 2u, 17u, 35u, 36u, 100u, 300u, n / 2u})
          check_same(s, static_cast<uint16_t>(n - less), std::string(dir) + " short");
        check_same(s, static_cast<uint16_t>(n + 1000), std::string(dir) + " roomy");
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 200u);
}

TEST(Differential, EveryCutOfARealStream) {
  for (const char* dir : {"/usr/include/c++", "/usr/bin"}) {
    const std::vector<Bytes> blocks = corpus_blocks(dir, 2, 4096);
    ASSERT_GE(blocks.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const Bytes& s = blocks[i];
      for (size_t cut = 0; cut < s.size(); ++cut) {
        const Bytes part(s.begin(), s.begin() + static_cast<long>(cut));
        ASSERT_EQ(check_same(part, 4096, std::string(dir) + " cut " + std::to_string(cut)), -1);
        check_same(part, static_cast<uint16_t>(cut * 2), std::string(dir) + " cut, small");
      }
    }
  }
}

// Encodes tokens field by field: a literal, a match with any length and
// distance (overlapping, distance 0, far, the longest), the end token.
struct Tokens {
  Bytes bytes = Bytes(200000, 0);
  BIT_CURSOR c;
  Tokens() {
    bits_start(bytes.data(), c);
    bits_put(c, 0, 3);
  }
  void literal(uint8_t b) {
    bits_put(c, 0, 1);
    bits_put(c, b, 8);
  }
  void match(unsigned length, unsigned distance) {  // length 2 to 257
    bits_put(c, 1, 1);
    const unsigned high = distance >> 8;
    bits_put(c, high != 0, 1);
    if (high != 0) bits_put(c, static_cast<uint8_t>(high), 8);
    if (length <= 8) {
      bits_put(c, static_cast<uint8_t>(length - 2), 3);
    } else {
      bits_put(c, 7, 3);
      bits_put(c, static_cast<uint8_t>(length - 2), 8);
    }
    bits_put(c, static_cast<uint8_t>(distance & 0xFF), 8);
  }
  Bytes finish() {
    bits_put(c, 1, 1);
    bits_put(c, 1, 1);
    bits_put(c, 0, 8);
    bits_finish(c);
    return Bytes(bytes.data(), c.byte);
  }
};

// Token sequences of every shape the format allows, most of which no
// compressor writes: runs of literals of every length, matches with
// lengths above their distance, distance 0, distances up to the bytes
// produced and past them, long matches near the end of the capacity.
TEST(Differential, TokenSequencesNoCompressorWrites) {
  std::mt19937 rng(18);
  for (int round = 0; round < 1500; ++round) {
    Tokens t;
    unsigned produced = 0;
    const unsigned target = 1 + rng() % (round % 10 == 0 ? 20000 : 2000);
    while (produced < target) {
      const unsigned kind = rng() % 8;
      if (kind < 3 || produced == 0) {
        for (unsigned k = rng() % 6 + 1; k > 0; --k, ++produced)
          t.literal(static_cast<uint8_t>(rng()));
        continue;
      }
      unsigned length = kind == 3 ? 2 + rng() % 256 : 2 + rng() % 40;
      unsigned distance;
      switch (rng() % 6) {
        case 0: distance = 1 + rng() % 40; break;                  // short, may overlap
        case 1: distance = rng() % 2 == 0 ? 0 : produced; break;   // zero or the oldest byte
        case 2: distance = produced + (rng() % 50 == 0);           // one too far, now and then
                break;
        default: distance = 1 + rng() % produced;
      }
      if (distance > 65535) distance = produced;
      t.match(length, distance);
      produced += length;
    }
    const Bytes s = t.finish();
    const auto total = static_cast<uint16_t>(std::min<unsigned>(produced, 65000));
    check_same(s, total, "round " + std::to_string(round));
    check_same(s, static_cast<uint16_t>(rng() % (total + 300)), "round " + std::to_string(round));
  }
}

// Real streams with bits flipped, bytes replaced or dropped and tails cut,
// and plain random bytes.
TEST(Differential, DamagedStreams) {
  std::mt19937 rng(1811);
  std::vector<Bytes> sources = corpus_blocks("/usr/include/c++", 2, 4096);
  for (Bytes& b : corpus_blocks("/usr/bin", 2, 16384)) sources.push_back(std::move(b));
  ASSERT_GE(sources.size(), 4u);
  for (int round = 0; round < 6000; ++round) {
    Bytes in;
    if (round % 5 == 0) {
      in = inputs::random_bytes(rng, rng() % 400, round % 2 == 0 ? 256 : 4);
    } else {
      in = sources[rng() % sources.size()];
      switch (rng() % 4) {
        case 0:
          for (unsigned f = 1 + rng() % 4; f > 0; --f)
            in[rng() % in.size()] ^= static_cast<uint8_t>(1u << rng() % 8);
          break;
        case 1: in[rng() % in.size()] = static_cast<uint8_t>(rng()); break;
        case 2: in.erase(in.begin() + static_cast<long>(rng() % in.size())); break;
        default: in.resize(rng() % in.size());
      }
    }
    if (!in.empty() && rng() % 8 != 0) in[0] &= 0xF8;  // mostly a known stream type
    check_same(in, static_cast<uint16_t>(rng() % 17000), "round " + std::to_string(round));
  }
}

}  // namespace
}  // namespace revaro
