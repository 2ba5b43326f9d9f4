// Classifying a path as missing, plain, damaged or compressed.
#include "compressed/cf.h"

#include <cstring>

#include "compressed/cf_format.h"
#include "compressed/cf_open.h"
#include "compressed/cf_state.h"

namespace revaro {

namespace {

// The number spelt by the decimal digits that follow the magic's prefix,
// up to the first other byte; the run ends with the magic's 8 bytes, so it
// stays positive and apart from the probe's other answers.
int16_t header_version(const CF_HEADER& header) {
  int16_t version = 0;
  for (uint16_t i = CF_MAGIC_PREFIX; i < sizeof header.magic; ++i) {
    const char c = header.magic[i];
    if (c < '0' || c > '9') break;
    version = static_cast<int16_t>(version * 10 + (c - '0'));
  }
  return version;
}

}  // namespace

int16_t cf_classify(const char* path, int32_t* length, int32_t* physical) {
  const int16_t plain = plain_open(path, MODE_OPEN_READ, 0);
  if (plain == -1) return -1;
  if (length != nullptr || physical != nullptr) {
    const int32_t size = plain_seek(plain, 0, DEVICE_SEEK_END);
    plain_close(plain);
    if (length != nullptr) *length = size;
    if (physical != nullptr) *physical = size;
  } else {
    plain_close(plain);
  }
  bool carried_magic = false;
  const int16_t handle = cf_open_file(path, MODE_OPEN_READ, 0, &carried_magic);
  if (handle == -1) return carried_magic ? CF_PROBE_DAMAGED : 0;
  const CF_HEADER& header = cf_file(handle)->header;
  if (length != nullptr) *length = header.length;
  int16_t version = 0;
  if (std::memcmp(header.magic, CF_MAGIC, CF_MAGIC_PREFIX) == 0) {
    version = header_version(header);
  }
  cf_close(handle);
  return version;
}

int16_t cf_probe(const char* path, int32_t* length, int32_t* physical) {
  const int16_t kind = cf_classify(path, length, physical);
  return kind == CF_PROBE_DAMAGED ? 0 : kind;
}

}  // namespace revaro
