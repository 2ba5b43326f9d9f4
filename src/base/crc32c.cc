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

#if defined(__x86_64__)
// Eight bytes per instruction, four to a round, then the tail bytewise.
__attribute__((target("sse4.2"))) uint32_t instruction_run(uint32_t state,
                                                           const uint8_t* p,
                                                           size_t length) {
  uint64_t s = state;
  while (length >= 32) {
    uint64_t a, b, c, d;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    std::memcpy(&c, p + 16, 8);
    std::memcpy(&d, p + 24, 8);
    s = _mm_crc32_u64(s, a);
    s = _mm_crc32_u64(s, b);
    s = _mm_crc32_u64(s, c);
    s = _mm_crc32_u64(s, d);
    p += 32;
    length -= 32;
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
