// Files that look like compressed files cut short or damaged at their
// start, which the library takes for plain: the probe's verdict in words.
#ifndef REVARO_TOOLS_DAMAGE_H
#define REVARO_TOOLS_DAMAGE_H

#include <cstdint>
#include <string>

#include "revaro/revaro.h"

namespace revaro::cli {

// The option that takes such a file for the plain file its bytes make.
constexpr const char* RAW_OPTION = "--raw";

// What the tool does with a file that looks damaged: refuses it (a
// message, the file counts as failed), hands it on for the command to
// report, or takes it for plain as the library does.
enum class Damaged { refuse, report, take_plain };

// refuse, or take_plain when --raw was given.
inline Damaged refuse_unless_raw(bool raw) {
  return raw ? Damaged::take_plain : Damaged::refuse;
}

// Why the file looks damaged and what to do, for "revaro: FILE: TEXT":
// the likely cause, and the way to read its bytes anyway where there is
// one. size: the file's size.
std::string damage_text(const REVARO_PROBE& probe, int64_t size);

// The likely cause in a word or two, for JSON: "truncated", "damaged
// start", "damaged".
std::string cause_name(int16_t cause);

}  // namespace revaro::cli

#endif
