// Names the library gives files beside a file: its rollback journal's, and
// whether a conversion in place has room for the name it builds under.
#ifndef REVARO_CXX_NAMES_HPP
#define REVARO_CXX_NAMES_HPP

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "revaro/cxx/error.hpp"
#include "revaro/revaro.h"

namespace revaro {

// The path of the rollback journal of the file at path: path with ".rvj"
// appended, or for a name too long for that a shortened name with a hash of
// it, in the same directory. Only forms the name; the journal exists while
// a handle has written to the file and after a crash.
inline std::filesystem::path journal_name(const std::filesystem::path& path,
                                          std::error_code& code) {
  std::string native;
  code.clear();
  if (path.empty()) code = make_error_code(errc::bad_argument);
  if (code || !detail::native_path(path, native, code)) return {};
  std::string name(native.size() + sizeof(REVARO_JOURNAL_SUFFIX), '\0');
  for (;;) {
    const std::int32_t length =
        revaro_journal_name(native.c_str(), name.data(), static_cast<std::int32_t>(name.size()));
    if (length < 0) {
      code = make_error_code(errc::out_of_memory);
      return {};
    }
    if (static_cast<std::size_t>(length) < name.size()) {
      name.resize(static_cast<std::size_t>(length));
      return name;
    }
    name.resize(static_cast<std::size_t>(length) + 1);
  }
}

inline std::filesystem::path journal_name(const std::filesystem::path& path) {
  std::error_code code;
  std::filesystem::path name = journal_name(path, code);
  detail::throw_if(code, "journal_name", path);
  return name;
}

// True when convert() has room to build path's new form beside it: path
// has at most 149 characters and still fits once "." and 3 digits replace
// its extension. A false answer means convert() is refused.
inline bool can_convert_in_place(const std::filesystem::path& path) noexcept {
  const std::string& native = path.native();
  if (native.find('\0') != std::string::npos) return false;
  return revaro_temporary_name_fits(native.c_str()) != 0;
}

}  // namespace revaro

#endif  // REVARO_CXX_NAMES_HPP
