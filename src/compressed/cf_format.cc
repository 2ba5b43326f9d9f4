/*
 * Converts headers and map entries between structs and fixed little-endian disk bytes, field by
 * field, so struct padding and machine byte order stay out of the file.
 */
#include "compressed/cf_format.h"

#include <cstring>

#include "base/little_endian.h"

namespace revaro {

void cf_encode_header(const CF_HEADER& header, uint8_t* out) {
  std::memcpy(out, header.magic, sizeof header.magic);
  store_le32(out + 8, static_cast<uint32_t>(header.length));
  store_le16(out + 12, header.block_size);
  store_le16(out + 14, header.block_count);
}

CF_HEADER cf_decode_header(const uint8_t* in) {
  CF_HEADER header;
  std::memcpy(header.magic, in, sizeof header.magic);
  header.length = static_cast<int32_t>(load_le32(in + 8));
  header.block_size = load_le16(in + 12);
  header.block_count = load_le16(in + 14);
  return header;
}

// Compares encoded forms, so all eight magic bytes count here, although open checks only seven.
int cf_headers_differ(const CF_HEADER& a, const CF_HEADER& b) {
  uint8_t x[CF_HEADER_SIZE];
  uint8_t y[CF_HEADER_SIZE];
  cf_encode_header(a, x);
  cf_encode_header(b, y);
  return std::memcmp(x, y, CF_HEADER_SIZE) != 0;
}

CF_MAP_ENTRY cf_decode_entry(const uint8_t* in) {
  return CF_MAP_ENTRY{load_le32(in), load_le16(in + 4)};
}

// Record 0x110 with 0x200 bytes stored becomes 10 01 00 00 00 02.
void cf_encode_entry(const CF_MAP_ENTRY& entry, uint8_t* out) {
  store_le32(out, entry.record);
  store_le16(out + 4, entry.stored);
}

}  // namespace revaro
