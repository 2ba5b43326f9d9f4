/*
 * Each message is one fprintf to standard error, and notes pass through say_error so that both
 * share one format.
 */
#include "messages.h"

#include <algorithm>
#include <cstdio>

namespace revaro::cli {

void say_error(const std::string& name, const std::string& text) {
  std::fprintf(stderr, "revaro: %s: %s\n", name.c_str(), text.c_str());
}

void say_note(bool quiet, const std::string& name, const std::string& text) {
  if (!quiet) say_error(name, text);
}

void say_done(const std::string& name, int64_t before, int64_t after, double seconds) {
  // Dividing the smaller by the larger keeps the share within 100 in both directions: 1000 -> 250
  // and 250 -> 1000 both give 25.0%.
  const int64_t larger = std::max(before, after);
  const double share =
      larger == 0 ? 100.0
                  : 100.0 * static_cast<double>(std::min(before, after)) /
                        static_cast<double>(larger);
  std::fprintf(stderr, "%s: %lld -> %lld bytes (%.1f%%), %.2f s\n", name.c_str(),
               static_cast<long long>(before), static_cast<long long>(after), share,
               seconds);
}

}  // namespace revaro::cli
