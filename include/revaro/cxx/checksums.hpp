// What a file's block checksums are worth: revaro::Checksums and
// revaro::file_checksums().
#ifndef REVARO_CXX_CHECKSUMS_HPP
#define REVARO_CXX_CHECKSUMS_HPP

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "revaro/cxx/error.hpp"
#include "revaro/revaro.h"

namespace revaro {

enum class Checksums {
  none = REVARO_CHECKSUMS_NONE,    // the file has none (plain, or created without)
  valid = REVARO_CHECKSUMS_VALID,  // every stored block is verified when read
  stale = REVARO_CHECKSUMS_STALE,  // changed since by a writer that did not keep them
};

namespace detail {

inline Checksums checksums_of(std::int32_t state) noexcept {
  return state == REVARO_CHECKSUMS_VALID   ? Checksums::valid
         : state == REVARO_CHECKSUMS_STALE ? Checksums::stale
                                           : Checksums::none;
}

}  // namespace detail

// The checksums of the file at path, opened read-only for the question;
// what keeps it from opening is the error (errc::open_failed, bad_format).
inline Checksums file_checksums(const std::filesystem::path& path, std::error_code& code) {
  std::string native;
  code.clear();
  if (!detail::native_path(path, native, code)) return Checksums::none;
  std::int32_t state = REVARO_CHECKSUMS_NONE;
  code = status_code(revaro_file_checksums(native.c_str(), &state));
  return code ? Checksums::none : detail::checksums_of(state);
}

inline Checksums file_checksums(const std::filesystem::path& path) {
  std::error_code code;
  const Checksums state = file_checksums(path, code);
  detail::throw_if(code, "checksums", path);
  return state;
}

}  // namespace revaro

#endif  // REVARO_CXX_CHECKSUMS_HPP
