// What a path holds, as ZKW_OPEN, ZKW_EXISTS and ZKW_COPY must know it: the
// one classifier of the library. A file is called plain only when its bytes
// say so, never because a call or an allocation failed while looking.
#ifndef REVARO_API_CLASSIFY_H
#define REVARO_API_CLASSIFY_H

#include <cstdint>

#include "base/device.h"
#include "platform/failure_cause.h"

namespace revaro {

// The answers of the classifier.
enum class FILE_CLASS : uint8_t {
  MISSING,     // cannot be opened for reading, or is not a regular file
  PLAIN,       // its bytes carry no compressed file of this library
  COMPRESSED,  // a compressed file that opens; version names its format
  DAMAGED,     // its header record carries the magic, yet it does not open
  UNEXAMINED,  // a call or an allocation failed while looking; see status
};

struct CLASSIFICATION {
  FILE_CLASS answer;
  int16_t version;   // COMPRESSED: the format version in its header;
                     // DAMAGED: the format-2 version when it carries that
                     // magic, else 0
  int16_t status;    // UNEXAMINED: the failure's status (ZKW_E_*)
  int64_t logical;   // PLAIN, COMPRESSED, DAMAGED: the content's length
  int64_t physical;  // PLAIN, COMPRESSED, DAMAGED: the size on disk
  FAILURE_CAUSE cause;  // MISSING, UNEXAMINED: why, where the system said
};

// Classifies path by reading it through device (read-only: nothing is ever
// written). Reports made while looking are left in the last status for the
// caller to clear.
CLASSIFICATION classify_file(const char* path, const DEVICE_OPS* device);

// Makes the cause of a file found MISSING or UNEXAMINED the call's, once
// the caller has cleared what looking reported; nothing for the others.
void classify_keep_cause(const CLASSIFICATION& found);

}  // namespace revaro

#endif
