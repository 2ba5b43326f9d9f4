// The journal's checksum and its name.
#include <cstring>

#include "base/little_endian.h"
#include "base/memory.h"
#include "pager/journal.h"
#include "pager/pager.h"

namespace revaro {

// A count of 45 takes one 32-byte step, then one 8-byte word, then five single bytes.
uint32_t journal_checksum(uint32_t seed, const uint8_t* bytes,
                          uint32_t count) {
  constexpr uint64_t MULTIPLIER = 0x9E3779B97F4A7C15ull;
  // Four lanes side by side over 32-byte steps, then one.
  uint64_t lane[4];
  // The 64-bit sum cannot wrap, so even seed 0 gives every lane a nonzero product; count is mixed
  // in, so inputs of different lengths start from different lanes.
  for (uint64_t k = 0; k < 4; ++k) lane[k] = (seed + 1ull + k) * MULTIPLIER ^ count;
  uint32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    for (uint32_t k = 0; k < 4; ++k) {
      const uint64_t word = load_le64(bytes + i + 8 * k);
      lane[k] = (lane[k] ^ word) * MULTIPLIER;
      lane[k] ^= lane[k] >> 29;
    }
  }
  uint64_t h = lane[0];
  for (uint32_t k = 1; k < 4; ++k) {
    h = (h ^ lane[k]) * MULTIPLIER;
    h ^= h >> 29;
  }
  for (; i + 8 <= count; i += 8) {
    h = (h ^ load_le64(bytes + i)) * MULTIPLIER;
    h ^= h >> 29;
  }
  for (; i < count; ++i) {
    h = (h ^ bytes[i]) * MULTIPLIER;
    h ^= h >> 29;
  }
  return static_cast<uint32_t>(h ^ (h >> 32));
}

namespace {

// The last component of path: what follows its last '/'.
size_t component_start(const char* path, size_t length) {
  size_t start = length;
  while (start > 0 && path[start - 1] != '/') --start;
  return start;
}

// Where a cut of the n bytes at name, at most limit long, falls: limit, or
// before it when limit falls inside a character of several bytes.
size_t cut_at_character(const char* name, size_t n, size_t limit) {
  size_t cut = limit < n ? limit : n;
  while (cut > 0 && cut < n &&
         (static_cast<uint8_t>(name[cut]) & 0xC0u) == 0x80u) {
    --cut;
  }
  return cut;
}

// Hex digits of one checksum; the hash of a long name is two checksums.
constexpr size_t SUM_DIGITS = 8;
static_assert(PAGER_HASH_DIGITS == 2 * SUM_DIGITS);

// Writes the SUM_DIGITS lowercase hex digits of value, most significant
// first.
void put_hex(char* out, uint32_t value) {
  constexpr char DIGITS[] = "0123456789abcdef";
  for (size_t i = SUM_DIGITS; i-- > 0;) {
    out[i] = DIGITS[value & 0xFu];
    value >>= 4;
  }
}

}  // namespace

char* journal_name(const char* path) {
  const size_t length = std::strlen(path);
  const size_t start = component_start(path, length);
  const size_t component = length - start;
  constexpr size_t SUFFIX = sizeof PAGER_JOURNAL_SUFFIX - 1;
  const bool shortened = component + SUFFIX > PAGER_NAME_MAX;
  // A component too long for the suffix keeps its first bytes, then the
  // mark and the hash of the whole component, then the suffix.
  constexpr size_t KEPT_MAX = PAGER_NAME_MAX - SUFFIX - 1 - PAGER_HASH_DIGITS;
  const size_t kept =
      shortened ? cut_at_character(path + start, component, KEPT_MAX)
                : component;
  const size_t body = start + kept + (shortened ? 1 + PAGER_HASH_DIGITS : 0);
  const size_t total = body + SUFFIX + 1;
  if (total > UINT16_MAX) return nullptr;
  auto* name = static_cast<char*>(mem_alloc(static_cast<uint16_t>(total)));
  if (name == nullptr) return nullptr;
  std::memcpy(name, path, start + kept);
  if (shortened) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(path + start);
    const auto n = static_cast<uint32_t>(component);
    char* at = name + start + kept;
    *at++ = PAGER_HASH_MARK;
    put_hex(at, journal_checksum(1, bytes, n));
    put_hex(at + SUM_DIGITS, journal_checksum(2, bytes, n));
  }
  std::memcpy(name + body, PAGER_JOURNAL_SUFFIX, sizeof PAGER_JOURNAL_SUFFIX);
  return name;
}

}  // namespace revaro
