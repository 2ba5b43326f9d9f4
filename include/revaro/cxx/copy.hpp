// Whole-file copies, conversions and compactions in place, with a progress
// callback that can cancel.
#ifndef REVARO_CXX_COPY_HPP
#define REVARO_CXX_COPY_HPP

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "revaro/cxx/error.hpp"
#include "revaro/cxx/options.hpp"
#include "revaro/revaro.h"
#include "revaro/window.h"

namespace revaro {

// How copy() and convert() make the new file; a size of 0 takes the
// library's default, as in Options.
struct CopyOptions {
  bool compressed = true;   // kind of the result
  bool durable = false;     // the result survives a crash of the system once done
  bool checksums = true;    // a compressed result's blocks carry checksums
  int block_size = 0;       // block of a compressed result, 64 to 64512 (format 2: a
                            // power of two, 4096 to 1048576; default 16384)
  int cache_kb = 0;         // cache of each of the two files, as in Options
  int cache_block_size = 0; // as in Options
};

// How compact() rewrites a file.
struct CompactOptions {
  bool durable = false;    // the new form survives a crash of the system once done
  bool checksums = false;  // its blocks carry checksums
};

// Where a copy has got to.
struct Progress {
  std::uint64_t done = 0;           // bytes copied so far
  std::uint64_t total = 0;          // logical length of the source
  std::uint64_t physical_size = 0;  // size of the source on disk
};

// Called at the start, after every step and at the end of a copy; returning
// false stops it (errc::cancelled). An exception thrown here stops the copy
// too and is rethrown by copy() once the copy has stopped.
using ProgressCallback = std::function<bool(const Progress&)>;

namespace detail {

struct CopyWatch {
  ZKW_PROGRESS record{};
  const ProgressCallback* callback = nullptr;
  std::exception_ptr failure;
};

// The window procedure: hands the record to the callback.
inline std::int32_t on_copy_progress(std::uint16_t, std::uint16_t, std::uint16_t,
                                     std::int32_t, void* context) noexcept {
  auto* watch = static_cast<CopyWatch*>(context);
  if (watch->failure) return 0;
  const auto unsigned_of = [](std::int32_t v) {
    return static_cast<std::uint64_t>(std::max<std::int32_t>(v, 0));
  };
  const Progress progress{unsigned_of(watch->record.done), unsigned_of(watch->record.total),
                          unsigned_of(watch->record.physical)};
  try {
    if (!(*watch->callback)(progress)) watch->record.cancel = 1;
  } catch (...) {
    watch->failure = std::current_exception();
    watch->record.cancel = 1;
  }
  return 0;
}

// Runs call, which takes the progress record or null, with the callback
// watching when there is one.
template <typename Call>
std::error_code watched(const ProgressCallback& progress, Call call) {
  if (!progress) return status_code(call(nullptr));
  CopyWatch watch;
  watch.callback = &progress;
  watch.record.window = revaro_window_create(on_copy_progress, &watch);
  if (watch.record.window == 0) return make_error_code(errc::out_of_memory);
  const std::error_code code = status_code(call(&watch.record));
  revaro_window_destroy(watch.record.window);
  if (watch.failure) std::rethrow_exception(watch.failure);
  return code;
}

inline std::error_code run_copy(const std::filesystem::path& from, const char* target,
                                const CopyOptions& options,
                                const ProgressCallback& progress) {
  std::error_code code;
  std::string source;
  if (!native_path(from, source, code)) return code;
  Options open;
  open.compressed = options.compressed;
  open.durable = options.durable;
  open.checksums = options.checksums;
  open.block_size = options.block_size;
  open.cache_kb = options.cache_kb;
  open.cache_block_size = options.cache_block_size;
  const REVARO_OPTIONS record = library_options(open);
  return watched(progress, [&](ZKW_PROGRESS* watch) {
    return revaro_copy(source.c_str(), target, &record, watch);
  });
}

}  // namespace detail

// Copies the content of from into a new file to (replacing one there) as
// options say. A failed copy may leave to as far as it got; from is never
// changed. Paths reach the library as given, at most 149 characters.
inline void copy(const std::filesystem::path& from, const std::filesystem::path& to,
                 const CopyOptions& options = {}, const ProgressCallback& progress = {}) {
  std::string target;
  std::error_code code;
  if (to.empty()) code = make_error_code(errc::bad_argument);
  else if (detail::native_path(to, target, code))
    code = detail::run_copy(from, target.c_str(), options, progress);
  detail::throw_if(code, "copy", from, to);
}

// As above; only an exception of the callback is thrown.
inline void copy(const std::filesystem::path& from, const std::filesystem::path& to,
                 const CopyOptions& options, const ProgressCallback& progress,
                 std::error_code& code) {
  std::string target;
  code.clear();
  if (to.empty()) code = make_error_code(errc::bad_argument);
  else if (detail::native_path(to, target, code))
    code = detail::run_copy(from, target.c_str(), options, progress);
}

// Converts path in place to the kind options ask for: the finished file
// replaces it in one rename, keeping its times and permissions; on failure
// path is left as it was.
inline void convert(const std::filesystem::path& path, const CopyOptions& options = {},
                    const ProgressCallback& progress = {}) {
  detail::throw_if(detail::run_copy(path, nullptr, options, progress), "convert", path);
}

inline void convert(const std::filesystem::path& path, const CopyOptions& options,
                    const ProgressCallback& progress, std::error_code& code) {
  code = detail::run_copy(path, nullptr, options, progress);
}

// Rewrites the compressed file at path in place as a fresh copy of its
// content, so that room freed inside it by rewriting is returned; it keeps
// its block size, permissions and times and is replaced in one step only
// once the new form is complete. A file that is not compressed is refused
// (errc::bad_argument).
inline void compact(const std::filesystem::path& path, const CompactOptions& options,
                    const ProgressCallback& progress, std::error_code& code) {
  std::string native;
  code.clear();
  if (!detail::native_path(path, native, code)) return;
  const auto flags = static_cast<std::int32_t>(detail::library_flags(options.durable, options.checksums));
  code = detail::watched(progress, [&](ZKW_PROGRESS* watch) {
    return revaro_compact(native.c_str(), flags, watch);
  });
}

inline void compact(const std::filesystem::path& path, const CompactOptions& options = {},
                    const ProgressCallback& progress = {}) {
  std::error_code code;
  compact(path, options, progress, code);
  detail::throw_if(code, "compact", path);
}

}  // namespace revaro

#endif  // REVARO_CXX_COPY_HPP
