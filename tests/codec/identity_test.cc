// The fast compressor and decompressor against the oracle on many inputs:
// identical output areas, streams that keep the stream rules, and exact
// round trips with both work sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_inputs.h"
#include "codec/codec_oracle.h"

namespace revaro {
namespace {

using inputs::Bytes;

constexpr uint8_t CANARY = 0x5C;

struct Sample {
  std::string name;
  Bytes data;
};

std::vector<Sample> samples() {
  std::vector<Sample> s;
  std::mt19937 rng(2024);
  for (size_t n : {2, 3, 5, 17, 300, 4095, 4096, 20000})
    for (unsigned alphabet : {2u, 4u, 40u, 256u})
      s.push_back({"random " + std::to_string(n) + "/" + std::to_string(alphabet),
                   inputs::random_bytes(rng, n, alphabet)});
  for (size_t n : {600, 4096, 65000})
    s.push_back({"repetitive " + std::to_string(n), inputs::repetitive(rng, n)});
  s.push_back({"zeros 65000", Bytes(65000, 0)});
  s.push_back({"pair free", inputs::pair_free(5000)});
  int k = 0;
  for (auto& f : inputs::real_files("/usr/include", 12, 65000, 2000))
    s.push_back({"header " + std::to_string(k++), std::move(f)});
  k = 0;
  for (auto& f : inputs::real_files("/usr/bin", 6, 65000, 4096))
    s.push_back({"program " + std::to_string(k++), std::move(f)});
  return s;
}

// Work areas start from garbage: nothing may depend on their old content.
std::vector<uint16_t> dirty_work() {
  std::vector<uint16_t> w(65500 / 2);
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
  return w;
}

// The fast output area holds the oracle's stream and zero byte, and
// nothing past capacity + 6 was written; the oracle writes nothing past
// its zero byte.
bool same_stream(const Bytes& fast, const Bytes& slow, unsigned used, unsigned capacity) {
  if (!std::equal(slow.begin(), slow.begin() + used + 1, fast.begin())) return false;
  if (slow[used] != 0) return false;
  for (size_t i = used + 1; i < slow.size(); ++i)
    if (slow[i] != CANARY) return false;
  for (size_t i = capacity + 6u; i < fast.size(); ++i)
    if (fast[i] != CANARY) return false;
  return true;
}

TEST(Identity, FastCodeEqualsTheOracleAndRoundTrips) {
  const auto all = samples();
  ASSERT_GT(all.size(), 40u);
  auto work = dirty_work();
  auto oracle_work = dirty_work();
  for (const Sample& s : all) {
    const auto n = static_cast<uint16_t>(s.data.size());
    for (uint16_t work_size : {uint16_t{16384}, uint16_t{40000}, uint16_t{65500}}) {
      for (uint16_t capacity : {n, static_cast<uint16_t>(n / 3)}) {
        Bytes fast(capacity + 16u, CANARY);
        Bytes slow(capacity + 16u, CANARY);
        const int16_t r = codec_compress(1, fast.data(), capacity, s.data.data(), n,
                                         work.data(), work_size);
        const int16_t o = oracle::compress(1, slow.data(), capacity, s.data.data(), n,
                                           oracle_work.data(), work_size);
        ASSERT_EQ(r, o) << s.name << " work " << work_size << " cap " << capacity;
        std::vector<oracle::Token> tokens;
        unsigned used = 0;
        ASSERT_EQ(oracle::read_tokens(fast.data(), static_cast<unsigned>(fast.size()),
                                      &tokens, &used),
                  "")
            << s.name;
        ASSERT_TRUE(same_stream(fast, slow, used, capacity))
            << s.name << " work " << work_size << " cap " << capacity;
        ASSERT_EQ(static_cast<uint16_t>(r), std::min<unsigned>(used, n)) << s.name;
        if (capacity != n || static_cast<uint16_t>(r) >= n) continue;

        // A result below the input length: the whole input is in the stream.
        Bytes back(n + 32u, CANARY);
        ASSERT_EQ(codec_decompress(back.data(), n, fast.data(), static_cast<uint16_t>(r),
                                   work.data(), 5120),
                  static_cast<int16_t>(n))
            << s.name;
        ASSERT_TRUE(std::equal(s.data.begin(), s.data.end(), back.begin())) << s.name;
        for (size_t i = n; i < back.size(); ++i) ASSERT_EQ(back[i], CANARY) << s.name;
        Bytes slow_back(n);
        ASSERT_EQ(oracle::decompress(slow_back.data(), n, fast.data(),
                                     static_cast<uint16_t>(r), 5120),
                  static_cast<int16_t>(n));
        ASSERT_EQ(slow_back, s.data) << s.name;
      }
    }
  }
}

// Real files cut into blocks of the compressed layer's sizes, through both
// directions of the fast code and the oracle.
TEST(Identity, RealBlocksOfEverySizeRoundTrip) {
  auto work = dirty_work();
  auto oracle_work = dirty_work();
  std::vector<Bytes> files = inputs::real_files("/usr/include/c++", 8, 200000, 20000);
  for (auto& f : inputs::real_files("/usr/lib", 4, 200000, 100000)) files.push_back(std::move(f));
  ASSERT_FALSE(files.empty());
  size_t blocks = 0;
  for (const Bytes& file : files) {
    for (size_t block : {64u, 512u, 4096u, 16384u}) {
      for (size_t at = 0; at + block <= file.size() && at < 8 * 16384; at += block) {
        const auto n = static_cast<uint16_t>(block);
        const uint16_t work_size = block < 4096 ? 16384 : 65500;
        Bytes fast(n + 16u, CANARY), slow(n + 16u, CANARY);
        const int16_t r = codec_compress(1, fast.data(), n, file.data() + at, n,
                                         work.data(), work_size);
        ASSERT_EQ(r, oracle::compress(1, slow.data(), n, file.data() + at, n,
                                      oracle_work.data(), work_size));
        std::vector<oracle::Token> tokens;
        unsigned used = 0;
        ASSERT_EQ(oracle::read_tokens(fast.data(), n + 16u, &tokens, &used), "");
        ASSERT_TRUE(same_stream(fast, slow, used, n));
        ++blocks;
        if (static_cast<uint16_t>(r) >= n) continue;
        Bytes back(n);
        ASSERT_EQ(codec_decompress(back.data(), n, fast.data(), static_cast<uint16_t>(r),
                                   work.data(), 5120),
                  static_cast<int16_t>(n));
        ASSERT_TRUE(std::equal(back.begin(), back.end(), file.begin() + static_cast<long>(at)));
      }
    }
  }
  EXPECT_GT(blocks, 200u);
}

// The compressor lays out its tables by the input length and the work
// area's alignment (2 bytes is all it may count on): lengths on both sides
// of each layout's limit, from an aligned and from a misaligned work area.
TEST(Identity, EveryTableLayoutGivesTheOraclesStream) {
  std::mt19937 rng(7);
  Bytes text;
  for (auto& f : inputs::real_files("/usr/include/c++", 6, 40000, 8000))
    text.insert(text.end(), f.begin(), f.end());
  ASSERT_GE(text.size(), 30000u);
  const Bytes mixed = inputs::repetitive(rng, 30000);
  std::vector<uint16_t> work(65500 / 2 + 2);
  auto oracle_work = dirty_work();
  for (const Bytes* data : {static_cast<const Bytes*>(&text), &mixed}) {
    for (unsigned n : {2583u, 2584u, 2585u, 4095u, 5169u, 5170u, 14862u, 14863u, 14864u,
                       29727u, 29728u}) {
      for (uint16_t work_size : {uint16_t{16384}, uint16_t{65500}}) {
        for (unsigned offset : {0u, 1u}) {
          const auto len = static_cast<uint16_t>(n);
          Bytes fast(n + 16u, CANARY), slow(n + 16u, CANARY);
          const int16_t r = codec_compress(1, fast.data(), len, data->data(), len,
                                           work.data() + offset, work_size);
          const int16_t o = oracle::compress(1, slow.data(), len, data->data(), len,
                                             oracle_work.data(), work_size);
          ASSERT_EQ(r, o) << n << " work " << work_size << " offset " << offset;
          const unsigned used = static_cast<uint16_t>(r);
          if (used < n) {
            ASSERT_TRUE(std::equal(slow.begin(), slow.begin() + used + 1, fast.begin()))
                << n << " work " << work_size << " offset " << offset;
          }
        }
      }
    }
  }
}

// Arbitrary streams: the fast decompressor gives the oracle's result and
// bytes, and writes nothing past the capacity.
TEST(Identity, DecompressorEqualsTheOracleOnDamagedStreams) {
  std::mt19937 rng(99);
  std::vector<uint16_t> work(65500 / 2);
  const Bytes text = inputs::real_files("/usr/include", 1, 30000, 20000).at(0);
  Bytes stream(text.size() + 16);
  const int16_t r = codec_compress(1, stream.data(), static_cast<uint16_t>(text.size()),
                                   text.data(), static_cast<uint16_t>(text.size()),
                                   work.data(), 65500);
  ASSERT_LT(static_cast<uint16_t>(r), text.size());
  stream.resize(static_cast<uint16_t>(r));
  for (int round = 0; round < 3000; ++round) {
    Bytes in;
    if (round % 3 == 0) {
      in = inputs::random_bytes(rng, rng() % 200, 256);
    } else {
      // A valid stream with flipped bits, cut short or both.
      in = stream;
      for (unsigned f = rng() % 4; f > 0; --f) in[rng() % in.size()] ^= static_cast<uint8_t>(1u << rng() % 8);
      if (round % 3 == 2) in.resize(rng() % in.size());
    }
    if (!in.empty()) in[0] &= 0xF8;
    const auto capacity = static_cast<uint16_t>(rng() % (text.size() + 100));
    Bytes fast(capacity + 32u, CANARY), slow(capacity + 32u, CANARY);
    // Exactly sized input, so that a read past it is caught.
    auto exact = std::make_unique<uint8_t[]>(in.size() + (in.empty() ? 1 : 0));
    if (!in.empty()) std::memcpy(exact.get(), in.data(), in.size());
    const int16_t a = codec_decompress(fast.data(), capacity, exact.get(),
                                       static_cast<uint16_t>(in.size()), work.data(), 5120);
    const int16_t b = oracle::decompress(slow.data(), capacity, exact.get(),
                                         static_cast<uint16_t>(in.size()), 5120);
    ASSERT_EQ(a, b) << round;
    if (a > 0) {
      ASSERT_TRUE(std::equal(fast.begin(), fast.begin() + a, slow.begin())) << round;
    }
    for (size_t i = capacity; i < fast.size(); ++i) ASSERT_EQ(fast[i], CANARY) << round;
  }
}

}  // namespace
}  // namespace revaro
