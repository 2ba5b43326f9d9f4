// Small helpers shared by the C++ interface's tests.
#ifndef REVARO_TESTS_CXX_SUPPORT_H
#define REVARO_TESTS_CXX_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace revaro::test {

// n bytes that compress somewhat and repeat with no short period.
inline std::vector<std::byte> pattern(std::size_t n, std::uint32_t seed = 1) {
  std::vector<std::byte> bytes(n);
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<std::byte>(i % 7 == 0 ? (x >> 16) : 'a' + (i / 64) % 26);
  }
  return bytes;
}

inline std::span<const std::byte> bytes_of(const std::string& text) {
  return std::as_bytes(std::span(text));
}

inline std::string text_of(std::span<const std::byte> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace revaro::test

#endif
