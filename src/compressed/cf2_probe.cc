/*
 * Classifies a file by its first bytes, testing the magic before the header's completeness and
 * fields, so that a file without it is OTHER, not DAMAGED.
 */
#include "compressed/cf2_probe.h"

namespace revaro {

CF2_FOUND cf2_probe(int16_t handle, const DEVICE_OPS* device, int64_t size,
                    CF2_HEADER* header) {
  if (size < static_cast<int64_t>(sizeof CF2_MAGIC)) return CF2_FOUND::OTHER;
  uint8_t bytes[CF2_HEADER_SIZE] = {};
  const uint16_t wanted =
      static_cast<uint16_t>(size < CF2_HEADER_SIZE ? size : CF2_HEADER_SIZE);
  const bool read = device->seek(handle, 0, DEVICE_SEEK_SET) == 0 &&
                    device->read(handle, bytes, wanted) == wanted;
  if (!read) return CF2_FOUND::FAILED;
  if (!cf2_is_magic(bytes)) return CF2_FOUND::OTHER;
  // The magic is there but the file ends inside the header; decoding would take the zero fill for
  // fields.
  if (wanted < CF2_HEADER_SIZE) return CF2_FOUND::DAMAGED;
  switch (cf2_decode_header(bytes, static_cast<uint64_t>(size), header)) {
    case CF2_SOUND:
      return CF2_FOUND::SOUND;
    case CF2_FAULT_CODEC:
      return CF2_FOUND::UNKNOWN_CODEC;
    default:
      return CF2_FOUND::DAMAGED;
  }
}

}  // namespace revaro
