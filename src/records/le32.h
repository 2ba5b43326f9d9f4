// Little-endian 32-bit words as the record-store file holds them, whatever
// the host's byte order.
#ifndef REVARO_RECORDS_LE32_H
#define REVARO_RECORDS_LE32_H

#include <cstdint>

namespace revaro {

// The word held in the 4 bytes at bytes, lowest byte first.
inline uint32_t le32_load(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) |
         static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 |
         static_cast<uint32_t>(bytes[3]) << 24;
}

// Stores value into the 4 bytes at bytes, lowest byte first.
inline void le32_store(uint8_t* bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
  bytes[2] = static_cast<uint8_t>(value >> 16);
  bytes[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace revaro

#endif
