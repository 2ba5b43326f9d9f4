// The fixed numbers of the codec stream and of the codec's work areas.
#ifndef REVARO_CODEC_STREAM_H
#define REVARO_CODEC_STREAM_H

#include <cstdint>

namespace revaro {

// The one compression method; it writes stream type 0.
constexpr int16_t CODEC_METHOD = 1;
constexpr unsigned CODEC_TYPE_BITS = 3;
constexpr unsigned CODEC_STREAM_TYPE = 0;

// Largest input and output capacity either direction accepts.
constexpr unsigned CODEC_MAX_LENGTH = 65000;

// Match lengths 2 to 8 have a length code of their own; code 7 carries an
// 8-bit extension for lengths up to 257.
constexpr unsigned CODEC_MIN_MATCH = 2;
constexpr unsigned CODEC_SHORT_MATCH = 8;
constexpr unsigned CODEC_MAX_MATCH = 257;
constexpr unsigned CODEC_LONG_CODE = 7;
// A match of length 2 pays only with a distance of at most this.
constexpr unsigned CODEC_PAIR_REACH = 256;

// The compressor's work area: hash buckets, and the sizes it accepts.
constexpr unsigned CODEC_BUCKETS = 1511;
constexpr uint16_t CODEC_EMPTY_SLOT = 0xFFFF;
constexpr uint16_t CODEC_MIN_WORK = 16384;
constexpr uint16_t CODEC_MAX_WORK = 65500;
// The smallest work area the decompressor accepts (it uses none of it).
constexpr uint16_t CODEC_DECODE_WORK = 5120;

// Inputs below this use only the smallest work area (4 slots per bucket).
constexpr unsigned CODEC_SMALL_BLOCK = 4096;

// The work size a block compression of length bytes uses out of a work area
// of area_size bytes.
constexpr uint16_t codec_block_work(unsigned length, uint16_t area_size) {
  return length < CODEC_SMALL_BLOCK ? CODEC_MIN_WORK : area_size;
}

// Slots per bucket ring for a work area of work_size bytes.
constexpr unsigned codec_ring_depth(unsigned work_size) {
  return work_size / (2 * CODEC_BUCKETS) - 1;
}

// The codec's error results.
// A method the compressor does not have, or a stream type the decompressor
// does not know.
constexpr int16_t CODEC_E_UNSUPPORTED = -2;
constexpr int16_t CODEC_E_LENGTH = -3;  // input or capacity above the limit
constexpr int16_t CODEC_E_WORK = -4;    // work area missing or of a bad size
constexpr int16_t CODEC_E_STREAM = -1;  // damaged or truncated stream

}  // namespace revaro

#endif
