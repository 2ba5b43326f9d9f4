#include "api/options.h"

#include <cstddef>
#include <cstring>

#include "api/call_lock.h"
#include "compressed/cf2.h"
#include "compressed/cf2_header.h"

namespace revaro {

namespace {

constexpr uint32_t FIELD_BYTES = 4;
constexpr int32_t BYTES_PER_KB = 1024;

// options_read cuts its copy at a multiple of FIELD_BYTES, which keeps fields whole only while
// each one is 4 bytes wide.
static_assert(sizeof(REVARO_OPTIONS) % FIELD_BYTES == 0 &&
                  alignof(REVARO_OPTIONS) == FIELD_BYTES,
              "every field of the record is 4 bytes wide");

REVARO_OPTIONS defaults() {
  REVARO_OPTIONS o;
  o.size = sizeof(REVARO_OPTIONS);
  o.flags = 0;
  o.compression = ZKW_COMPRESSED;
  o.cache_kb = REVARO_DEFAULT_CACHE_KB;
  o.cache_block_size = REVARO_DEFAULT_CACHE_BLOCK_SIZE;
  o.file_block_size = REVARO_DEFAULT_FILE_BLOCK_SIZE;
  o.threads = 0;
  o.codec = REVARO_CODEC_NATIVE;
  o.level = 0;
  return o;
}

bool within(int32_t value, int32_t low, int32_t high) {
  return value >= low && value <= high;
}

bool power_of_two(int32_t value) {
  // A power of two has a single bit set, so removing the lowest one leaves 0: 4096 & 4095 is 0,
  // but 6 & 5 is 4.
  return value > 0 && (value & (value - 1)) == 0;
}

// Whether the size bytes of the caller's record past this library's
// record are all zero.
bool tail_is_zero(const REVARO_OPTIONS* options) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(options);
  // The caller's record must really be as long as its size field says, since the bytes up to there
  // are read.
  for (uint32_t i = sizeof(REVARO_OPTIONS); i < options->size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

bool acceptable(const REVARO_OPTIONS& o) {
  if ((o.flags & ~OPTIONS_KNOWN_FLAGS) != 0) return false;
  constexpr uint32_t BOTH_SUMS = ZKW_FLAG_CHECKSUMS | REVARO_FLAG_NO_CHECKSUMS;
  if ((o.flags & BOTH_SUMS) == BOTH_SUMS) return false;
  if (o.compression != ZKW_COMPRESSED && o.compression != ZKW_PLAIN) {
    return false;
  }
  if (!within(o.cache_kb, ZKW_MIN_CACHE_KB, ZKW_MAX_CACHE_KB)) return false;
  if (!within(o.cache_block_size, ZKW_MIN_BLOCK_SIZE, ZKW_MAX_BLOCK_SIZE) ||
      !power_of_two(o.cache_block_size)) {
    return false;
  }
  // The cache holds at least one block.
  if (o.cache_kb * BYTES_PER_KB < o.cache_block_size) return false;
  if ((o.flags & REVARO_FLAG_FORMAT2) != 0) {
    if (!cf2_block_size_valid(o.file_block_size)) return false;
  } else if (!within(o.file_block_size, REVARO_MIN_FILE_BLOCK_SIZE,
                     REVARO_MAX_FILE_BLOCK_SIZE)) {
    return false;
  }
  if (!cf2_codec_valid(o.codec, o.level)) return false;
  return within(o.threads, 0, REVARO_MAX_THREADS);
}

}  // namespace

ZKW_STATUS options_read(const REVARO_OPTIONS* options, REVARO_OPTIONS* out) {
  *out = defaults();
  if (options == nullptr) return ZKW_OK;
  if (options->size < FIELD_BYTES) return ZKW_E_PARAM;
  if (options->size > sizeof(REVARO_OPTIONS) && !tail_is_zero(options)) {
    return ZKW_E_PARAM;
  }
  // Only whole fields; the size field itself is not taken over.
  uint32_t covered = options->size < sizeof(REVARO_OPTIONS)
                         ? options->size
                         : static_cast<uint32_t>(sizeof(REVARO_OPTIONS));
  covered -= covered % FIELD_BYTES;
  std::memcpy(reinterpret_cast<uint8_t*>(out) + FIELD_BYTES,
              reinterpret_cast<const uint8_t*>(options) + FIELD_BYTES,
              covered - FIELD_BYTES);
  const REVARO_OPTIONS fallback = defaults();
  if (out->cache_kb == 0) out->cache_kb = fallback.cache_kb;
  if (out->cache_block_size == 0) {
    out->cache_block_size = fallback.cache_block_size;
  }
  if (out->file_block_size == 0) {
    out->file_block_size = fallback.file_block_size;
  }
  // Only format 2 names a codec.
  if (out->codec != REVARO_CODEC_NATIVE) out->flags |= REVARO_FLAG_FORMAT2;
  return acceptable(*out) ? ZKW_OK : ZKW_E_PARAM;
}

uint32_t options_created_flags(uint32_t flags) {
  if ((flags & REVARO_FLAG_NO_CHECKSUMS) != 0) {
    return flags & ~REVARO_FLAG_NO_CHECKSUMS;
  }
  return flags | ZKW_FLAG_CHECKSUMS;
}

OPEN_SETTINGS options_open_settings(const REVARO_OPTIONS& options) {
  return {options.flags,
          options.compression,
          options.cache_kb,
          options.cache_block_size,
          options.file_block_size,
          options.threads,
          true,
          options.codec,
          options.level,
          (options.flags & REVARO_FLAG_NO_COMPACTING) == 0};
}

}  // namespace revaro

using namespace revaro;

namespace {

// The bytes of the record before codec and level were added to it.
constexpr uint32_t FIRST_RECORD_BYTES = offsetof(REVARO_OPTIONS, codec);
static_assert(FIRST_RECORD_BYTES == 28);

// The defaults in the first size bytes of options (whole fields, at most
// the record), size among them.
void fill_defaults(REVARO_OPTIONS* options, uint32_t size) {
  if (options == nullptr || size < FIELD_BYTES) return;
  if (size > sizeof(REVARO_OPTIONS)) size = sizeof(REVARO_OPTIONS);
  size -= size % FIELD_BYTES;
  REVARO_OPTIONS filled = defaults();
  filled.size = size;
  std::memcpy(options, &filled, size);
}

}  // namespace

extern "C" void revaro_options_init_sized(REVARO_OPTIONS* options,
                                          uint32_t size) {
  const CALL_GUARD guard;
  fill_defaults(options, size);
}

// The function programs built before codec and level call, which the
// header's macro of its name stands in front of for newer ones.
#undef revaro_options_init
extern "C" void revaro_options_init(REVARO_OPTIONS* options) {
  const CALL_GUARD guard;
  fill_defaults(options, FIRST_RECORD_BYTES);
}
