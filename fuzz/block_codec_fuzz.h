// The body of the block codecs' fuzzers: arbitrary bytes as one codec's
// compressed form of a chosen size, or as a block it packs and expands.
#ifndef REVARO_FUZZ_BLOCK_CODEC_FUZZ_H
#define REVARO_FUZZ_BLOCK_CODEC_FUZZ_H

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/block_codec.h"

namespace revaro::fuzz {

// Raw content for the dictionary cases: words that blocks of text share.
inline const std::vector<uint8_t>& dictionary_bytes() {
  static const std::vector<uint8_t> bytes = [] {
    static const char words[] =
        "#include <cstdint> namespace std { template <typename T> class "
        "return static_cast<const uint8_t*>(data); } // the size of the block ";
    std::vector<uint8_t> made;
    for (int i = 0; i < 40; ++i) made.insert(made.end(), words, words + sizeof words - 1);
    return made;
  }();
  return bytes;
}

// Byte 0: bit 0 a dictionary, bit 1 a round trip in place of an expansion;
// byte 1: the level (round trip) within the codec's range; bytes 2 and 3:
// the size expected (expansion), up to 128 KiB; the rest: the form or the
// block. A codec must refuse what is no form of the size, never reach past
// its areas (sized exactly) and give back every block it packed.
inline int fuzz_block_codec(const char* name, const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const BLOCK_CODEC* codec = block_codec_by_name(name);
  if (codec == nullptr) std::abort();
  const bool with_dict = (data[0] & 1) != 0 && codec->dict_prepare != nullptr;
  const bool round_trip = (data[0] & 2) != 0;
  const int span = codec->level_max - codec->level_min + 1;
  const auto level = static_cast<int16_t>(codec->level_min + data[1] % span);
  const uint32_t expected = (data[2] | data[3] << 8) * 2u % ((128u << 10) + 1);
  const std::vector<uint8_t> in(data + 4, data + size);
  if (in.size() > codec->max_input) return 0;
  BC_WORK* work = block_codec_thread_work(codec);
  if (work == nullptr) std::abort();
  BC_DICT* dict = nullptr;
  if (with_dict) {
    const std::vector<uint8_t>& bytes = dictionary_bytes();
    if (codec->dict_prepare(bytes.data(), static_cast<uint32_t>(bytes.size()), level,
                            BC_FOR_COMPRESS | BC_FOR_DECOMPRESS, &dict) != BC_OK)
      std::abort();
  }
  const auto n = static_cast<uint32_t>(in.size());
  if (round_trip) {
    std::vector<uint8_t> packed(codec->bound(n));
    uint32_t packed_size = 0;
    const int16_t r = codec->compress(in.data(), n, packed.data(), level, dict, work, &packed_size);
    if (r == BC_OK) {
      if (packed_size >= n) std::abort();
      packed.resize(packed_size);
      std::vector<uint8_t> back(n);
      if (codec->decompress(packed.data(), packed_size, back.data(), n, dict, work) != BC_OK ||
          back != in)
        std::abort();
    } else if (r != BC_NOT_SHORTER) {
      std::abort();
    }
  } else {
    std::vector<uint8_t> out(expected);
    const int16_t r = codec->decompress(in.data(), n, out.data(), expected, dict, work);
    if (r != BC_OK && r != BC_E_DAMAGED) std::abort();
  }
  if (dict != nullptr) codec->dict_release(dict);
  return 0;
}

}  // namespace revaro::fuzz

#endif
