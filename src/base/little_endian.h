// Little-endian words of 16, 32 and 64 bits at any byte address, whatever
// the host's byte order: the order of every on-disk field and of the
// codec's wide loads and stores.
#ifndef REVARO_BASE_LITTLE_ENDIAN_H
#define REVARO_BASE_LITTLE_ENDIAN_H

#include <bit>
#include <cstdint>
#include <cstring>

namespace revaro {

namespace little_endian_detail {

// value as it stands in memory lowest byte first; one copy on a
// little-endian host.
template <typename Word>
Word on_host(Word value) {
  if constexpr (std::endian::native == std::endian::little) {
    return value;
  } else if constexpr (sizeof(Word) == 2) {
    return __builtin_bswap16(value);
  } else if constexpr (sizeof(Word) == 4) {
    return __builtin_bswap32(value);
  } else {
    return __builtin_bswap64(value);
  }
}

template <typename Word>
Word load(const uint8_t* bytes) {
  Word value;
  std::memcpy(&value, bytes, sizeof value);
  return on_host(value);
}

template <typename Word>
void store(uint8_t* bytes, Word value) {
  value = on_host(value);
  std::memcpy(bytes, &value, sizeof value);
}

}  // namespace little_endian_detail

// The word held in the 2, 4 or 8 bytes at bytes, lowest byte first.
inline uint16_t load_le16(const uint8_t* bytes) {
  return little_endian_detail::load<uint16_t>(bytes);
}
inline uint32_t load_le32(const uint8_t* bytes) {
  return little_endian_detail::load<uint32_t>(bytes);
}
inline uint64_t load_le64(const uint8_t* bytes) {
  return little_endian_detail::load<uint64_t>(bytes);
}

// Stores value into the 2, 4 or 8 bytes at bytes, lowest byte first.
inline void store_le16(uint8_t* bytes, uint16_t value) {
  little_endian_detail::store(bytes, value);
}
inline void store_le32(uint8_t* bytes, uint32_t value) {
  little_endian_detail::store(bytes, value);
}
inline void store_le64(uint8_t* bytes, uint64_t value) {
  little_endian_detail::store(bytes, value);
}

}  // namespace revaro

#endif
