#include "base/crc32c.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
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

// Whether the processor has the instruction: -1 until first asked. Threads
// that ask at once all find the same answer.
std::atomic<int8_t> g_instruction{-1};

bool have_instruction() {
  int8_t known = g_instruction.load(std::memory_order_relaxed);
  if (known < 0) {
    __builtin_cpu_init();
    known = __builtin_cpu_supports("sse4.2") != 0 ? 1 : 0;
    g_instruction.store(known, std::memory_order_relaxed);
  }
  return known == 1;
}
#endif

}  // namespace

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
  if (have_instruction()) {
    return ~instruction_run(~crc, static_cast<const uint8_t*>(data), length);
  }
#endif
  return crc32c_table(crc, data, length);
}

}  // namespace revaro
