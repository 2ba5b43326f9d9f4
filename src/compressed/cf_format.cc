#include "compressed/cf_format.h"

#include <cstring>

namespace revaro {

void cf_encode_header(const CF_HEADER& header, uint8_t* out) {
  std::memcpy(out, header.magic, sizeof header.magic);
  cf_put_u32(out + 8, static_cast<uint32_t>(header.length));
  cf_put_u16(out + 12, header.block_size);
  cf_put_u16(out + 14, header.block_count);
}

CF_HEADER cf_decode_header(const uint8_t* in) {
  CF_HEADER header;
  std::memcpy(header.magic, in, sizeof header.magic);
  header.length = static_cast<int32_t>(cf_get_u32(in + 8));
  header.block_size = cf_get_u16(in + 12);
  header.block_count = cf_get_u16(in + 14);
  return header;
}

int cf_headers_differ(const CF_HEADER& a, const CF_HEADER& b) {
  uint8_t x[CF_HEADER_SIZE];
  uint8_t y[CF_HEADER_SIZE];
  cf_encode_header(a, x);
  cf_encode_header(b, y);
  return std::memcmp(x, y, CF_HEADER_SIZE) != 0;
}

CF_MAP_ENTRY cf_decode_entry(const uint8_t* in) {
  return CF_MAP_ENTRY{cf_get_u32(in), cf_get_u16(in + 4)};
}

void cf_encode_entry(const CF_MAP_ENTRY& entry, uint8_t* out) {
  cf_put_u32(out, entry.record);
  cf_put_u16(out + 4, entry.stored);
}

}  // namespace revaro
