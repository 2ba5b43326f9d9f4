// Names of a copy's files: the bounded name buffer and the temporary name
// under which a file converted in place is built.
#ifndef REVARO_API_COPY_NAME_H
#define REVARO_API_COPY_NAME_H

#include <cstdint>

namespace revaro {

// Bytes of a name buffer: at most 149 characters and the terminating zero.
constexpr uint16_t COPY_NAME_SIZE = 150;

// Temporary names tried before giving up.
constexpr uint16_t COPY_NAME_TRIES = 100;

// Characters a temporary name adds at its cut: "." and 3 digits.
constexpr uint16_t COPY_SUFFIX_LENGTH = 4;

// Copies path into name (COPY_NAME_SIZE bytes, always terminated); false
// when path has more than COPY_NAME_SIZE - 1 characters.
bool copy_name_take(char* name, const char* path);

// Where a temporary suffix replaces the rest of name: at its last dot when
// no directory separator ("/" or "\") follows that dot, else at its end.
uint16_t copy_name_cut(const char* name);

// True when a temporary suffix at cut still fits the name buffer.
bool copy_name_room(uint16_t cut);

// Writes "." and 3 decimal digits, each a platform random number modulo 10,
// at cut; false, leaving name unchanged, when the result would not fit the
// buffer.
bool copy_name_suffix(char* name, uint16_t cut);

// Turns the source name held in name into a temporary name beside it and
// reserves it by creating the file exclusively. ZKW_OK with the reserved
// file's descriptor in *fd; ZKW_E_PARAM when no temporary name fits the
// buffer or COPY_NAME_TRIES names are all taken; ZKW_E_OPEN when a name
// cannot be created for another reason.
int16_t copy_name_reserve(char* name, int32_t* fd);

}  // namespace revaro

#endif
