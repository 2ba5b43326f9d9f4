// The codec's bit stream: fields of 1 to 8 bits packed into bytes without
// gaps, each byte filled from its least significant bit up, each field least
// significant bit first.
//
// Two forms of the same stream live here. The bit cursor and bits_start,
// bits_put, bits_finish and bits_get touch one or two bytes per field. The
// BIT_WRITER, the BIT_READER and the window loads move the same bits
// through a 64-bit register for the compressor's and decompressor's hot
// loops; both forms produce and read identical bytes.
#ifndef REVARO_CODEC_BITS_H
#define REVARO_CODEC_BITS_H

#include <cstdint>
#include <cstring>

#include "base/little_endian.h"

namespace revaro {

// A position in a stream being written: the current byte and the number of
// its bits already used (0 to 7). Every bit of the current byte at or above
// bit is zero, so writing only ORs bits in.
struct BIT_CURSOR {
  uint8_t* byte;
  uint8_t bit;
};

// A position in a stream being read.
struct BIT_READ_CURSOR {
  const uint8_t* byte;
  uint8_t bit;
};

// Puts the cursor on the first byte of out at bit 0 and clears that byte.
inline void bits_start(uint8_t* out, BIT_CURSOR& cursor) {
  cursor.byte = out;
  cursor.bit = 0;
  out[0] = 0;
}

// Appends the field value of width bits (1 to 8); value must be below
// 2^width. A byte the cursor steps onto is written whole first.
inline void bits_put(BIT_CURSOR& cursor, uint8_t value, uint8_t width) {
  const unsigned p = cursor.bit;
  *cursor.byte = static_cast<uint8_t>(*cursor.byte | (value << p));
  if (p + width >= 8) {
    ++cursor.byte;
    *cursor.byte = static_cast<uint8_t>(value >> (8 - p));
    cursor.bit = static_cast<uint8_t>(p + width - 8);
  } else {
    cursor.bit = static_cast<uint8_t>(p + width);
  }
}

// Completes the current byte with zero bits; afterwards the cursor stands at
// bit 0 of the byte after the last one used (which holds 0).
inline void bits_finish(BIT_CURSOR& cursor) {
  if (cursor.bit != 0) bits_put(cursor, 0, static_cast<uint8_t>(8 - cursor.bit));
}

// Reads the next field of width bits (1 to 8). A field that ends on a byte
// boundary does not touch the following byte.
inline uint8_t bits_get(BIT_READ_CURSOR& cursor, uint8_t width) {
  const unsigned p = cursor.bit;
  unsigned v = static_cast<unsigned>(*cursor.byte) >> p;
  if (p + width > 8) v |= static_cast<unsigned>(cursor.byte[1]) << (8 - p);
  if (p + width >= 8) {
    ++cursor.byte;
    cursor.bit = static_cast<uint8_t>(p + width - 8);
  } else {
    cursor.bit = static_cast<uint8_t>(p + width);
  }
  return static_cast<uint8_t>(v & ((1u << width) - 1));
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the wide bit stream assumes a little-endian machine");

// Writes a stream through a 64-bit accumulator, fields of up to 32 bits in
// one call. The stream's bytes are the cursor's. While 8 bytes of the room
// remain past the first incomplete byte, each call stores the whole
// accumulator there (bytes past the stream get zeros, later overwritten);
// near the end of the room it stores only complete bytes. So it never
// writes past the room, and with a room of the stream length + 1 it writes
// exactly the cursor's bytes.
struct BIT_WRITER {
  uint8_t* start;
  uint8_t* next;        // first incomplete byte
  uint8_t* wide_end;    // last place for an 8-byte store
  uint64_t bits;        // pending bits, oldest at bit 0
  unsigned count;       // number of pending bits, below 32 between calls
};

// Starts a stream at out, which has room bytes (at least 1).
inline void writer_start(BIT_WRITER& w, uint8_t* out, unsigned room) {
  w.start = out;
  w.next = out;
  w.wide_end = room >= 8 ? out + (room - 8) : out - 1;
  w.bits = 0;
  w.count = 0;
}

// Appends value in width bits (at most 32); value must be below 2^width.
inline void writer_put(BIT_WRITER& w, uint64_t value, unsigned width) {
  w.bits |= value << w.count;
  w.count += width;
  if (w.next <= w.wide_end) {
    store_le64(w.next, w.bits);
    const unsigned whole = w.count >> 3;
    w.next += whole;
    w.bits >>= 8 * whole;
    w.count &= 7;
  } else if (w.count >= 32) {
    store_le32(w.next, static_cast<uint32_t>(w.bits));
    w.next += 4;
    w.bits >>= 32;
    w.count -= 32;
  }
}

// Index of the byte the next bit goes into.
inline unsigned writer_byte(const BIT_WRITER& w) {
  return static_cast<unsigned>(w.next - w.start) + (w.count >> 3);
}

// Completes the last byte with zero bits, stores the pending bytes and one
// zero byte after them; returns the stream length in bytes. The room must
// hold that zero byte.
inline unsigned writer_finish(BIT_WRITER& w) {
  const unsigned pending = (w.count + 7) >> 3;
  for (unsigned i = 0; i < pending; ++i)
    w.next[i] = static_cast<uint8_t>(w.bits >> (8 * i));
  w.next[pending] = 0;
  return static_cast<unsigned>(w.next - w.start) + pending;
}

// The 64 bits of in starting at byte index, zero beyond length bytes; index
// must be below length. Never reads past in[length - 1].
inline uint64_t load_window(const uint8_t* in, unsigned index, unsigned length) {
  if (index + 8 <= length) return load_le64(in + index);
  uint64_t v = 0;
  for (unsigned i = index; i < length; ++i)
    v |= static_cast<uint64_t>(in[i]) << (8 * (i - index));
  return v;
}

// Reads a stream through a 64-bit buffer that one 8-byte load refills to
// at least 56 bits, enough for several fields. It loads whole words only:
// the caller keeps next + 8 within the input before every start or refill.
struct BIT_READER {
  const uint8_t* next;  // where the next refill loads
  uint64_t bits;        // unread bits, oldest at bit 0
  unsigned count;       // unread bits held, at most 63; bits above are
                        // zero or the stream's own
};

// Stands the reader on stream bit bit of in; 8 bytes from in + bit / 8 on
// must lie within the input.
inline void reader_start(BIT_READER& r, const uint8_t* in, unsigned bit) {
  r.bits = load_le64(in + (bit >> 3)) >> (bit & 7);
  r.count = 56 - (bit & 7);
  r.next = in + (bit >> 3) + 7;
}

// Tops the buffer up to 56 to 63 bits with one load at next.
inline void reader_refill(BIT_READER& r) {
  r.bits |= load_le64(r.next) << r.count;
  r.next += (63 - r.count) >> 3;
  r.count |= 56;
}

// Drops the next width bits (at most count).
inline void reader_skip(BIT_READER& r, unsigned width) {
  r.bits >>= width;
  r.count -= width;
}

// Index of the next unread stream bit, counted from in.
inline unsigned reader_bit(const BIT_READER& r, const uint8_t* in) {
  return static_cast<unsigned>(r.next - in) * 8 - r.count;
}

}  // namespace revaro

#endif
