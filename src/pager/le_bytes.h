// Little-endian words of the journal's header and records.
#ifndef REVARO_PAGER_LE_BYTES_H
#define REVARO_PAGER_LE_BYTES_H

#include <cstdint>

namespace revaro {

inline uint64_t le_load(const uint8_t* bytes, uint16_t width) {
  uint64_t value = 0;
  for (uint16_t i = width; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

inline void le_store(uint8_t* bytes, uint64_t value, uint16_t width) {
  for (uint16_t i = 0; i < width; ++i) {
    bytes[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

}  // namespace revaro

#endif
