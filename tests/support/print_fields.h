// Prints a test case's fields by name, "{from 0, to 110, kind 110}", each
// value as GoogleTest prints it, for the PrintTo of parameter structs.
#ifndef REVARO_TESTS_SUPPORT_PRINT_FIELDS_H
#define REVARO_TESTS_SUPPORT_PRINT_FIELDS_H

#include <gtest/gtest.h>

#include <ostream>

namespace revaro::test {

namespace print_fields_detail {

inline void print_rest(std::ostream*) {}

template <typename Value, typename... Rest>
void print_rest(std::ostream* os, const char* name, const Value& value,
                const Rest&... rest) {
  *os << ", " << name << ' ' << testing::PrintToString(value);
  print_rest(os, rest...);
}

}  // namespace print_fields_detail

// print_fields(os, "name", value, "name", value, ...).
template <typename Value, typename... Rest>
void print_fields(std::ostream* os, const char* name, const Value& value,
                  const Rest&... rest) {
  *os << '{' << name << ' ' << testing::PrintToString(value);
  print_fields_detail::print_rest(os, rest...);
  *os << '}';
}

}  // namespace revaro::test

#endif
