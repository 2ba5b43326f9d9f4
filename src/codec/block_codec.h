// The block codecs: one record per codec, each a name, the number files
// store for it, its levels, the room its output needs, and its functions.
// The records live in one table (block_codec_table.cc); a codec is one file
// that defines its record, plus its line there.
//
// Every codec turns one block into a form that expands only to that block,
// with nothing carried from one call to the next. A call's scratch is a work
// area of that codec (one per thread: a work area serves one call at a
// time); a prepared dictionary is read-only and serves any number of threads
// at once. Every allocation goes through the memory hooks (base/memory.h),
// except the dictionary trainer's (the zstd library allocates for it alone).
#ifndef REVARO_CODEC_BLOCK_CODEC_H
#define REVARO_CODEC_BLOCK_CODEC_H

#include <cstdint>

namespace revaro {

// Results of the codecs' functions.
constexpr int16_t BC_OK = 0;
// compress: the codec has no form shorter than the input, which is then
// kept as it is.
constexpr int16_t BC_NOT_SHORTER = 1;
// decompress: the input is no form of this codec, or expands to another
// size than the one expected; dict_prepare: not a dictionary of the codec.
constexpr int16_t BC_E_DAMAGED = -1;
// A work area, state or prepared form could not be allocated.
constexpr int16_t BC_E_MEMORY = -2;
// A level out of the codec's range, an input above its largest, a work area
// or dictionary of another codec, or a dictionary prepared for another
// level or not for this direction.
constexpr int16_t BC_E_ARGUMENT = -3;
// train: the samples give no dictionary (too few, or too small).
constexpr int16_t BC_E_TRAIN = -4;

// The largest block any codec takes (and the largest size decompress is
// asked to expect); a codec may take less (its max_input).
constexpr uint32_t BC_MAX_INPUT = 1u << 20;
// The largest dictionary dict_prepare and train take or give.
constexpr uint32_t BC_MAX_DICT = 1u << 20;
// Codec ids lie below this.
constexpr uint8_t BC_ID_LIMIT = 16;

// Room that holds the output of any codec's compress for an input of n
// bytes (n at most BC_MAX_INPUT); each codec's bound is checked against it
// when the codec is built.
constexpr uint32_t bc_room(uint32_t n) { return n + n / 128 + 128; }

// The head of every codec's work area: the id of the codec it serves.
struct BC_WORK {
  uint8_t codec;
};

// What a dictionary is prepared for (bits of dict_prepare's uses).
constexpr uint8_t BC_FOR_COMPRESS = 1;
constexpr uint8_t BC_FOR_DECOMPRESS = 2;

// The head of every codec's prepared dictionary.
struct BC_DICT {
  uint8_t codec;  // the id of the codec it serves
  uint8_t uses;   // BC_FOR_COMPRESS and BC_FOR_DECOMPRESS bits
  int16_t level;  // the level compress must be called with
};

struct BLOCK_CODEC {
  const char* name;  // "native", "zstd", "lz4"
  uint8_t id;        // the number files store: native 0, zstd 1, lz4 2
  int16_t level_min;
  int16_t level_max;
  int16_t level_default;
  uint32_t max_input;  // the largest input compress takes, at most BC_MAX_INPUT

  // Bytes compress may write for an input of n bytes (n <= max_input); at
  // most bc_room(n).
  uint32_t (*bound)(uint32_t n);

  // A new work area, null without memory; released with work_release
  // (null is allowed there).
  BC_WORK* (*work_create)();
  void (*work_release)(BC_WORK* work);

  // Compresses n bytes of in into out (room for bound(n) bytes, all of
  // which it may write) at level, with dict (null: none): BC_OK with *size
  // below n, BC_NOT_SHORTER, BC_E_MEMORY or BC_E_ARGUMENT.
  int16_t (*compress)(const void* in, uint32_t n, void* out, int16_t level,
                      const BC_DICT* dict, BC_WORK* work, uint32_t* size);

  // Expands the n bytes at in into out, which must come to exactly expected
  // bytes (at most max_input) with the dictionary compress was given: BC_OK,
  // BC_E_DAMAGED (out's bytes then mean nothing), BC_E_MEMORY or
  // BC_E_ARGUMENT. Never reads past in + n nor writes past out + expected.
  int16_t (*decompress)(const void* in, uint32_t n, void* out,
                        uint32_t expected, const BC_DICT* dict, BC_WORK* work);

  // Dictionaries; the three are null where the codec has none.
  // Trains a dictionary of at most capacity bytes from count samples laid
  // end to end at samples (sizes[i] bytes each) into dict: BC_OK with
  // *size, BC_E_TRAIN, BC_E_MEMORY or BC_E_ARGUMENT.
  int16_t (*train)(const void* samples, const uint32_t* sizes, uint32_t count,
                   void* dict, uint32_t capacity, uint32_t* size);
  // Prepares the size bytes of dict (copied; untrusted) for uses at level
  // into *prepared: BC_OK, BC_E_DAMAGED, BC_E_MEMORY or BC_E_ARGUMENT.
  int16_t (*dict_prepare)(const void* dict, uint32_t size, int16_t level,
                          uint8_t uses, BC_DICT** prepared);
  // Releases a prepared dictionary no call uses any longer (null is allowed).
  void (*dict_release)(BC_DICT* prepared);
};

// For the codecs' own functions: BC_OK when a call of codec with an input
// or expected size of n bytes, level (compress only), dict (null: none)
// used for use (BC_FOR_COMPRESS or BC_FOR_DECOMPRESS) and work is one the
// codec takes, BC_E_ARGUMENT otherwise.
int16_t bc_check_call(const BLOCK_CODEC& codec, uint32_t n, int16_t level,
                      const BC_DICT* dict, uint8_t use, const BC_WORK* work);

// For the codecs' dict_prepare: BC_OK when a dictionary of size bytes at dict
// (null only when size is 0), prepared for uses (BC_FOR_* bits, at least
// one) at level (checked only when compressing), is one codec takes;
// BC_E_ARGUMENT otherwise.
int16_t bc_check_prepare(const BLOCK_CODEC& codec, const void* dict,
                         uint32_t size, int16_t level, uint8_t uses);

// The codecs in the table, in id order.
uint8_t block_codec_count();
const BLOCK_CODEC* block_codec_at(uint8_t index);

// The codec with this id or name; null when there is none.
const BLOCK_CODEC* block_codec_by_id(uint8_t id);
const BLOCK_CODEC* block_codec_by_name(const char* name);

// This thread's work area for codec, made at its first need and kept for
// its next calls; null when no memory could be had. Released when the
// thread ends, or by block_codec_release_work.
BC_WORK* block_codec_thread_work(const BLOCK_CODEC* codec);

// Releases this thread's work areas (other threads' stay). For tests and
// for unloading.
void block_codec_release_work();

}  // namespace revaro

#endif
