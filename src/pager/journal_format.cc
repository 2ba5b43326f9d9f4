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

// The caller frees the name with mem_free; null means too long or no memory.
char* journal_name(const char* path) {
  const size_t length = std::strlen(path);
  // sizeof counts the suffix's closing zero: a path of 10 characters needs 15 bytes.
  const size_t total = length + sizeof PAGER_JOURNAL_SUFFIX;
  if (total > UINT16_MAX) return nullptr;
  auto* name = static_cast<char*>(mem_alloc(static_cast<uint16_t>(total)));
  if (name == nullptr) return nullptr;
  std::memcpy(name, path, length);
  std::memcpy(name + length, PAGER_JOURNAL_SUFFIX, sizeof PAGER_JOURNAL_SUFFIX);
  return name;
}

}  // namespace revaro
