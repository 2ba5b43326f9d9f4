// Feeds arbitrary bytes to revaro_probe as a file. Nothing may crash, hang,
// overrun or change the file; the answer agrees with the classification:
// a file that opens as compressed is compressed, one whose header carries
// the magic but does not open is damaged, and only a file the
// classification calls plain may be called plain.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/classify.h"
#include "codec/codec.h"
#include "compressed/cf.h"
#include "revaro/revaro.h"
#include "support/temp_dir.h"

namespace {

using namespace revaro;
using revaro::test::read_file;
using revaro::test::TempDir;
using revaro::test::write_file;

// The probe's kind each class of the classification allows.
bool agrees(FILE_CLASS answer, const REVARO_PROBE& probe) {
  switch (answer) {
    case FILE_CLASS::COMPRESSED:
      return probe.kind == REVARO_PROBE_COMPRESSED && probe.opens_as_plain == 0;
    case FILE_CLASS::DAMAGED:
      return probe.kind == REVARO_PROBE_DAMAGED && probe.opens_as_plain == 0;
    case FILE_CLASS::PLAIN:
      return probe.kind != REVARO_PROBE_COMPRESSED && probe.opens_as_plain == 1;
    case FILE_CLASS::MISSING:
    case FILE_CLASS::UNEXAMINED:
      break;
  }
  return false;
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
  const FILE_CLASS answer = classify_file(path.c_str(), &PLAIN_DEVICE).answer;
  REVARO_PROBE probe;
  if (revaro_probe(path.c_str(), &probe) != ZKW_OK) std::abort();
  if (!agrees(answer, probe)) std::abort();
  if (probe.kind == REVARO_PROBE_DAMAGED &&
      (probe.cause < REVARO_CAUSE_TRUNCATED || probe.cause > REVARO_CAUSE_DAMAGED)) {
    std::abort();
  }
  if (probe.cause == REVARO_CAUSE_TRUNCATED && probe.expected <= static_cast<int64_t>(size))
    std::abort();
  if (read_file(path) != input) std::abort();
  return 0;
}
