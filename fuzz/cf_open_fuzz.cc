// Feeds arbitrary bytes to the compressed layer as a file: classifies it,
// opens it read-only and reads it through, then, when it was accepted,
// opens it for writing, reads it through and closes it, which must leave it
// unchanged. Nothing may crash, hang or overrun.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/classify.h"
#include "codec/codec.h"
#include "compressed/cf.h"
#include "support/temp_dir.h"

namespace {

using namespace revaro;
using revaro::test::read_file;
using revaro::test::TempDir;
using revaro::test::write_file;

// Reads a handle through in pieces, stepping over blocks that fail.
void read_through(int16_t h) {
  static char buf[5000];
  for (int i = 0; i < 64; ++i) {
    const uint16_t got = cf_read(h, buf, sizeof buf);
    if (got == 0 || got == DEVICE_IO_FAILED) {
      if (cf_seek(h, 4093, DEVICE_SEEK_CUR) < 0) return;
      if (cf_tell(h) > cf_logical_length(h)) return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;
  cf_configure(4096, block_compress, block_decompress);
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Each input in turn in one file, in a directory removed at exit.
  static const TempDir dir;
  const std::string path = dir.file("input");
  if (!write_file(path, input)) return 0;

  const CLASSIFICATION found = classify_file(path.c_str(), &PLAIN_DEVICE);
  if (found.answer == FILE_CLASS::UNEXAMINED ||
      found.answer == FILE_CLASS::MISSING) {
    std::abort();
  }
  const bool accepted = found.answer == FILE_CLASS::COMPRESSED;

  int16_t h = cf_open(path.c_str(), MODE_OPEN_READ, 0);
  if ((h >= 0) != accepted) std::abort();
  if (h >= 0) {
    read_through(h);
    cf_close(h);
  }
  if (!accepted) return 0;

  h = cf_open(path.c_str(), MODE_OPEN_WRITE, 0);
  if (h < 0) std::abort();
  read_through(h);
  cf_close(h);
  // A store without a header record becomes an empty compressed file.
  const bool headerless =
      data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 0;
  const std::string after = read_file(path);
  if (headerless) return 0;
  if (after != input) std::abort();
  return 0;
}
