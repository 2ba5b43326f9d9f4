// The dictionary of a format-2 file: its record (the dictionary's bytes and
// then their CRC-32C), read and checked once at open, and its prepared
// forms, shared by every handle open on a file of the same dictionary and
// by all their threads. A process keeps one entry per distinct dictionary
// (codec, level and bytes), counted by the handles that hold it.
#ifndef REVARO_COMPRESSED_CF2_DICT_H
#define REVARO_COMPRESSED_CF2_DICT_H

#include <cstdint>

#include "codec/block_codec.h"
#include "compressed/cf2_header.h"

namespace revaro {

struct CF2_DICT;

// How loading a dictionary ended.
enum CF2_DICT_RESULT : uint8_t {
  CF2_DICT_LOADED = 0,
  CF2_DICT_DAMAGED,  // the record is no in-use record that holds it and its
                     // sum, its bytes fail their sum, or the codec refuses
                     // them
  CF2_DICT_READ_FAILED,
  CF2_DICT_WRITE_FAILED,  // the store refused the record of a new file's
  CF2_DICT_NO_MEMORY,
};

// Reads the dictionary the sound header names from store and takes its
// shared entry (made on the first need) with the form for expanding
// blocks, and the one for packing too when for_writing: *dict, or nothing
// but the result.
CF2_DICT_RESULT cf2_dict_load(int16_t store, const CF2_HEADER& header,
                              bool for_writing, CF2_DICT** dict);

// Takes the shared entry of the size bytes at bytes (untrusted: the codec
// checks them) for files of header's codec and level, with both forms: as
// cf2_dict_load, bytes for the record.
CF2_DICT_RESULT cf2_dict_take(const void* bytes, uint32_t size,
                              const CF2_HEADER& header, CF2_DICT** dict);

// Gives a handle's hold on dict back (null is allowed); the last one frees it.
void cf2_dict_release(CF2_DICT* dict);

// The prepared forms; the one for packing is null on an entry taken for
// reading alone by every handle so far.
const BC_DICT* cf2_dict_expanding(const CF2_DICT* dict);
const BC_DICT* cf2_dict_packing(const CF2_DICT* dict);

// The dictionary's bytes and their count.
const uint8_t* cf2_dict_bytes(const CF2_DICT* dict);
uint32_t cf2_dict_size(const CF2_DICT* dict);

// Memory the entry holds: its bytes and its prepared forms.
uint32_t cf2_dict_memory(const CF2_DICT* dict);

// Writes dict into a new record of store (best fit; in an empty store the
// first chunk) and names it in *header: 0, or -1 when the store refused.
int16_t cf2_dict_store(int16_t store, const CF2_DICT* dict,
                       CF2_HEADER* header);

// The dictionary of the open file of handle; null for none or when the
// handle is not open.
const CF2_DICT* cf2_file_dictionary(int16_t handle);

// Whether the file of handle may take a dictionary now: open for writing,
// storing no block and without one.
bool cf2_may_adopt_dictionary(int16_t handle);

// Makes the size bytes at bytes the dictionary of the open, writable file
// of handle, which stores no block and has none yet, its record written
// now: 0, or -1 after a report (CF2_DICTIONARY_REFUSED for a file or bytes
// that cannot take it).
int16_t cf2_adopt_dictionary(int16_t handle, const void* bytes, uint32_t size);

// The dictionary new files of a codec that takes one get at creation: the
// size bytes at bytes, which the caller keeps until it sets another; size
// 0 for none (initially).
void cf2_configure_dictionary(const void* bytes, uint32_t size);

// The size of the dictionary new files get; 0 for none.
uint32_t cf2_dict_configured_size();

// Gives header, that of a new, empty file in store, the configured
// dictionary when its codec takes one, written as the store's first
// record: its entry through *dict (null for none), or the result of a
// failure (damaged: bytes its codec refuses).
CF2_DICT_RESULT cf2_dict_create(int16_t store, CF2_HEADER* header,
                                CF2_DICT** dict);

}  // namespace revaro

#endif
