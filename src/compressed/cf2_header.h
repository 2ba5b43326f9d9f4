// The header of a format-2 compressed file: the first 128 bytes of the file,
// sealed by a CRC-32C, holding the content's geometry, the codec and its
// parameters, the root of the paged block map and the record store's words.
#ifndef REVARO_COMPRESSED_CF2_HEADER_H
#define REVARO_COMPRESSED_CF2_HEADER_H

#include <cstdint>

namespace revaro {

// Size of the header, and the file offset of the first chunk of the store.
constexpr uint32_t CF2_HEADER_SIZE = 128;
// The magic: seven characters and a zero byte; the last four characters are
// the format version in decimal, as in format 1.
constexpr char CF2_MAGIC[8] = "ZKW0200";
constexpr uint16_t CF2_VERSION = 200;
// Block sizes: powers of two from 4 KiB to 1 MiB.
constexpr uint32_t CF2_MIN_BLOCK_SIZE = 4096;
constexpr uint32_t CF2_MAX_BLOCK_SIZE = 1048576;
// The codec of files created without one: the LZ77 stream of format 1's
// packed blocks. Codec ids are those of the block codec table.
constexpr uint16_t CF2_CODEC_LZ77 = 0;
// At most this many blocks: the map is at most four levels of 256 entries.
constexpr uint64_t CF2_MAX_BLOCKS = uint64_t{1} << 32;
constexpr uint32_t CF2_MAX_DEPTH = 4;
// The largest logical length any file may record.
constexpr uint64_t CF2_MAX_LENGTH = uint64_t{INT64_MAX};

// Offsets of the store's three words inside the header.
constexpr uint32_t CF2_END_WORD = 64;
constexpr uint32_t CF2_FREE_TOTAL_WORD = 72;
constexpr uint32_t CF2_ROOT_WORD = 80;

// The decoded header. The store words are kept as the store left them.
struct CF2_HEADER {
  uint32_t block_size;
  uint16_t codec;  // a block codec's id
  uint16_t level;  // its level, a 16-bit two's complement number
  uint32_t dictionary_length;
  uint64_t dictionary;   // record position, 0 for none
  uint64_t length;       // logical length
  uint64_t block_count;  // ceil(length / block size)
  uint64_t map_root;     // record position of the top page, 0 for none
  uint32_t depth;        // levels of map pages
  uint32_t root_crc;     // CRC-32C of the top page
  uint64_t end_word;
  uint64_t free_total;
  uint64_t root_word;
};

// Why a header was refused; CF2_SOUND when it was not.
enum CF2_FAULT : uint8_t {
  CF2_SOUND = 0,
  CF2_FAULT_MAGIC,       // not the format-2 magic
  CF2_FAULT_SEAL,        // the seal does not match bytes 0 to 123
  CF2_FAULT_LAYOUT,      // another header size, or reserved bytes set
  CF2_FAULT_BLOCK_SIZE,  // not a power of two of 4 KiB to 1 MiB
  CF2_FAULT_COUNT,       // a length, block count or depth that disagree
  CF2_FAULT_STORE,       // store words outside the file
  CF2_FAULT_MAP_ROOT,    // a map root outside the store, or its sum alone
  // Checked after all the others: a codec this library does not have, a
  // level out of its range, or a dictionary named (none is read yet).
  CF2_FAULT_CODEC,
};

// Whether the first 8 bytes of a file are the format-2 magic.
bool cf2_is_magic(const uint8_t* first);

// The map depth a block count fixes: 0 for none, else 1 to 4; 0 also for a
// count past CF2_MAX_BLOCKS.
uint32_t cf2_depth_for(uint64_t block_count);

// Blocks of block_size bytes that hold length bytes.
uint64_t cf2_blocks_for(uint64_t length, uint32_t block_size);

// Writes the header's 128 bytes, reserved bytes zero and the seal last.
void cf2_encode_header(const CF2_HEADER& header, uint8_t* out);

// Decodes 128 header bytes into *header and checks every field before any
// is used: against each other, and positions against file_size (the file's
// length). CF2_SOUND, or the first fault found with *header unspecified,
// except that with CF2_FAULT_CODEC (a header sound but for its codec)
// *header holds it.
CF2_FAULT cf2_decode_header(const uint8_t* in, uint64_t file_size,
                            CF2_HEADER* header);

// The header of a new, empty file of block_size bytes a block, with the
// codec and level last set by cf2_configure_codec.
CF2_HEADER cf2_empty_header(uint32_t block_size);

// Whether codec (an id) and level (0: the codec's default) may be those of
// a new file.
bool cf2_codec_valid(int32_t codec, int32_t level);

// The codec and level (0: the codec's default, which the header then
// records) of format-2 files created from now on; initially the LZ77
// codec. An invalid pair is ignored.
void cf2_configure_codec(int32_t codec, int32_t level);

}  // namespace revaro

#endif
