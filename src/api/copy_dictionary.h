// The dictionary a copy gives a format-2 result that asks for one
// (REVARO_FLAG_DICTIONARY): trained from blocks spread evenly over the
// source, or the source's own, or none where none pays.
#ifndef REVARO_API_COPY_DICTIONARY_H
#define REVARO_API_COPY_DICTIONARY_H

#include <cstdint>

#include "api/entry_open.h"
#include "revaro/revaro.h"

namespace revaro {

// A chosen dictionary: size bytes (0: none) the copy owns.
struct COPY_DICTIONARY {
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
};

// Chooses the dictionary of the file result creates from the open source,
// whose position it leaves at 0: ZKW_OK with *out (none where result asks
// for none, or its codec takes none), or the status of a read or of memory
// that failed.
ZKW_STATUS copy_dictionary_choose(int16_t source, const OPEN_SETTINGS& result,
                                  COPY_DICTIONARY* out);

// Frees a chosen dictionary's bytes.
void copy_dictionary_release(COPY_DICTIONARY* dictionary);

}  // namespace revaro

#endif
