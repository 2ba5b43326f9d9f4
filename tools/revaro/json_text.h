// JSON text for the tool's --json output.
#ifndef REVARO_TOOLS_JSON_TEXT_H
#define REVARO_TOOLS_JSON_TEXT_H

#include <string>

namespace revaro::cli {

// text as a JSON string, quoted, with quotes, backslashes and control
// characters escaped; other bytes pass as they are.
std::string json_string(const std::string& text);

}  // namespace revaro::cli

#endif
