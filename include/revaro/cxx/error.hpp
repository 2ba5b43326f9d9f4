// The library's statuses as std::error_code values of the category
// revaro::category(), the causes of failures as codes of the system's
// numbers, and revaro::error, the exception the C++ interface throws.
#ifndef REVARO_CXX_ERROR_HPP
#define REVARO_CXX_ERROR_HPP

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "revaro/revaro.h"

namespace revaro {

// The library's statuses (ZKW_E_*), as an enumeration usable as an
// std::error_code.
enum class errc : int {
  open_failed = ZKW_E_OPEN,
  write_failed = ZKW_E_WRITE,
  read_failed = ZKW_E_READ,
  close_failed = ZKW_E_CLOSE,
  seek_failed = ZKW_E_SEEK,
  bad_format = ZKW_E_FORMAT,
  bad_version = ZKW_E_VERSION,
  out_of_memory = ZKW_E_MEMORY,
  bad_argument = ZKW_E_PARAM,
  cancelled = ZKW_E_CANCELLED,
  other = ZKW_E_OTHER,
};

namespace detail {

class status_category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "revaro"; }

  std::string message(int status) const override {
    switch (status) {
      case ZKW_OK:
        return "success";
      case ZKW_E_OPEN:
        return "cannot be opened or created";
      case ZKW_E_WRITE:
        return "writing failed";
      case ZKW_E_READ:
        return "reading failed";
      case ZKW_E_CLOSE:
        return "closing failed";
      case ZKW_E_SEEK:
        return "positioning failed";
      case ZKW_E_FORMAT:
        return "not a valid compressed file";
      case ZKW_E_VERSION:
        return "compressed with an unsupported format version";
      case ZKW_E_MEMORY:
        return "out of memory or of handles";
      case ZKW_E_PARAM:
        return "an argument was rejected";
      case ZKW_E_CANCELLED:
        return "cancelled";
      case ZKW_E_OTHER:
        return "failed inside the library";
      default:
        return std::string("unknown status ").append(std::to_string(status));
    }
  }

  // The portable conditions a status amounts to, where one fits.
  std::error_condition default_error_condition(int status) const noexcept override {
    switch (status) {
      case ZKW_E_WRITE:
      case ZKW_E_READ:
      case ZKW_E_CLOSE:
      case ZKW_E_SEEK:
        return std::errc::io_error;
      case ZKW_E_MEMORY:
        return std::errc::not_enough_memory;
      case ZKW_E_PARAM:
        return std::errc::invalid_argument;
      case ZKW_E_CANCELLED:
        return std::errc::operation_canceled;
      default:
        return std::error_condition(status, *this);
    }
  }
};

}  // namespace detail

// The category of the library's statuses; its name is "revaro".
inline const std::error_category& category() noexcept {
  static const detail::status_category instance;
  return instance;
}

inline std::error_code make_error_code(errc e) noexcept {
  return {static_cast<int>(e), category()};
}

// The error code of a status; ZKW_OK gives the empty code.
inline std::error_code status_code(ZKW_STATUS status) noexcept {
  return status == ZKW_OK ? std::error_code() : std::error_code(status, category());
}

// The cause of the calling thread's last failure (revaro_last_failure) as
// a code of std::generic_category(), which compares equal to the portable
// std::errc values (std::errc::no_such_file_or_directory); empty when the
// library knows no error number of the system for it. Meaningful right
// after a call that failed, before the next call of the library.
inline std::error_code failure_code() noexcept {
  REVARO_FAILURE failure;
  revaro_last_failure(&failure);
  if (failure.error_number == 0) return {};
  return {failure.error_number, std::generic_category()};
}

// The words of the calling thread's last failure ("No such file or
// directory", "not a regular file"); empty when none is known.
inline std::string failure_text() {
  REVARO_FAILURE failure;
  revaro_last_failure(&failure);
  return revaro_failure_text(&failure);
}

}  // namespace revaro

template <>
struct std::is_error_code_enum<revaro::errc> : std::true_type {};

namespace revaro {

// A failed call: the status as code(), the cause as cause() where the
// system gave one, and what() naming the operation, the file and the cause
// ("revaro: open data.zkw: cannot be opened or created (No such file or
// directory)"). Made right after the failed call, it takes that call's
// cause.
class error : public std::system_error {
 public:
  error(std::error_code code, const std::string& operation,
        std::filesystem::path path1 = {}, std::filesystem::path path2 = {})
      : std::system_error(code, describe(operation, path1, path2)),
        paths_(make_paths(code, std::move(path1), std::move(path2))) {}

  // The file concerned, and the second file of a copy; empty when none.
  const std::filesystem::path& path1() const noexcept { return paths_->first; }
  const std::filesystem::path& path2() const noexcept { return paths_->second; }

  // The system's error number of the failure, a code that compares equal to
  // std::errc values (cause() == std::errc::no_space_on_device); empty when
  // there is none (a damaged file, a rejected argument).
  const std::error_code& cause() const noexcept { return paths_->cause; }

  const char* what() const noexcept override { return paths_->text.c_str(); }

 private:
  struct Paths {
    std::filesystem::path first;
    std::filesystem::path second;
    std::error_code cause;
    std::string text;
  };

  // Whether a failure of code may have a cause in the system.
  static bool of_the_system(const std::error_code& code) noexcept {
    if (code.category() != category()) return false;
    switch (code.value()) {
      case ZKW_E_OPEN:
      case ZKW_E_WRITE:
      case ZKW_E_READ:
      case ZKW_E_CLOSE:
      case ZKW_E_SEEK:
      case ZKW_E_OTHER:
        return true;
      default:
        return false;
    }
  }

  std::shared_ptr<const Paths> make_paths(const std::error_code& code,
                                          std::filesystem::path path1,
                                          std::filesystem::path path2) const {
    Paths paths{std::move(path1), std::move(path2), {}, std::system_error::what()};
    if (of_the_system(code)) {
      paths.cause = failure_code();
      const std::string words = failure_text();
      if (!words.empty()) paths.text.append(" (").append(words).append(")");
    }
    return std::make_shared<const Paths>(std::move(paths));
  }

  static std::string describe(const std::string& operation,
                              const std::filesystem::path& path1,
                              const std::filesystem::path& path2) {
    // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict)
    // about a literal put in front of a temporary string.
    std::string text = "revaro: ";
    text += operation;
    if (!path1.empty()) text.append(" ").append(path1.string());
    if (!path2.empty()) text.append(" to ").append(path2.string());
    return text;
  }

  // Shared so that copying an error, as exceptions are, cannot throw.
  std::shared_ptr<const Paths> paths_;
};

namespace detail {

// Throws what code says went wrong, when anything did.
inline void throw_if(const std::error_code& code, const char* operation,
                     const std::filesystem::path& path1,
                     const std::filesystem::path& path2 = {}) {
  if (code) throw error(code, operation, path1, path2);
}

// The path as the library takes it; false (with code set) for one holding
// a NUL, which would silently name another file.
inline bool native_path(const std::filesystem::path& path, std::string& out,
                        std::error_code& code) {
  out = path.native();
  if (out.find('\0') != std::string::npos) {
    code = make_error_code(errc::bad_argument);
    return false;
  }
  return true;
}

}  // namespace detail

}  // namespace revaro

#endif  // REVARO_CXX_ERROR_HPP
