// Feeds arbitrary bytes to the format-2 layer as a file: an input that
// starts with the format-2 magic gets its header sealed first, so that
// every field behind the seal is reached. The file is classified, opened
// read-only and read at scattered places, then, when it was accepted,
// opened for writing, read and closed, which must leave it unchanged.
// Nothing may crash, hang or overrun.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/classify.h"
#include "base/crc32c.h"
#include "base/little_endian.h"
#include "codec/codec.h"
#include "compressed/cf.h"
#include "compressed/cf2.h"
#include "compressed/cf2_header.h"
#include "support/temp_dir.h"

namespace {

using namespace revaro;
using revaro::test::read_file;
using revaro::test::TempDir;
using revaro::test::write_file;

// Reads the handle at the start, at block edges spread over the content
// and at its end, stepping over what fails.
void read_around(int16_t h) {
  static char buf[9000];
  const int64_t length = cf2_logical_length(h);
  if (length < 0) return;
  for (int i = 0; i < 24; ++i) {
    const int64_t at = i == 0 ? 0 : (length / 23) * i - 100;
    if (cf2_seek_wide(h, at < 0 ? 0 : at, DEVICE_SEEK_SET) < 0) return;
    cf2_read_wide(h, buf, sizeof buf);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;
  cf_configure(4096, block_compress, block_decompress);
  std::string input(reinterpret_cast<const char*>(data), size);
  if (size >= CF2_HEADER_SIZE &&
      cf2_is_magic(reinterpret_cast<const uint8_t*>(input.data()))) {
    store_le32(reinterpret_cast<uint8_t*>(input.data()) + 124,
               crc32c(0, input.data(), 124));
  }
  static const TempDir dir;
  const std::string path = dir.file("input");
  if (!write_file(path, input)) return 0;

  const CLASSIFICATION found = classify_file(path.c_str(), &PLAIN_DEVICE);
  if (found.answer == FILE_CLASS::UNEXAMINED ||
      found.answer == FILE_CLASS::MISSING) {
    std::abort();
  }
  // A sound header of blocks larger than this build holds is refused at
  // the open alone.
  CF2_HEADER header = {};
  const bool held =
      size >= CF2_HEADER_SIZE &&
      cf2_decode_header(reinterpret_cast<const uint8_t*>(input.data()), size,
                        &header) == CF2_SOUND &&
      header.block_size <= CF2_MAX_HELD_BLOCK;
  const bool accepted = found.answer == FILE_CLASS::COMPRESSED &&
                        found.version == CF2_VERSION && held;
  int16_t h = cf2_open(path.c_str(), MODE_OPEN_READ, 0);
  if ((h >= 0) != accepted) std::abort();
  if (h < 0) return 0;
  read_around(h);
  cf2_close(h);

  h = cf2_open(path.c_str(), MODE_OPEN_WRITE, 0);
  if (h < 0) std::abort();
  read_around(h);
  cf2_close(h);
  if (read_file(path) != input) std::abort();
  return 0;
}
