// The greedy LZ77 compressor: at each position the longest earlier match
// among the positions remembered in the hash bucket of its first two bytes,
// or a literal.
#include <cstdint>
#include <cstring>

#include "codec/bits.h"
#include "codec/codec.h"
#include "codec/stream.h"

namespace revaro {

namespace {

// Bucket of position i: its two bytes as a little-endian word (the byte
// after the last one counts as 0), modulo the number of buckets.
inline unsigned bucket_of(const uint8_t* in, unsigned i, unsigned n) {
  const unsigned second = i + 1 < n ? in[i + 1] : 0;
  return (in[i] | second << 8) % CODEC_BUCKETS;
}

// Number of equal leading bytes of a and b, at most limit; both must have
// limit readable bytes.
inline unsigned common_prefix(const uint8_t* a, const uint8_t* b,
                              unsigned limit) {
  unsigned k = 0;
  while (k + 8 <= limit) {
    const uint64_t diff = load_le64(a + k) ^ load_le64(b + k);
    if (diff != 0) return k + (static_cast<unsigned>(__builtin_ctzll(diff)) >> 3);
    k += 8;
  }
  while (k < limit && a[k] == b[k]) ++k;
  return k;
}

// The hash rings of one call: per bucket the slot written next, and the
// bucket's depth slots of remembered positions (CODEC_EMPTY_SLOT unused).
struct RINGS {
  uint16_t* head;
  uint16_t* slots;
  unsigned depth;
};

// Remembers position i in bucket b, overwriting the oldest when full.
inline void remember(RINGS& r, unsigned b, unsigned i) {
  const unsigned h = r.head[b];
  r.slots[b * r.depth + h] = static_cast<uint16_t>(i);
  r.head[b] = static_cast<uint16_t>(h + 1 == r.depth ? 0 : h + 1);
}

struct MATCH {
  unsigned length;
  unsigned distance;
};

// Longest match for pos among bucket b's positions, newest first; on equal
// lengths the newest wins. Length 0 when the bucket is empty.
inline MATCH find_match(const RINGS& r, unsigned b, const uint8_t* in,
                        unsigned pos, unsigned n) {
  const uint16_t* ring = r.slots + b * r.depth;
  MATCH best = {0, 0};
  if (ring[0] == CODEC_EMPTY_SLOT) return best;
  const unsigned head = r.head[b];
  const unsigned count = ring[head] != CODEC_EMPTY_SLOT ? r.depth : head;
  const unsigned most = n - pos < CODEC_MAX_MATCH ? n - pos : CODEC_MAX_MATCH;
  const uint8_t* here = in + pos;
  unsigned slot = head;
  for (unsigned k = 0; k < count; ++k) {
    slot = slot == 0 ? r.depth - 1 : slot - 1;
    const unsigned c = ring[slot];
    const unsigned distance = pos - c;
    // A candidate can only win with more than best bytes, and it may not
    // reach into the bytes it would produce.
    const unsigned limit = distance < most ? distance : most;
    if (limit <= best.length) continue;
    if (in[c + best.length] != here[best.length]) continue;
    const unsigned length = common_prefix(in + c, here, limit);
    if (length > best.length) {
      best.length = length;
      best.distance = distance;
      if (length == most) break;
    }
  }
  return best;
}

// Appends one match token.
inline void put_match(BIT_WRITER& w, unsigned length, unsigned distance) {
  uint64_t token = 1;  // flag 1
  unsigned width;
  if (distance >= 256) {
    token |= 1u << 1 | static_cast<uint64_t>(distance >> 8) << 2;
    width = 10;
  } else {
    width = 2;  // high-byte flag 0
  }
  if (length <= CODEC_SHORT_MATCH) {
    token |= static_cast<uint64_t>(length - CODEC_MIN_MATCH) << width;
    width += 3;
  } else {
    token |= static_cast<uint64_t>(CODEC_LONG_CODE) << width;
    token |= static_cast<uint64_t>(length - CODEC_MIN_MATCH) << (width + 3);
    width += 11;
  }
  token |= static_cast<uint64_t>(distance & 0xFF) << width;
  writer_put(w, token, width + 8);
}

}  // namespace

int16_t codec_compress(int16_t method, void* out, uint16_t capacity,
                       const void* input, uint16_t length, void* work,
                       uint16_t work_size) {
  if (method != CODEC_METHOD) return CODEC_E_METHOD;
  if (work == nullptr || work_size < CODEC_MIN_WORK ||
      work_size > CODEC_MAX_WORK)
    return CODEC_E_WORK;
  if (length > CODEC_MAX_LENGTH) return CODEC_E_LENGTH;
  if (capacity > CODEC_MAX_LENGTH) return CODEC_E_LENGTH;

  const uint8_t* in = static_cast<const uint8_t*>(input);
  const unsigned n = length;
  RINGS rings;
  rings.head = static_cast<uint16_t*>(work);
  rings.slots = rings.head + CODEC_BUCKETS;
  rings.depth = codec_ring_depth(work_size);
  std::memset(rings.head, 0, CODEC_BUCKETS * sizeof(uint16_t));
  std::memset(rings.slots, 0xFF, CODEC_BUCKETS * rings.depth * sizeof(uint16_t));

  BIT_WRITER w;
  writer_start(w, static_cast<uint8_t*>(out));
  writer_put(w, CODEC_STREAM_TYPE, CODEC_TYPE_BITS);

  unsigned pos = 0;
  while (pos < n && writer_byte(w) < capacity) {
    const unsigned start = pos;
    const unsigned b = bucket_of(in, pos, n);
    const MATCH m = find_match(rings, b, in, pos, n);
    if (m.length >= 3 ||
        (m.length == CODEC_MIN_MATCH && m.distance <= CODEC_PAIR_REACH)) {
      put_match(w, m.length, m.distance);
      pos += m.length;
    } else {
      writer_put(w, static_cast<uint64_t>(in[pos]) << 1, 9);
      pos += 1;
    }
    remember(rings, b, start);
    for (unsigned i = start + 1; i < pos; ++i)
      remember(rings, bucket_of(in, i, n), i);
  }

  writer_put(w, 3, 10);  // end token: flag 1, high-byte flag 1, high byte 0
  const unsigned stream = writer_finish(w);
  return static_cast<int16_t>(stream < n ? stream : n);
}

}  // namespace revaro
