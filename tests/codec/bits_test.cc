#include "codec/bits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace revaro {
namespace {

struct Field {
  uint8_t value;
  uint8_t width;
};

std::vector<Field> random_fields(std::mt19937& rng, size_t count) {
  std::vector<Field> fields;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t width = static_cast<uint8_t>(1 + rng() % 8);
    fields.push_back({static_cast<uint8_t>(rng() & ((1u << width) - 1)), width});
  }
  return fields;
}

TEST(Bits, FieldsFillBytesFromTheLowBitUp) {
  uint8_t out[4];
  std::memset(out, 0xAA, sizeof out);
  BIT_CURSOR c;
  bits_start(out, c);
  bits_put(c, 0, 3);
  bits_put(c, 0, 1);
  bits_put(c, 0x41, 8);
  EXPECT_EQ(out[0], 0x10);
  EXPECT_EQ(out[1], 0x04);
  EXPECT_EQ(c.byte, out + 1);
  EXPECT_EQ(c.bit, 4);
  EXPECT_EQ(out[2], 0xAA);  // nothing beyond the cursor's byte
}

TEST(Bits, FieldEndingOnTheBoundaryClearsTheNextByte) {
  for (uint8_t k = 1; k <= 8; ++k) {
    uint8_t out[3];
    std::memset(out, 0xFF, sizeof out);
    BIT_CURSOR c;
    bits_start(out, c);
    if (k < 8) bits_put(c, 0, static_cast<uint8_t>(8 - k));
    bits_put(c, static_cast<uint8_t>((1u << k) - 1), k);
    EXPECT_EQ(c.byte, out + 1) << int(k);
    EXPECT_EQ(c.bit, 0) << int(k);
    EXPECT_EQ(out[0], static_cast<uint8_t>(0xFF << (8 - k))) << int(k);
    EXPECT_EQ(out[1], 0) << int(k);
    EXPECT_EQ(out[2], 0xFF) << int(k);
  }
}

TEST(Bits, FinishCompletesTheByteOnly) {
  uint8_t out[3];
  std::memset(out, 0xEE, sizeof out);
  BIT_CURSOR c;
  bits_start(out, c);
  bits_finish(c);  // at bit 0: nothing
  EXPECT_EQ(c.byte, out);
  bits_put(c, 0x1F, 5);
  bits_finish(c);
  EXPECT_EQ(c.byte, out + 1);
  EXPECT_EQ(c.bit, 0);
  EXPECT_EQ(out[0], 0x1F);
  EXPECT_EQ(out[1], 0);     // the byte after the stream is written with 0
  EXPECT_EQ(out[2], 0xEE);  // and nothing after it
}

// Reads back at the very end of an exactly sized block, so that a read of
// the byte after a field ending on the boundary would be caught.
TEST(Bits, FieldsReadBackWithoutTouchingTheNextByte) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const auto fields = random_fields(rng, 1 + rng() % 40);
    std::vector<uint8_t> buffer(fields.size() + 2);
    BIT_CURSOR w;
    bits_start(buffer.data(), w);
    for (const Field& f : fields) bits_put(w, f.value, f.width);
    // Pad to a byte boundary with a field that ends on it.
    if (w.bit != 0) bits_put(w, 0, static_cast<uint8_t>(8 - w.bit));
    const size_t used = static_cast<size_t>(w.byte - buffer.data());
    auto exact = std::make_unique<uint8_t[]>(used);
    std::memcpy(exact.get(), buffer.data(), used);
    BIT_READ_CURSOR r{exact.get(), 0};
    for (const Field& f : fields) ASSERT_EQ(bits_get(r, f.width), f.value);
  }
}

// The buffered reader, started on any bit and refilled before each group of
// fields worth at most 56 bits, reads what bits_get reads and reports the
// same position; its loads stay 8 bytes inside the input.
TEST(Bits, BufferedReaderReadsTheCursorsFields) {
  std::mt19937 rng(56);
  size_t written = 0, read = 0;
  for (int round = 0; round < 300; ++round) {
    const auto fields = random_fields(rng, 1 + rng() % 60);
    std::vector<uint8_t> buffer(fields.size() + 16);
    BIT_CURSOR w;
    bits_start(buffer.data(), w);
    const unsigned skip = rng() % 24;
    for (unsigned k = skip; k > 0; --k) bits_put(w, static_cast<uint8_t>(rng() & 1), 1);
    for (const Field& f : fields) bits_put(w, f.value, f.width);
    bits_finish(w);
    const size_t used = static_cast<size_t>(w.byte - buffer.data()) + 8;  // room for the loads
    auto exact = std::make_unique<uint8_t[]>(used);
    std::memcpy(exact.get(), buffer.data(), used);
    BIT_READ_CURSOR cursor{exact.get() + skip / 8, static_cast<uint8_t>(skip % 8)};
    BIT_READER r;
    reader_start(r, exact.get(), skip);
    size_t i = 0;
    while (i < fields.size() && r.next + 8 <= exact.get() + used) {
      reader_refill(r);
      ASSERT_GE(r.count, 56u);
      for (unsigned group = 0; i < fields.size() && group + fields[i].width <= 56; ++i) {
        group += fields[i].width;
        const uint8_t expect = bits_get(cursor, fields[i].width);
        ASSERT_EQ(static_cast<uint8_t>(r.bits & ((1u << fields[i].width) - 1)), expect);
        reader_skip(r, fields[i].width);
        ASSERT_EQ(reader_bit(r, exact.get()),
                  8 * static_cast<unsigned>(cursor.byte - exact.get()) + cursor.bit);
      }
    }
    written += fields.size();
    read += i;
  }
  EXPECT_GT(read, written / 2);  // the 8-byte loads leave only the last fields unread
}

// The wide writer stores the cursor's bytes, the zero byte after the stream
// included. With room for exactly those it writes nothing else; with more
// room it stays within it.
TEST(Bits, WideWriterWritesTheCursorsBytes) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    const auto fields = random_fields(rng, rng() % 200);
    std::vector<uint8_t> narrow(fields.size() + 16, 0xA5);
    BIT_CURSOR c;
    bits_start(narrow.data(), c);
    for (const Field& f : fields) bits_put(c, f.value, f.width);
    bits_finish(c);
    const auto length = static_cast<unsigned>(c.byte - narrow.data());
    for (unsigned room : {length + 1, length + 9, static_cast<unsigned>(narrow.size()) - 4}) {
      std::vector<uint8_t> wide(narrow.size(), 0xA5);
      BIT_WRITER w;
      writer_start(w, wide.data(), room);
      // Up to four fields in one wide put, as the compressor puts a token.
      BIT_CURSOR mirror;
      std::vector<uint8_t> scratch(narrow.size());
      bits_start(scratch.data(), mirror);
      for (size_t i = 0; i < fields.size();) {
        uint64_t value = 0;
        unsigned width = 0;
        for (size_t g = 0; g < 4 && i < fields.size(); ++g, ++i) {
          bits_put(mirror, fields[i].value, fields[i].width);
          value |= static_cast<uint64_t>(fields[i].value) << width;
          width += fields[i].width;
        }
        writer_put(w, value, width);
        ASSERT_EQ(writer_byte(w), static_cast<unsigned>(mirror.byte - scratch.data()));
      }
      ASSERT_EQ(writer_finish(w), length);
      ASSERT_TRUE(std::equal(narrow.begin(), narrow.begin() + length + 1, wide.begin()));
      for (size_t i = room; i < wide.size(); ++i) ASSERT_EQ(wide[i], 0xA5) << room;
      if (room == length + 1) {
        ASSERT_EQ(wide, narrow);
      }
    }
  }
}

TEST(Bits, WindowStopsAtTheEndOfTheInput) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (unsigned length = 1; length <= sizeof bytes; ++length) {
    auto exact = std::make_unique<uint8_t[]>(length);
    std::memcpy(exact.get(), bytes, length);
    for (unsigned index = 0; index < length; ++index) {
      uint64_t expect = 0;
      for (unsigned i = index; i < length && i < index + 8; ++i)
        expect |= static_cast<uint64_t>(bytes[i]) << (8 * (i - index));
      EXPECT_EQ(load_window(exact.get(), index, length), expect);
    }
  }
}

}  // namespace
}  // namespace revaro
