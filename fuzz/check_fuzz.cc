// Feeds arbitrary bytes to revaro_check as a file, both as found and as a
// file expected to be compressed (then with progress reports). Nothing may crash, hang, overrun or change
// the file; a file the classifier calls damaged is never called sound; and a
// compressed file called sound reads through to its end without a failure
// and passes the record store's own tree check.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/classify.h"
#include "codec/codec.h"
#include "compressed/cf.h"
#include "compressed/cf2.h"
#include "compressed/cf2_header.h"
#include "records/hf.h"
#include "revaro/revaro.h"
#include "support/temp_dir.h"

namespace {

using namespace revaro;
using revaro::test::read_file;
using revaro::test::TempDir;
using revaro::test::write_file;

struct Count {
  long problems = 0;
};

int count_problem(const REVARO_PROBLEM* problem, void* context) {
  if (problem->what == REVARO_PROBLEM_PROGRESS) {
    if (problem->offset < 0 || problem->offset > problem->block) std::abort();
    return 0;
  }
  if (problem->what < REVARO_PROBLEM_READ ||
      problem->what > REVARO_PROBLEM_MAP_PAGE) {
    std::abort();
  }
  ++static_cast<Count*>(context)->problems;
  return 0;
}

// Every byte of a compressed file the check called sound reads back.
void read_through(const std::string& path) {
  const int16_t h = cf_open(path.c_str(), MODE_OPEN_READ, 0);
  if (h < 0) std::abort();
  static char buf[8192];
  for (;;) {
    const uint16_t got = cf_read(h, buf, sizeof buf);
    if (got == DEVICE_IO_FAILED) std::abort();
    if (got == 0) break;
  }
  if (cf_tell(h) != cf_logical_length(h)) std::abort();
  cf_close(h);
  const int16_t store = hf_open(path.c_str(), MODE_OPEN_READ, 0, nullptr, 0);
  if (store < 0 || hf_check(store) != 0) std::abort();
  hf_close(store);
}

// The same for a file of format 2, read at most 1 MiB past each stored
// byte: its holes may be far longer than the file.
void read_through_format2(const std::string& path) {
  const int16_t h = cf2_open(path.c_str(), MODE_OPEN_READ, 0);
  if (h < 0) std::abort();
  static char buf[8192];
  const int64_t length = cf2_logical_length(h);
  for (int64_t at = 0; at < length && at < (1 << 20);) {
    const int64_t got = cf2_read_wide(h, buf, sizeof buf);
    if (got <= 0) std::abort();
    at += got;
  }
  if (length > 0) {
    cf2_seek_wide(h, length - 1, DEVICE_SEEK_SET);
    if (cf2_read_wide(h, buf, sizeof buf) != 1) std::abort();
  }
  cf2_close(h);
  const int16_t store =
      hf_open_wide(path.c_str(), MODE_OPEN_READ, 0, nullptr, 0);
  if (store < 0 || hf_check(store) != 0) std::abort();
  hf_close(store);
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
  const FILE_CLASS answer = found.answer;
  const bool format2 = found.version == CF2_VERSION;

  for (const int flags :
       {0, REVARO_CHECK_EXPECT_COMPRESSED | REVARO_CHECK_PROGRESS}) {
    Count count;
    const ZKW_STATUS status =
        revaro_check(path.c_str(), flags, count_problem, &count);
    if (status != ZKW_OK && status != ZKW_E_FORMAT) std::abort();
    if ((status == ZKW_OK) != (count.problems == 0)) std::abort();
    if (answer == FILE_CLASS::DAMAGED && status == ZKW_OK) std::abort();
    const bool compressed = answer == FILE_CLASS::COMPRESSED ||
                            answer == FILE_CLASS::DAMAGED ||
                            (flags & REVARO_CHECK_EXPECT_COMPRESSED) != 0;
    if (status == ZKW_OK && compressed && size > 0) {
      if (format2) {
        read_through_format2(path);
      } else {
        read_through(path);
      }
    }
  }
  const std::string after = read_file(path);
  if (after != input) std::abort();
  return 0;
}
