/*
 * Builds a quoted JSON string byte by byte, without checking its encoding.
 */
#include "json_text.h"

#include <cstdio>

namespace revaro::cli {

std::string json_string(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so bytes from 0x80 up do not count as control characters.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace revaro::cli
