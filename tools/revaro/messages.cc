#include "messages.h"

#include <cstdio>

namespace revaro::cli {

void say_error(const std::string& name, const std::string& text) {
  std::fprintf(stderr, "revaro: %s: %s\n", name.c_str(), text.c_str());
}

void say_note(bool quiet, const std::string& name, const std::string& text) {
  if (!quiet) say_error(name, text);
}

}  // namespace revaro::cli
