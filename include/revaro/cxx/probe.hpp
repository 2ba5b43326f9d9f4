// revaro::probe(): a plain file told from a compressed one, and from one
// that looks like a compressed file cut short or damaged.
#ifndef REVARO_CXX_PROBE_HPP
#define REVARO_CXX_PROBE_HPP

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "revaro/cxx/error.hpp"
#include "revaro/revaro.h"

namespace revaro {

// What a file is found to be.
enum class ProbeKind {
  plain = REVARO_PROBE_PLAIN,            // no trace of a compressed file: its bytes are its content
  compressed = REVARO_PROBE_COMPRESSED,  // a compressed file that opens
  damaged = REVARO_PROBE_DAMAGED,        // looks like a damaged compressed file
};

// The likely cause of a damaged file.
enum class Cause {
  none = REVARO_CAUSE_NONE,
  truncated = REVARO_CAUSE_TRUNCATED,          // cut short
  damaged_start = REVARO_CAUSE_DAMAGED_START,  // its first bytes do not lead to its header
  damaged = REVARO_CAUSE_DAMAGED,              // carries the header's mark, yet does not open
};

struct Probe {
  ProbeKind kind = ProbeKind::plain;
  Cause cause = Cause::none;
  // For a truncated file the least length the whole file has, when known.
  std::optional<std::uint64_t> expected;
  // For a damaged start the byte offset of the header found further in.
  std::optional<std::uint64_t> header;
  // The library's opens take the file for plain (its header out of reach);
  // false when they open it as compressed or refuse it.
  bool opens_as_plain = false;
};

// Examines the file at path, reading only (a journal a crash left beside it
// is not rolled back). A missing path or one that is not a regular file is
// errc::open_failed; read_failed, seek_failed or out_of_memory when it
// could not be examined.
inline Probe probe(const std::filesystem::path& path, std::error_code& code) {
  std::string native;
  code.clear();
  if (!detail::native_path(path, native, code)) return {};
  REVARO_PROBE found{};
  code = status_code(revaro_probe(native.c_str(), &found));
  if (code) return {};
  const auto offset = [](std::int32_t value) -> std::optional<std::uint64_t> {
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
  };
  return {static_cast<ProbeKind>(found.kind), static_cast<Cause>(found.cause),
          offset(found.expected), offset(found.header), found.opens_as_plain != 0};
}

inline Probe probe(const std::filesystem::path& path) {
  std::error_code code;
  const Probe result = probe(path, code);
  detail::throw_if(code, "probe", path);
  return result;
}

}  // namespace revaro

#endif  // REVARO_CXX_PROBE_HPP
