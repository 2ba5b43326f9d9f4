// What a path holds: revaro::info() and revaro::kind_of().
#ifndef REVARO_CXX_INFO_HPP
#define REVARO_CXX_INFO_HPP

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "revaro/cxx/error.hpp"
#include "revaro/revaro.h"

namespace revaro {

enum class Kind {
  missing,      // cannot be opened for reading
  plain,        // any file not compressed by the library
  compressed,   // compressed in the library's own format version
  unsupported,  // compressed in another format version
};

struct Info {
  Kind kind = Kind::missing;
  int version = 0;  // the format version of a compressed file, else 0
  std::uint64_t size = 0;           // logical length
  std::uint64_t physical_size = 0;  // size on disk
};

// What path holds; a file that cannot be read is Kind::missing, not an
// error. Throws only for a path the library cannot be given.
inline Info info(const std::filesystem::path& path, std::error_code& code) {
  Info result;
  std::string native;
  code.clear();
  if (!detail::native_path(path, native, code)) return result;
  std::int16_t kind = ZKW_KIND_MISSING;
  std::int32_t logical = 0;
  std::int32_t physical = 0;
  code = status_code(ZKW_EXISTS(native.c_str(), &kind, &logical, &physical));
  if (code || kind == ZKW_KIND_MISSING) return result;
  result.kind = kind == ZKW_KIND_PLAIN     ? Kind::plain
                : kind == ZKW_VERSION()    ? Kind::compressed
                                           : Kind::unsupported;
  result.version = kind == ZKW_KIND_PLAIN ? 0 : kind;
  result.size = static_cast<std::uint64_t>(std::max<std::int32_t>(logical, 0));
  result.physical_size = static_cast<std::uint64_t>(std::max<std::int32_t>(physical, 0));
  return result;
}

inline Info info(const std::filesystem::path& path) {
  std::error_code code;
  const Info result = info(path, code);
  detail::throw_if(code, "info", path);
  return result;
}

inline Kind kind_of(const std::filesystem::path& path, std::error_code& code) {
  return info(path, code).kind;
}

inline Kind kind_of(const std::filesystem::path& path) { return info(path).kind; }

}  // namespace revaro

#endif  // REVARO_CXX_INFO_HPP
