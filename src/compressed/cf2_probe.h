// Recognising a format-2 file by its first bytes, as a classifier must
// before it takes them for format 1's client word.
#ifndef REVARO_COMPRESSED_CF2_PROBE_H
#define REVARO_COMPRESSED_CF2_PROBE_H

#include <cstdint>

#include "base/device.h"
#include "compressed/cf2_header.h"

namespace revaro {

// What the first bytes of a file say about format 2.
enum class CF2_FOUND : uint8_t {
  OTHER,    // not the format-2 magic
  SOUND,    // the magic and a header that passes every check
  DAMAGED,  // the magic, with a header that does not
  // The magic and a header sound but for a codec, level or dictionary this
  // library does not read (a later version's file).
  UNKNOWN_CODEC,
  FAILED,   // the device could not be read
};

// Reads the header of the file open as handle on device (size bytes long)
// into *header, from its start, never writing; the handle is left open, its
// position after what was read. The header is meaningful only when SOUND or
// UNKNOWN_CODEC.
CF2_FOUND cf2_probe(int16_t handle, const DEVICE_OPS* device, int64_t size,
                    CF2_HEADER* header);

}  // namespace revaro

#endif
