#include "base/crc32c.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace revaro {

namespace {

// The reflected Castagnoli polynomial.
constexpr uint32_t CRC32C_POLY = 0x82F63B78u;

struct CRC_TABLE {
  uint32_t entry[256];
};

constexpr CRC_TABLE make_table() {
  CRC_TABLE table = {};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Entry 128 shifts down to 1 in seven steps, and the eighth leaves the polynomial itself.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1u) ? CRC32C_POLY : 0u);
    table.entry[i] = c;
  }
  return table;
}

constexpr CRC_TABLE TABLE = make_table();

uint32_t table_run(uint32_t state, const uint8_t* p, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    state = TABLE.entry[(state ^ p[i]) & 0xFFu] ^ (state >> 8);
  }
  return state;
}

// The state after n zero bytes, as a linear map of the state before: four
// tables of 256 entries, one for each byte of the state.
struct SHIFT_TABLE {
  uint32_t entry[4][256];
};

// A linear map of 32-bit states, by the images of its 32 unit vectors.
struct STATE_MAP {
  uint32_t column[32];
};

constexpr uint32_t apply(const STATE_MAP& map, uint32_t state) {
  uint32_t out = 0;
  for (int i = 0; i < 32; ++i) {
    if ((state >> i) & 1u) out ^= map.column[i];
  }
  return out;
}

constexpr STATE_MAP compose(const STATE_MAP& second, const STATE_MAP& first) {
  STATE_MAP out = {};
  for (int i = 0; i < 32; ++i) out.column[i] = apply(second, first.column[i]);
  return out;
}

// The tables of n zero bytes: one zero bit's map raised to 8n by squaring.
constexpr SHIFT_TABLE make_shift(uint32_t bytes) {
  STATE_MAP bit = {};
  for (int i = 0; i < 32; ++i) {
    const uint32_t c = uint32_t{1} << i;
    bit.column[i] = (c >> 1) ^ ((c & 1u) ? CRC32C_POLY : 0u);
  }
  STATE_MAP power = {};
  for (int i = 0; i < 32; ++i) power.column[i] = uint32_t{1} << i;
  for (uint32_t bits = bytes * 8; bits != 0; bits >>= 1) {
    if (bits & 1u) power = compose(bit, power);
    bit = compose(bit, bit);
  }
  SHIFT_TABLE table = {};
  for (int k = 0; k < 4; ++k) {
    for (uint32_t b = 0; b < 256; ++b) {
      table.entry[k][b] = apply(power, b << (8 * k));
    }
  }
  return table;
}

uint32_t shifted(const SHIFT_TABLE& table, uint32_t state) {
  return table.entry[0][state & 0xFFu] ^ table.entry[1][(state >> 8) & 0xFFu] ^
         table.entry[2][(state >> 16) & 0xFFu] ^ table.entry[3][state >> 24];
}

#if defined(__x86_64__)
// The instruction waits for the one before on the same state, and the
// processor starts one every cycle: three states over three lanes of a
// stretch keep it busy, and are joined after each stretch (the state after
// lanes a then b is a's state moved past b's zero bytes, plus b's own from
// zero). Long lanes for the bulk, short ones for what is left.
constexpr uint32_t LONG_LANE = 1024;
constexpr uint32_t SHORT_LANE = 128;
constexpr SHIFT_TABLE LONG_SHIFT = make_shift(LONG_LANE);
constexpr SHIFT_TABLE SHORT_SHIFT = make_shift(SHORT_LANE);

// Three lanes of lane bytes each, at p, continuing state.
__attribute__((target("sse4.2"))) uint64_t three_lanes(uint64_t state,
                                                       const uint8_t* p,
                                                       uint32_t lane,
                                                       const SHIFT_TABLE& shift) {
  uint64_t a = state, b = 0, c = 0;
  for (uint32_t i = 0; i < lane; i += 8) {
    uint64_t x, y, z;
    std::memcpy(&x, p + i, 8);
    std::memcpy(&y, p + lane + i, 8);
    std::memcpy(&z, p + 2 * lane + i, 8);
    a = _mm_crc32_u64(a, x);
    b = _mm_crc32_u64(b, y);
    c = _mm_crc32_u64(c, z);
  }
  const uint32_t ab = shifted(shift, static_cast<uint32_t>(a)) ^
                      static_cast<uint32_t>(b);
  return shifted(shift, ab) ^ static_cast<uint32_t>(c);
}

__attribute__((target("sse4.2"))) uint32_t instruction_run(uint32_t state,
                                                           const uint8_t* p,
                                                           size_t length) {
  uint64_t s = state;
  while (length >= 3 * LONG_LANE) {
    s = three_lanes(s, p, LONG_LANE, LONG_SHIFT);
    p += 3 * LONG_LANE;
    length -= 3 * LONG_LANE;
  }
  while (length >= 3 * SHORT_LANE) {
    s = three_lanes(s, p, SHORT_LANE, SHORT_SHIFT);
    p += 3 * SHORT_LANE;
    length -= 3 * SHORT_LANE;
  }
  while (length >= 8) {
    uint64_t a;
    std::memcpy(&a, p, 8);
    s = _mm_crc32_u64(s, a);
    p += 8;
    length -= 8;
  }
  uint32_t t = static_cast<uint32_t>(s);
  while (length > 0) {
    t = _mm_crc32_u8(t, *p);
    ++p;
    --length;
  }
  return t;
}

// What the processor offers: -1 until first asked, 0 nothing, 1 the CRC
// instruction, 2 that and carry-less products of 512-bit registers.
// Threads that ask at once all find the same answer.
std::atomic<int8_t> g_instruction{-1};

int8_t instruction_level() {
  int8_t known = g_instruction.load(std::memory_order_relaxed);
  if (known < 0) {
    __builtin_cpu_init();
    known = __builtin_cpu_supports("sse4.2") == 0 ? 0
            : __builtin_cpu_supports("avx512f") != 0 &&
                    __builtin_cpu_supports("vpclmulqdq") != 0
                ? 2
                : 1;
    g_instruction.store(known, std::memory_order_relaxed);
  }
  return known;
}

bool have_instruction() { return instruction_level() >= 1; }

// Folding: a stretch of 16 bytes followed by d more has, for the state
// after them, the same effect as its two 8-byte halves multiplied without
// carries by x^(8d+31) and x^(8d-33) (modulo the polynomial, in the
// reflected order) and added to the 16 bytes d further on. Four 512-bit
// registers fold 256 bytes a round; they are folded into one, its four
// lanes into the last, and the 16 bytes left are run through the
// instruction.
constexpr uint64_t POLY_NORMAL = 0x11EDC6F41u;

// x^power modulo the polynomial, in the reflected order.
constexpr uint64_t fold_constant(uint32_t power) {
  uint64_t r = 1;
  for (uint32_t i = 0; i < power; ++i) {
    r <<= 1;
    if ((r >> 32) & 1u) r ^= POLY_NORMAL;
  }
  uint64_t reflected = 0;
  for (int i = 0; i < 32; ++i) reflected |= ((r >> i) & 1u) << (31 - i);
  return reflected;
}

constexpr uint32_t FOLD_ROUND = 256;
constexpr uint64_t FOLD_256_LOW = fold_constant(8 * 256 + 31);
constexpr uint64_t FOLD_256_HIGH = fold_constant(8 * 256 - 33);
constexpr uint64_t FOLD_64_LOW = fold_constant(8 * 64 + 31);
constexpr uint64_t FOLD_64_HIGH = fold_constant(8 * 64 - 33);
constexpr uint64_t FOLD_16_LOW = fold_constant(8 * 16 + 31);
constexpr uint64_t FOLD_16_HIGH = fold_constant(8 * 16 - 33);

#define REVARO_FOLD_TARGET \
  __attribute__((target("sse4.2,pclmul,avx512f,vpclmulqdq")))

REVARO_FOLD_TARGET __m512i fold_wide(__m512i x, __m512i k, __m512i next) {
  const __m512i low = _mm512_clmulepi64_epi128(x, k, 0x00);
  const __m512i high = _mm512_clmulepi64_epi128(x, k, 0x11);
  return _mm512_ternarylogic_epi64(low, high, next, 0x96);
}

REVARO_FOLD_TARGET __m128i fold_lane(__m128i x, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// The state after the first FOLD_ROUND-multiple bytes of length (at least
// FOLD_ROUND) at p, continuing state; *used becomes their count.
REVARO_FOLD_TARGET uint32_t fold_run(uint32_t state, const uint8_t* p,
                                     size_t length, size_t* used) {
  const __m512i k256 = _mm512_set_epi64(
      static_cast<long long>(FOLD_256_HIGH), static_cast<long long>(FOLD_256_LOW),
      static_cast<long long>(FOLD_256_HIGH), static_cast<long long>(FOLD_256_LOW),
      static_cast<long long>(FOLD_256_HIGH), static_cast<long long>(FOLD_256_LOW),
      static_cast<long long>(FOLD_256_HIGH), static_cast<long long>(FOLD_256_LOW));
  const __m512i k64 = _mm512_set_epi64(
      static_cast<long long>(FOLD_64_HIGH), static_cast<long long>(FOLD_64_LOW),
      static_cast<long long>(FOLD_64_HIGH), static_cast<long long>(FOLD_64_LOW),
      static_cast<long long>(FOLD_64_HIGH), static_cast<long long>(FOLD_64_LOW),
      static_cast<long long>(FOLD_64_HIGH), static_cast<long long>(FOLD_64_LOW));
  const __m128i k16 = _mm_set_epi64x(static_cast<long long>(FOLD_16_HIGH),
                                     static_cast<long long>(FOLD_16_LOW));
  // The state enters as the first four bytes added to it.
  __m512i x0 = _mm512_xor_si512(
      _mm512_loadu_si512(p),
      _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(state))));
  __m512i x1 = _mm512_loadu_si512(p + 64);
  __m512i x2 = _mm512_loadu_si512(p + 128);
  __m512i x3 = _mm512_loadu_si512(p + 192);
  size_t done = FOLD_ROUND;
  while (length - done >= FOLD_ROUND) {
    x0 = fold_wide(x0, k256, _mm512_loadu_si512(p + done));
    x1 = fold_wide(x1, k256, _mm512_loadu_si512(p + done + 64));
    x2 = fold_wide(x2, k256, _mm512_loadu_si512(p + done + 128));
    x3 = fold_wide(x3, k256, _mm512_loadu_si512(p + done + 192));
    done += FOLD_ROUND;
  }
  x1 = fold_wide(x0, k64, x1);
  x2 = fold_wide(x1, k64, x2);
  x3 = fold_wide(x2, k64, x3);
  alignas(64) uint8_t lanes[64];
  _mm512_store_si512(lanes, x3);
  __m128i lane = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
  for (int i = 1; i < 4; ++i) {
    lane = fold_lane(
        lane, k16,
        _mm_load_si128(reinterpret_cast<const __m128i*>(lanes + 16 * i)));
  }
  *used = done;
  const uint64_t s = _mm_crc32_u64(
      0, static_cast<uint64_t>(_mm_cvtsi128_si64(lane)));
  return static_cast<uint32_t>(_mm_crc32_u64(
      s, static_cast<uint64_t>(_mm_extract_epi64(lane, 1))));
}
#undef REVARO_FOLD_TARGET
#endif

}  // namespace

namespace {
std::atomic<int8_t> g_cap{2};
}  // namespace

int8_t crc32c_cap(int8_t cap) {
  return g_cap.exchange(cap, std::memory_order_relaxed);
}

uint32_t crc32c_table(uint32_t crc, const void* data, size_t length) {
  return ~table_run(~crc, static_cast<const uint8_t*>(data), length);
}

bool crc32c_accelerated() {
#if defined(__x86_64__)
  return have_instruction();
#else
  return false;
#endif
}

uint32_t crc32c(uint32_t crc, const void* data, size_t length) {
#if defined(__x86_64__)
  const int8_t offered = instruction_level();
  const int8_t cap = g_cap.load(std::memory_order_relaxed);
  const int8_t level = offered < cap ? offered : cap;
  if (level >= 1) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t state = ~crc;
    if (level == 2 && length >= FOLD_ROUND) {
      size_t used = 0;
      state = fold_run(state, p, length, &used);
      p += used;
      length -= used;
    }
    return ~instruction_run(state, p, length);
  }
#endif
  return crc32c_table(crc, data, length);
}

}  // namespace revaro
