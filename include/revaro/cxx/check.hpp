// revaro::check(): a file examined without changing it, with each problem
// found.
#ifndef REVARO_CXX_CHECK_HPP
#define REVARO_CXX_CHECK_HPP

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "revaro/cxx/error.hpp"
#include "revaro/revaro.h"

namespace revaro {

// One problem found in a file.
struct Problem {
  int what = 0;              // REVARO_PROBLEM_*
  std::string text;          // what, described
  std::int64_t offset = -1;  // byte offset in the file where it shows, -1 when none
  std::int64_t block = -1;   // block concerned, -1 when none
};

struct CheckOptions {
  bool expect_compressed = false;  // a file without the compressed magic is damaged, not plain
};

namespace detail {

struct CheckWatch {
  std::vector<Problem> problems;
  std::exception_ptr failure;
};

inline int on_problem(const REVARO_PROBLEM* problem, void* context) noexcept {
  auto* watch = static_cast<CheckWatch*>(context);
  try {
    // Named once the check is over, outside the library's call.
    watch->problems.push_back({problem->what, std::string(), problem->offset, problem->block});
  } catch (...) {
    watch->failure = std::current_exception();
    return 1;
  }
  return 0;
}

}  // namespace detail

// Examines path, a compressed file (its record store, header, block map and
// every block) or a plain one (readable to its end), and returns the
// problems found: none for a sound file. What keeps it from reading the
// file is the error (errc::open_failed, read_failed, seek_failed,
// out_of_memory).
inline std::vector<Problem> check(const std::filesystem::path& path, const CheckOptions& options,
                                  std::error_code& code) {
  std::string native;
  code.clear();
  if (!detail::native_path(path, native, code)) return {};
  detail::CheckWatch watch;
  const ZKW_STATUS status =
      revaro_check(native.c_str(), options.expect_compressed ? REVARO_CHECK_EXPECT_COMPRESSED : 0,
                   detail::on_problem, &watch);
  if (watch.failure) std::rethrow_exception(watch.failure);
  // A damaged file is an answer, not a failure, once its problems are named.
  if (status != ZKW_OK && !(status == ZKW_E_FORMAT && !watch.problems.empty())) {
    code = status_code(status);
  }
  for (Problem& problem : watch.problems) {
    problem.text = revaro_problem_text(static_cast<std::int16_t>(problem.what));
  }
  return std::move(watch.problems);
}

inline std::vector<Problem> check(const std::filesystem::path& path,
                                  const CheckOptions& options = {}) {
  std::error_code code;
  std::vector<Problem> problems = check(path, options, code);
  detail::throw_if(code, "check", path);
  return problems;
}

}  // namespace revaro

#endif  // REVARO_CXX_CHECK_HPP
