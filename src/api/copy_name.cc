/*
 * Builds the temporary name for an in-place copy by cutting the source's name and adding random
 * digits until a file of that name can be created. The cut is found once, and each try overwrites
 * the same few characters behind it.
 */
#include "api/copy_name.h"

#include <cstring>

#include "platform/direct_file.h"
#include "platform/random.h"
#include "revaro/revaro.h"

namespace revaro {

namespace {

constexpr uint16_t SUFFIX_DIGITS = COPY_SUFFIX_LENGTH - 1;

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool copy_name_take(char* name, const char* path) {
  const size_t n = strnlen(path, COPY_NAME_SIZE);
  if (n >= COPY_NAME_SIZE) {
    name[0] = '\0';
    return false;
  }
  std::memcpy(name, path, n + 1);
  return true;
}

// "a/data.txt" is cut at 6 and may become "a/data.042"; "a.b/data" is cut at its end, 8, because
// the scan stops at the separator.
uint16_t copy_name_cut(const char* name) {
  const size_t n = std::strlen(name);
  for (size_t i = n; i > 0; --i) {
    const char c = name[i - 1];
    if (is_separator(c)) break;
    if (c == '.') return static_cast<uint16_t>(i - 1);
  }
  return static_cast<uint16_t>(n);
}

bool copy_name_room(uint16_t cut) {
  // The last byte is kept for the terminating zero, so the largest cut that fits is 145.
  return cut + COPY_SUFFIX_LENGTH <= COPY_NAME_SIZE - 1;
}

bool copy_name_suffix(char* name, uint16_t cut) {
  if (!copy_name_room(cut)) return false;
  char* at = name + cut;
  *at++ = '.';
  for (uint16_t i = 0; i < SUFFIX_DIGITS; ++i) {
    *at++ = static_cast<char>('0' + platform_random() % 10);
  }
  *at = '\0';
  return true;
}

int16_t copy_name_reserve(char* name, int32_t* fd) {
  const uint16_t cut = copy_name_cut(name);
  for (uint16_t attempt = 0; attempt < COPY_NAME_TRIES; ++attempt) {
    if (!copy_name_suffix(name, cut)) return ZKW_E_PARAM;
    bool exists = false;
    *fd = direct_reserve(name, &exists);
    if (*fd != DIRECT_FAILED) return ZKW_OK;
    // Only a name already taken is worth another try; other failures end the search.
    if (!exists) return ZKW_E_OPEN;
  }
  return ZKW_E_PARAM;
}

}  // namespace revaro
