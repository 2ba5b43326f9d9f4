// The journal's checksum and its name.
#include <cstring>

#include "base/memory.h"
#include "pager/journal.h"
#include "pager/pager.h"

namespace revaro {

uint32_t journal_checksum(uint32_t seed, const uint8_t* bytes,
                          uint32_t count) {
  constexpr uint64_t MULTIPLIER = 0x9E3779B97F4A7C15ull;
  uint64_t h = (seed + 1ull) * MULTIPLIER ^ count;
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    h = (h ^ word) * MULTIPLIER;
    h ^= h >> 29;
  }
  for (; i < count; ++i) {
    h = (h ^ bytes[i]) * MULTIPLIER;
    h ^= h >> 29;
  }
  return static_cast<uint32_t>(h ^ (h >> 32));
}

char* journal_name(const char* path) {
  const size_t length = std::strlen(path);
  const size_t total = length + sizeof PAGER_JOURNAL_SUFFIX;
  if (total > UINT16_MAX) return nullptr;
  auto* name = static_cast<char*>(mem_alloc(static_cast<uint16_t>(total)));
  if (name == nullptr) return nullptr;
  std::memcpy(name, path, length);
  std::memcpy(name + length, PAGER_JOURNAL_SUFFIX, sizeof PAGER_JOURNAL_SUFFIX);
  return name;
}

}  // namespace revaro
