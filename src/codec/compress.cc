// The greedy LZ77 compressor: at each position the longest earlier match
// among the most recent positions of the hash bucket of its first two bytes
// (depth of them, set by the work size), or a literal.
//
// The positions a bucket remembers are its depth most recent ones, newest
// first. Every position is recorded in order whatever the tokens, so what
// a search at pos sees depends on the input alone. Two equivalent ways of
// keeping them live in the work area:
//  - chains: for every position the one before it in its bucket, all
//    linked before the first token; walking depth links from pos gives the
//    bucket's remembered positions in order. This needs a link per input
//    position (32 bits where the work area has room, else 16) and stays
//    small enough to live in the first-level cache; it is used whenever
//    the work area has room for it.
//  - rings: per bucket a ring of depth slots and the slot written next,
//    for inputs too long for chains.
// Both yield the same candidates in the same order, so the same stream.
#include <cstdint>
#include <cstring>

#include "codec/bits.h"
#include "codec/codec.h"
#include "codec/stream.h"

namespace revaro {

namespace {

// word modulo the number of buckets, for any 16-bit word, by a multiply
// and shift in place of a division.
constexpr unsigned BUCKET_MAGIC = 22207;  // ceil(2^25 / 1511)
constexpr unsigned BUCKET_SHIFT = 25;
constexpr unsigned bucket_of_word(unsigned word) {
  return word - (word * BUCKET_MAGIC >> BUCKET_SHIFT) * CODEC_BUCKETS;
}

constexpr bool bucket_of_word_is_exact() {
  for (unsigned word = 0; word <= 0xFFFF; ++word)
    if (bucket_of_word(word) != word % CODEC_BUCKETS) return false;
  return true;
}
static_assert(bucket_of_word_is_exact());

// Bucket of position i, which must be followed by another byte: its two
// bytes as a little-endian word modulo the number of buckets.
inline unsigned bucket_inside(const uint8_t* in, unsigned i) {
  uint16_t word;
  std::memcpy(&word, in + i, sizeof word);
  return bucket_of_word(word);
}

// Bucket of any position; after the last byte a 0 counts.
inline unsigned bucket_of(const uint8_t* in, unsigned i, unsigned n) {
  return i + 1 < n ? bucket_inside(in, i) : bucket_of_word(in[i]);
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

// Number of equal leading bytes of a and b, at most limit, when the first
// known (at most limit) are known equal and limit is at least 8; both must
// have limit readable bytes. The last part is compared as one 8-byte
// window ending at limit, which repeats some equal bytes.
inline unsigned extend_match(const uint8_t* a, const uint8_t* b, unsigned known,
                             unsigned limit) {
  unsigned k = known;
  while (k + 8 <= limit) {
    const uint64_t diff = load_le64(a + k) ^ load_le64(b + k);
    if (diff != 0) return k + (static_cast<unsigned>(__builtin_ctzll(diff)) >> 3);
    k += 8;
  }
  if (k == limit) return k;
  const uint64_t diff = load_le64(a + limit - 8) ^ load_le64(b + limit - 8);
  return diff != 0 ? limit - 8 + (static_cast<unsigned>(__builtin_ctzll(diff)) >> 3)
                   : limit;
}

struct MATCH {
  unsigned length;
  unsigned distance;
};

// Most positions a bucket remembers.
constexpr unsigned MAX_DEPTH = codec_ring_depth(CODEC_MAX_WORK);

// The first measure of a search: the best over the first 7 bytes, and the
// candidates that reached 7 (the only ones that can be longer), in order.
// Candidates are ranked by a key, length times 65536 plus the position:
// the greatest key is the longest candidate and among equal lengths the
// newest, which is the one met first (candidates come newest first).
constexpr unsigned SHORT_REACH = 7;
constexpr unsigned KEY_SHIFT = 16;

struct SHORT_SCAN {
  unsigned best;  // 0 before any candidate
  unsigned reached;
  uint32_t reach[MAX_DEPTH];
};

inline MATCH match_of_key(unsigned key, unsigned pos) {
  return {key >> KEY_SHIFT, pos - (key & ((1u << KEY_SHIFT) - 1))};
}

// Counts candidate c towards the scan with length (at most 7).
inline void count_short(unsigned c, unsigned length, SHORT_SCAN& scan) {
  const unsigned key = length << KEY_SHIFT | c;
  scan.best = key > scan.best ? key : scan.best;
  scan.reach[scan.reached] = c;
  scan.reached += (length + 1) >> 3;  // 1 for a length of 7
}

// Equal leading bytes of the 8 bytes at c and word, counted up to 7.
inline unsigned prefix_short(const uint8_t* in, unsigned c, uint64_t word) {
  const uint64_t diff = load_le64(in + c) ^ word;
  return static_cast<unsigned>(__builtin_ctzll(diff | 1ull << (8 * SHORT_REACH))) >> 3;
}

// Measures candidate c (before pos) for pos over its first 7 bytes (word
// holds the 8 bytes at pos), without a branch.
inline void measure_short(const uint8_t* in, unsigned pos, uint64_t word,
                          unsigned c, SHORT_SCAN& scan) {
  const unsigned distance = pos - c;
  const unsigned prefix = prefix_short(in, c, word);
  count_short(c, prefix < distance ? prefix : distance, scan);
}

// The same for a candidate at least 7 bytes before pos, which its
// distance cannot limit.
inline void measure_far(const uint8_t* in, uint64_t word, unsigned c,
                        SHORT_SCAN& scan) {
  count_short(c, prefix_short(in, c, word), scan);
}

// Per position the previous one of its bucket, all linked in one pass
// before the first token: every position is recorded in order whatever the
// tokens, so the chain from pos holds exactly the positions a search at pos
// may see, newest first. The position end (the input length) ends every
// chain and leads to itself.
template <class LINK>
struct CHAINS {
  static constexpr bool RECORDS = false;

  uint32_t* newest;  // per bucket, while linking (full words store faster)
  LINK* previous;    // end + 1 links: 32-bit where there is room, else 16

  unsigned depth;
  unsigned end;

  void reset(const uint8_t* in) {
    for (unsigned b = 0; b < CODEC_BUCKETS; ++b) newest[b] = end;
    previous[end] = static_cast<LINK>(end);
    if (end == 0) return;
    for (unsigned i = 0; i + 1 < end; ++i) {
      const unsigned b = bucket_inside(in, i);
      previous[i] = static_cast<LINK>(newest[b]);
      newest[b] = i;
    }
    previous[end - 1] = static_cast<LINK>(newest[bucket_of_word(in[end - 1])]);
  }

  unsigned bucket(const uint8_t*, unsigned) const { return 0; }

  // Calls visit(c) for the positions a search at pos sees, newest first,
  // until it returns true.
  template <class VISIT>
  void each(unsigned, unsigned pos, VISIT visit) const {
    unsigned c = previous[pos];
    for (unsigned k = 0; k < depth && c != end; ++k) {
      if (visit(c)) return;
      c = previous[c];
    }
  }

  void scan_short(unsigned, const uint8_t* in, unsigned pos, uint64_t word,
                  SHORT_SCAN& scan) const {
    unsigned c = previous[pos];
    unsigned k = 0;
    // The newest candidates may lie less than 7 bytes back.
    for (; k < depth && c != end && pos - c < SHORT_REACH; ++k) {
      measure_short(in, pos, word, c, scan);
      c = previous[c];
    }
    for (; k < depth && c != end; ++k) {
      measure_far(in, word, c, scan);
      c = previous[c];
    }
  }

  void remember(unsigned, unsigned) {}
};

// Per bucket the slot written next and a ring of depth slots
// (CODEC_EMPTY_SLOT when unused).
struct RINGS {
  uint16_t* head;
  uint16_t* slots;
  unsigned depth;
  unsigned n;

  unsigned bucket(const uint8_t* in, unsigned i) const { return bucket_of(in, i, n); }

  void reset(const uint8_t*) {
    std::memset(head, 0, CODEC_BUCKETS * sizeof(uint16_t));
    std::memset(slots, 0xFF, CODEC_BUCKETS * depth * sizeof(uint16_t));
  }

  // Calls visit(c) for bucket b's remembered positions until it returns
  // true: slots head - 1 down to 0, then, once the ring has wrapped, depth
  // - 1 down to head.
  static constexpr bool RECORDS = true;

  template <class VISIT>
  void each(unsigned b, unsigned, VISIT visit) const {
    const uint16_t* ring = slots + b * depth;
    if (ring[0] == CODEC_EMPTY_SLOT) return;
    const unsigned h = head[b];
    for (unsigned s = h; s-- > 0;)
      if (visit(ring[s])) return;
    if (ring[h] != CODEC_EMPTY_SLOT)
      for (unsigned s = depth; s-- > h;)
        if (visit(ring[s])) return;
  }

  void scan_short(unsigned b, const uint8_t* in, unsigned pos, uint64_t word,
                  SHORT_SCAN& scan) const {
    each(b, pos, [&](unsigned c) {
      measure_short(in, pos, word, c, scan);
      return false;
    });
  }

  void remember(unsigned b, unsigned i) {
    const unsigned h = head[b];
    slots[b * depth + h] = static_cast<uint16_t>(i);
    head[b] = static_cast<uint16_t>(h + 1 == depth ? 0 : h + 1);
  }
};

// Longest match for pos among bucket b's remembered positions, in their
// order; on equal lengths the first wins. Length 0 without candidates. A
// candidate counts only its bytes before pos (a match never overlaps what
// it produces) and at most 257 bytes and the rest of the input.
template <class HISTORY>
inline MATCH longest_match(const HISTORY& history, unsigned b,
                           const uint8_t* in, unsigned pos, unsigned n) {
  const unsigned most = n - pos < CODEC_MAX_MATCH ? n - pos : CODEC_MAX_MATCH;
  const uint8_t* here = in + pos;
  MATCH best = {0, 0};
  if (pos + 8 > n) {
    // The input's last bytes: one candidate at a time.
    history.each(b, pos, [&](unsigned c) {
      const unsigned distance = pos - c;
      const unsigned limit = distance < most ? distance : most;
      if (limit > best.length) {
        const unsigned length = common_prefix(in + c, here, limit);
        if (length > best.length) best = {length, distance};
      }
      return false;
    });
    return best;
  }
  // Every candidate measured over its first 7 bytes, without branches
  // (most is at least 8 here, so only the distance limits a candidate).
  SHORT_SCAN scan;
  scan.best = 0;
  scan.reached = 0;
  history.scan_short(b, in, pos, load_le64(here), scan);
  if (scan.best < SHORT_REACH << KEY_SHIFT) return match_of_key(scan.best, pos);
  // Candidates reached 7 bytes and may run longer: measure those in full,
  // in the same order (their first 7 bytes are known equal).
  best = {7, 0};
  for (unsigned k = 0; k < scan.reached; ++k) {
    const unsigned c = scan.reach[k];
    const unsigned distance = pos - c;
    const unsigned limit = distance < most ? distance : most;
    if (best.distance != 0 && in[c + best.length] != here[best.length]) continue;
    const unsigned length = limit < 8 ? limit : extend_match(in + c, here, 7, limit);
    if (best.distance == 0 || length > best.length) {
      best = {length, distance};
      if (length == most) break;
    }
  }
  return best;
}

// A token as bits for the writer, oldest at bit 0.
struct TOKEN {
  uint64_t bits;
  unsigned width;
};

// The match token of length (2 to 257) at distance (1 to 65000), without
// a branch.
inline TOKEN match_token(unsigned length, unsigned distance) {
  const unsigned far = distance >= 256;  // high-byte flag
  const unsigned is_long = length > CODEC_SHORT_MATCH;
  // Flag 1, high-byte flag, high byte (0 when the flag is 0).
  uint64_t bits = 1u | far << 1 | (distance >> 8) << 2;
  unsigned width = 2 + 8 * far;
  const unsigned code = length - CODEC_MIN_MATCH;
  const unsigned length_bits = code ^ ((code ^ (CODEC_LONG_CODE | code << 3)) & (0u - is_long));
  bits |= static_cast<uint64_t>(length_bits) << width;
  width += 3 + 8 * is_long;
  bits |= static_cast<uint64_t>(distance & 0xFF) << width;
  return {bits, width + 8};
}

// Appends value in width bits (at most 32) to a writer with room for an
// 8-byte store at its first incomplete byte and fewer than 8 pending bits.
inline void writer_put_wide(BIT_WRITER& w, uint64_t value, unsigned width) {
  w.bits |= value << w.count;
  w.count += width;
  store_le64(w.next, w.bits);
  w.next += w.count >> 3;
  w.bits >>= w.count & ~7u;
  w.count &= 7;
}

// Searches at pos, emits the token found through put and returns the
// position after it.
template <class HISTORY, class PUT>
inline unsigned token_at(HISTORY& history, const uint8_t* in, unsigned pos, unsigned n,
                         PUT put) {
  const unsigned start = pos;
  const unsigned b = history.bucket(in, pos);
  const MATCH m = longest_match(history, b, in, pos, n);
  // The choice and the token without a branch; a literal is flag 0 and
  // the byte.
  const unsigned match = (m.length >= 3) |
                         ((m.length == CODEC_MIN_MATCH) & (m.distance <= CODEC_PAIR_REACH));
  const uint64_t select = 0 - static_cast<uint64_t>(match);
  const TOKEN t = match_token(m.length, m.distance);
  const uint64_t literal = static_cast<uint64_t>(in[pos]) << 1;
  put(literal ^ ((literal ^ t.bits) & select),
      9 ^ ((9 ^ t.width) & static_cast<unsigned>(select)));
  pos += 1 + ((m.length - 1) & static_cast<unsigned>(select));
  if constexpr (HISTORY::RECORDS) {
    history.remember(b, start);
    for (unsigned i = start + 1; i < pos; ++i) history.remember(history.bucket(in, i), i);
  }
  return pos;
}

// The token loop over in[0 .. n-1] with either history; the stream length.
template <class HISTORY>
unsigned compress_with(HISTORY& history, uint8_t* out, unsigned capacity,
                       const uint8_t* in, unsigned n) {
  history.reset(in);
  // The caller's area has room for capacity + 6 bytes.
  BIT_WRITER w;
  writer_start(w, out, capacity + 6);
  writer_put(w, CODEC_STREAM_TYPE, CODEC_TYPE_BITS);
  unsigned pos = 0;
  // Tokens go on while the byte under the cursor lies below the capacity.
  // While it lies at least 3 bytes below, each token is stored whole, in
  // one 8-byte store.
  const uint8_t* const stop = out + capacity;
  const unsigned wide_stop = capacity > 2 ? capacity - 2 : 0;
  while (pos < n && static_cast<unsigned>(w.next - out) < wide_stop)
    pos = token_at(history, in, pos, n,
                   [&](uint64_t bits, unsigned width) { writer_put_wide(w, bits, width); });
  while (pos < n && w.next + (w.count >> 3) < stop)
    pos = token_at(history, in, pos, n,
                   [&](uint64_t bits, unsigned width) { writer_put(w, bits, width); });
  writer_put(w, 3, 10);  // end token: flag 1, high-byte flag 1, high byte 0
  return writer_finish(w);
}

}  // namespace

int16_t codec_compress(int16_t method, void* out, uint16_t capacity,
                       const void* input, uint16_t length, void* work,
                       uint16_t work_size) {
  if (method != CODEC_METHOD) return CODEC_E_UNSUPPORTED;
  if (work == nullptr || work_size < CODEC_MIN_WORK ||
      work_size > CODEC_MAX_WORK)
    return CODEC_E_WORK;
  if (length > CODEC_MAX_LENGTH) return CODEC_E_LENGTH;
  if (capacity > CODEC_MAX_LENGTH) return CODEC_E_LENGTH;

  const uint8_t* in = static_cast<const uint8_t*>(input);
  uint8_t* stream_out = static_cast<uint8_t*>(out);
  uint16_t* words = static_cast<uint16_t*>(work);
  const unsigned depth = codec_ring_depth(work_size);
  unsigned stream;
  // Chains: the newest table as 32-bit words from the first 4-byte
  // boundary, then the links.
  const unsigned skip = (reinterpret_cast<uintptr_t>(work) & 2) != 0;
  uint32_t* newest = reinterpret_cast<uint32_t*>(words + skip);
  const unsigned chain_words = skip + 2 * CODEC_BUCKETS;
  if (chain_words + 2 * (length + 1u) <= work_size / 2u) {
    CHAINS<uint32_t> chains{newest, newest + CODEC_BUCKETS, depth, length};
    stream = compress_with(chains, stream_out, capacity, in, length);
  } else if (chain_words + length + 1u <= work_size / 2u) {
    CHAINS<uint16_t> chains{newest, words + chain_words, depth, length};
    stream = compress_with(chains, stream_out, capacity, in, length);
  } else {
    RINGS rings{words, words + CODEC_BUCKETS, depth, length};
    stream = compress_with(rings, stream_out, capacity, in, length);
  }
  return static_cast<int16_t>(stream < length ? stream : length);
}

}  // namespace revaro
