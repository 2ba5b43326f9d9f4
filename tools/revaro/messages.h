// What the tool says on standard error: "revaro: FILE: what happened".
#ifndef REVARO_TOOLS_MESSAGES_H
#define REVARO_TOOLS_MESSAGES_H

#include <string>

namespace revaro::cli {

// Prints "revaro: name: text" on standard error.
void say_error(const std::string& name, const std::string& text);

// The same for remarks that -q silences.
void say_note(bool quiet, const std::string& name, const std::string& text);

}  // namespace revaro::cli

#endif
