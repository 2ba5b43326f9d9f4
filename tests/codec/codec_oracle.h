// A plain, byte-at-a-time reading of the codec: the compressor and the
// decompressor written field by field through bits_put and bits_get, with
// the work area laid out word by word. The tests and fuzzers hold the fast
// code to be identical to it. Also a token reader that lists a stream's
// tokens and checks the rules every stream of the compressor keeps.
#ifndef REVARO_TESTS_CODEC_CODEC_ORACLE_H
#define REVARO_TESTS_CODEC_CODEC_ORACLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "codec/bits.h"

namespace revaro::oracle {

inline unsigned hash(const uint8_t* in, unsigned i, unsigned n) {
  const unsigned second = i + 1 < n ? in[i + 1] : 0;
  return (in[i] + 256 * second) % 1511;
}

// The compressor, step by step.
inline int16_t compress(int16_t method, uint8_t* out, uint16_t capacity,
                        const uint8_t* in, uint16_t length, uint16_t* work,
                        uint16_t work_size) {
  if (method != 1) return -2;
  if (work_size < 16384 || work_size > 65500) return -4;
  if (length > 65000) return -3;
  if (capacity > 65000) return -3;
  const unsigned n = length;
  const unsigned H = 1511;
  const unsigned D = work_size / (2 * H) - 1;
  uint16_t* head = work;
  uint16_t* rings = work + H;
  for (unsigned b = 0; b < H; ++b) head[b] = 0;
  for (unsigned j = 0; j < H * D; ++j) rings[j] = 0xFFFF;

  BIT_CURSOR cursor;
  bits_start(out, cursor);
  bits_put(cursor, 0, 3);
  unsigned pos = 0;
  while (pos < n && static_cast<unsigned>(cursor.byte - out) < capacity) {
    unsigned best = 0;
    unsigned best_pos = 0;
    const unsigned b = hash(in, pos, n);
    uint16_t* ring = rings + b * D;
    if (ring[0] != 0xFFFF) {
      std::vector<unsigned> order;
      const unsigned h = head[b];
      for (unsigned s = h; s-- > 0;) order.push_back(s);
      if (ring[h] != 0xFFFF)
        for (unsigned s = D; s-- > h;) order.push_back(s);
      for (unsigned s : order) {
        const unsigned c = ring[s];
        if (in[c + best] != in[pos + best]) continue;
        unsigned limit = pos - c;
        if (n - pos < limit) limit = n - pos;
        if (257 < limit) limit = 257;
        unsigned L = 0;
        while (L < limit && in[c + L] == in[pos + L]) ++L;
        if (L > best) {
          best = L;
          best_pos = c;
          if (best == 257) break;
        }
        if (best == n - pos) break;
      }
    }
    const unsigned start = pos;
    if (best >= 3 || (best == 2 && pos - best_pos <= 256)) {
      const unsigned d = pos - best_pos;
      bits_put(cursor, 1, 1);
      if (d >= 256) {
        bits_put(cursor, 1, 1);
        bits_put(cursor, static_cast<uint8_t>(d / 256), 8);
      } else {
        bits_put(cursor, 0, 1);
      }
      if (best <= 8) {
        bits_put(cursor, static_cast<uint8_t>(best - 2), 3);
      } else {
        bits_put(cursor, 7, 3);
        bits_put(cursor, static_cast<uint8_t>(best - 2), 8);
      }
      bits_put(cursor, static_cast<uint8_t>(d % 256), 8);
      pos += best;
    } else {
      bits_put(cursor, 0, 1);
      bits_put(cursor, in[pos], 8);
      pos += 1;
    }
    for (unsigned i = start; i < pos; ++i) {
      const unsigned hb = hash(in, i, n);
      rings[hb * D + head[hb]] = static_cast<uint16_t>(i);
      head[hb] = static_cast<uint16_t>(head[hb] + 1);
      if (head[hb] == D) head[hb] = 0;
    }
  }
  bits_put(cursor, 1, 1);
  bits_put(cursor, 1, 1);
  bits_put(cursor, 0, 8);
  bits_finish(cursor);
  const unsigned stream = static_cast<unsigned>(cursor.byte - out);
  return static_cast<int16_t>(stream < n ? stream : n);
}

// Reads fields, failing instead of reading past the input.
struct Reader {
  BIT_READ_CURSOR cursor;
  const uint8_t* start;
  unsigned length;
  bool overrun = false;
  unsigned at() const {
    return 8 * static_cast<unsigned>(cursor.byte - start) + cursor.bit;
  }
  unsigned get(uint8_t width) {
    if (overrun || at() + width > 8 * length) {
      overrun = true;
      return 0;
    }
    return bits_get(cursor, width);
  }
};

// The decompressor, step by step. Distance 0 copies zeros; a length above
// the distance repeats bytes as a forward copy does. With produced given,
// it receives the number of bytes written when the call returns, an error
// included.
inline int16_t decompress(uint8_t* out, uint16_t capacity, const uint8_t* in,
                          uint16_t length, uint16_t work_size,
                          unsigned* produced_out = nullptr) {
  unsigned produced = 0;
  struct Report {
    unsigned* to;
    const unsigned& value;
    ~Report() {
      if (to != nullptr) *to = value;
    }
  } report{produced_out, produced};
  if (length > 0 && (in[0] & 7) != 0) return -2;
  if (work_size < 5120) return -4;
  if (length > 65000) return -3;
  Reader r{{in, 0}, in, length};
  r.get(3);
  for (;;) {
    if (static_cast<unsigned>(r.cursor.byte - in) >= length) return -1;
    const unsigned flag = r.get(1);
    if (r.overrun) return -1;
    if (flag == 0) {
      if (produced == capacity) return static_cast<int16_t>(produced);
      const unsigned byte = r.get(8);
      if (r.overrun) return -1;
      out[produced++] = static_cast<uint8_t>(byte);
      continue;
    }
    unsigned high = 0;
    if (r.get(1) == 1) {
      high = r.get(8);
      if (r.overrun) return -1;
      if (high == 0) return static_cast<int16_t>(produced);
    }
    unsigned len = r.get(3) + 2;
    if (len == 9) len = r.get(8) + 2;
    const unsigned distance = 256 * high + r.get(8);
    if (r.overrun) return -1;
    if (distance > produced) return -1;
    for (unsigned k = 0; k < len; ++k) {
      if (produced == capacity) return static_cast<int16_t>(produced);
      out[produced] = distance == 0 ? 0 : out[produced - distance];
      ++produced;
    }
  }
}

struct Token {
  bool match;
  unsigned byte_or_length;
  unsigned distance;
};

// Lists the tokens of a well-formed stream up to its end token and checks
// what every stream of the compressor keeps: distance 1 up to the bytes
// produced, length at most the distance and at most 257, length 2 only up
// to distance 256, the high-byte flag only with a nonzero high byte, and
// length code 7 only for lengths above 8, zero bits after the end token.
// Sets *used to the stream's length in bytes. Returns "" or the problem.
inline std::string read_tokens(const uint8_t* in, unsigned length,
                               std::vector<Token>* tokens, unsigned* used) {
  Reader r{{in, 0}, in, length};
  if (r.get(3) != 0) return "stream type not 0";
  unsigned produced = 0;
  for (;;) {
    if (r.get(1) == 0) {
      const unsigned byte = r.get(8);
      if (r.overrun) return "truncated literal";
      tokens->push_back({false, byte, 0});
      ++produced;
      continue;
    }
    unsigned high = 0;
    if (r.get(1) == 1) {
      high = r.get(8);
      if (r.overrun) return "truncated token";
      if (high == 0) break;
    }
    const unsigned code = r.get(3);
    unsigned len = code + 2;
    if (code == 7) len = r.get(8) + 2;
    const unsigned distance = 256 * high + r.get(8);
    if (r.overrun) return "truncated match";
    if (code == 7 && len <= 8) return "long code for a short length";
    if (distance == 0 || distance > produced) return "distance out of range";
    if (len > distance) return "match overlaps its output";
    if (len == 2 && distance > 256) return "pair beyond reach";
    tokens->push_back({true, len, distance});
    produced += len;
  }
  *used = (r.at() + 7) / 8;
  if (r.at() % 8 != 0 && (in[*used - 1] >> (r.at() % 8)) != 0)
    return "nonzero bits after the end token";
  return "";
}

}  // namespace revaro::oracle

#endif
