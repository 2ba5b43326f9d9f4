// What the tool says on standard error: "revaro: FILE: what happened".
#ifndef REVARO_TOOLS_MESSAGES_H
#define REVARO_TOOLS_MESSAGES_H

#include <cstdint>
#include <string>

namespace revaro::cli {

// Prints "revaro: name: text" on standard error.
void say_error(const std::string& name, const std::string& text);

// The same for remarks that -q silences.
void say_note(bool quiet, const std::string& name, const std::string& text);

// The -v line for a file done: "name: BEFORE -> AFTER bytes (R%), S s",
// sizes on disk before and after, R the smaller as a share of the larger
// (what compression saves or would save), S the seconds it took.
void say_done(const std::string& name, int64_t before, int64_t after, double seconds);

}  // namespace revaro::cli

#endif
