// revaro for C++20: files that may be stored compressed, used in the manner
// of std::fstream and std::filesystem.
//
//   revaro::File f("data.zkw", {.create = true});  // a new compressed file
//   f.write(std::as_bytes(std::span(text)));        // any length
//   f.seek(0);
//   std::size_t got = f.read(buffer);               // short only at the end
//
//   revaro::ifstream in("data.zkw");                // any iostream use
//   std::getline(in, line);
//
// Header only, over the C interface of revaro/revaro.h and revaro/window.h;
// link with the shared library (-lrevaro). Failures throw revaro::error, a
// std::system_error whose code is the library's status in revaro::category();
// every throwing call has a twin taking std::error_code& that reports the
// library's failures there instead.
// Positions and lengths are those of the library: at most 2^31 - 1. A File,
// like a std::fstream, is not to be used from two threads at once.
#ifndef REVARO_REVARO_HPP
#define REVARO_REVARO_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <istream>
#include <limits>
#include <memory>
#include <ostream>
#include <span>
#include <streambuf>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "revaro/revaro.h"
#include "revaro/window.h"

namespace revaro {

// ---------------------------------------------------------------------------
// Statuses as error codes.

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
        return "unknown status " + std::to_string(status);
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

}  // namespace revaro

template <>
struct std::is_error_code_enum<revaro::errc> : std::true_type {};

namespace revaro {

// A failed call: the status as code(), what() naming the operation and the
// file ("revaro: open data.zkw: not a valid compressed file").
class error : public std::system_error {
 public:
  error(std::error_code code, const std::string& operation,
        std::filesystem::path path1 = {}, std::filesystem::path path2 = {})
      : std::system_error(code, describe(operation, path1, path2)),
        paths_(std::make_shared<const Paths>(Paths{std::move(path1), std::move(path2)})) {}

  // The file concerned, and the second file of a copy; empty when none.
  const std::filesystem::path& path1() const noexcept { return paths_->first; }
  const std::filesystem::path& path2() const noexcept { return paths_->second; }

 private:
  struct Paths {
    std::filesystem::path first;
    std::filesystem::path second;
  };

  static std::string describe(const std::string& operation,
                              const std::filesystem::path& path1,
                              const std::filesystem::path& path2) {
    std::string text = "revaro: " + operation;
    if (!path1.empty()) text += " " + path1.string();
    if (!path2.empty()) text += " to " + path2.string();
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

// Largest position and length the library keeps.
inline constexpr std::uint64_t max_position = INT32_MAX;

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

// ---------------------------------------------------------------------------
// Opening files.

inline constexpr int default_cache_kb = 64;
inline constexpr int default_block_size = 4096;

// How File opens a file. Without create or write the file is opened
// read-only; an existing file is plain or compressed as it was made.
struct Options {
  bool create = false;      // make a new, empty file (truncating one), read-write
  bool write = false;       // open an existing file read-write
  bool compressed = true;   // kind of a created file: compressed, else plain
  int cache_kb = default_cache_kb;      // cache, ZKW_MIN_CACHE_KB..ZKW_MAX_CACHE_KB
  int block_size = default_block_size;  // ZKW_MIN_BLOCK_SIZE..ZKW_MAX_BLOCK_SIZE
  // Reserved for the library's coming durable writes and block checksums:
  // until the library offers them, asking for either fails with
  // errc::bad_argument rather than being silently ignored.
  bool durable = false;
  bool checksums = false;
};

// A file opened through the library: move-only, closed by its destructor
// (which cannot report; call close() to learn of a failed final write-back).
class File {
 public:
  File() noexcept = default;

  // Opens path as options say; throws revaro::error on failure.
  explicit File(const std::filesystem::path& path, const Options& options = {}) {
    open(path, options);
  }

  File(File&& other) noexcept
      : handle_(std::exchange(other.handle_, closed_handle)),
        writable_(std::exchange(other.writable_, false)),
        path_(std::move(other.path_)) {}

  // Closes this file first (a failure there is lost), then takes other's.
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      discard();
      handle_ = std::exchange(other.handle_, closed_handle);
      writable_ = std::exchange(other.writable_, false);
      path_ = std::move(other.path_);
    }
    return *this;
  }

  File(const File&) = delete;
  File& operator=(const File&) = delete;

  ~File() { discard(); }

  // Opens path, closing a file already open here first.
  void open(const std::filesystem::path& path, const Options& options = {}) {
    std::error_code code;
    open(path, options, code);
    detail::throw_if(code, "open", path);
  }

  void open(const std::filesystem::path& path, const Options& options,
            std::error_code& code) {
    code.clear();
    discard();
    path_.clear();
    std::filesystem::path name = path;
    std::string native;
    std::int16_t flags = 0;
    if (!detail::native_path(path, native, code) || !open_flags(options, flags, code)) {
      return;
    }
    std::int16_t handle = closed_handle;
    code = status_code(ZKW_OPEN(&handle, native.c_str(), flags,
                                options.compressed ? ZKW_COMPRESSED : ZKW_PLAIN,
                                narrow(options.cache_kb), narrow(options.block_size)));
    if (code) return;
    handle_ = handle;
    writable_ = options.create || options.write;
    path_ = std::move(name);
  }

  bool is_open() const noexcept { return handle_ != closed_handle; }

  // True when opened with create or write.
  bool writable() const noexcept { return writable_; }

  // The path the file was opened with.
  const std::filesystem::path& path() const noexcept { return path_; }

  // The library's handle, for calls of the C interface.
  std::int16_t native_handle() const noexcept { return handle_; }

  // Writes everything back and closes; the File is closed afterwards even
  // when this fails. Closing a closed File does nothing.
  void close() {
    std::error_code code;
    close(code);
    detail::throw_if(code, "close", path_);
  }

  void close(std::error_code& code) noexcept {
    code.clear();
    if (!is_open()) return;
    writable_ = false;
    code = status_code(ZKW_CLOSE(std::exchange(handle_, closed_handle)));
  }

  // Reads into buffer from the position, of any length; returns the bytes
  // read, fewer than asked only at the end of the file.
  std::size_t read(std::span<std::byte> buffer) {
    std::error_code code;
    const std::size_t done = read(buffer, code);
    detail::throw_if(code, "read", path_);
    return done;
  }

  // Returns the bytes read before any failure.
  std::size_t read(std::span<std::byte> buffer, std::error_code& code) noexcept {
    code.clear();
    std::size_t done = 0;
    do {
      const auto ask = chunk(buffer.size() - done);
      std::int32_t got = 0;
      code = status_code(ZKW_READ(handle_, buffer.data() + done, ask, &got));
      if (code) return done;
      done += static_cast<std::size_t>(got);
      if (got < ask) break;
    } while (done < buffer.size());
    return done;
  }

  // Writes all of data at the position, extending the file as needed. A
  // file opened read-only refuses at once (errc::bad_argument), where the
  // library itself would take the bytes and fail only at the write-back.
  void write(std::span<const std::byte> data) {
    std::error_code code;
    write(data, code);
    detail::throw_if(code, "write", path_);
  }

  // Returns the bytes written before any failure.
  std::size_t write(std::span<const std::byte> data, std::error_code& code) noexcept {
    code.clear();
    if (is_open() && !writable_) {
      code = make_error_code(errc::bad_argument);
      return 0;
    }
    std::size_t done = 0;
    do {
      const auto put = chunk(data.size() - done);
      std::int32_t moved = 0;
      code = status_code(ZKW_WRITE(handle_, data.data() + done, put, &moved));
      if (!code && moved != put) code = make_error_code(errc::write_failed);
      if (code) return done;
      done += static_cast<std::size_t>(put);
    } while (done < data.size());
    return done;
  }

  // Reads at offset, leaving the position as it was.
  std::size_t read_at(std::uint64_t offset, std::span<std::byte> buffer) {
    std::error_code code;
    const std::size_t done = read_at(offset, buffer, code);
    detail::throw_if(code, "read", path_);
    return done;
  }

  std::size_t read_at(std::uint64_t offset, std::span<std::byte> buffer,
                      std::error_code& code) noexcept {
    std::size_t done = 0;
    at(offset, code, [&] { done = read(buffer, code); });
    return done;
  }

  // Writes at offset, leaving the position as it was.
  void write_at(std::uint64_t offset, std::span<const std::byte> data) {
    std::error_code code;
    write_at(offset, data, code);
    detail::throw_if(code, "write", path_);
  }

  std::size_t write_at(std::uint64_t offset, std::span<const std::byte> data,
                       std::error_code& code) noexcept {
    std::size_t done = 0;
    at(offset, code, [&] { done = write(data, code); });
    return done;
  }

  // Moves the position by offset from the start, the position or the end
  // and returns the new one. A position before the start, or past what the
  // library can keep, is refused (errc::bad_argument); one past the end is
  // allowed, and a write there extends the file.
  std::uint64_t seek(std::int64_t offset, std::ios_base::seekdir from = std::ios_base::beg) {
    std::error_code code;
    const std::uint64_t position = seek(offset, from, code);
    detail::throw_if(code, "seek", path_);
    return position;
  }

  std::uint64_t seek(std::int64_t offset, std::ios_base::seekdir from,
                     std::error_code& code) noexcept {
    std::int64_t base = 0;
    if (from == std::ios_base::cur) base = static_cast<std::int64_t>(tell(code));
    else if (from == std::ios_base::end) base = static_cast<std::int64_t>(size(code));
    else code.clear();
    if (code) return 0;
    // Overflow-free: base is at most 2^31 - 1.
    if (offset < -base || offset - (static_cast<std::int64_t>(detail::max_position) - base) > 0) {
      code = make_error_code(errc::bad_argument);
      return 0;
    }
    std::int32_t position = 0;
    code = status_code(ZKW_SEEK(handle_, static_cast<std::int32_t>(base + offset),
                                ZKW_SEEK_SET, &position));
    return code ? 0 : static_cast<std::uint64_t>(position);
  }

  // The position.
  std::uint64_t tell() const {
    std::error_code code;
    const std::uint64_t position = tell(code);
    detail::throw_if(code, "tell", path_);
    return position;
  }

  std::uint64_t tell(std::error_code& code) const noexcept {
    std::int32_t position = 0;
    code = status_code(ZKW_TELL(handle_, &position));
    return code ? 0 : static_cast<std::uint64_t>(position);
  }

  // The logical length, unflushed writes included.
  std::uint64_t size() const {
    std::error_code code;
    const std::uint64_t length = size(code);
    detail::throw_if(code, "size", path_);
    return length;
  }

  std::uint64_t size(std::error_code& code) const noexcept {
    std::int32_t length = 0;
    code = status_code(ZKW_LENGTH(handle_, &length));
    return code ? 0 : static_cast<std::uint64_t>(length);
  }

  // Sets the logical length, as std::filesystem::resize_file does: a
  // shorter file loses what lay past the new end, a longer one reads as
  // zeros up to it. The position stays. A length past what the library can
  // keep is refused (errc::bad_argument).
  void resize(std::uint64_t length) {
    std::error_code code;
    resize(length, code);
    detail::throw_if(code, "resize", path_);
  }

  void resize(std::uint64_t length, std::error_code& code) noexcept {
    if (length > detail::max_position) {
      code = make_error_code(errc::bad_argument);
      return;
    }
    code = status_code(revaro_truncate(handle_, static_cast<std::int32_t>(length)));
  }

  // The length on disk: for a compressed file what its written blocks take.
  std::uint64_t physical_size() const {
    std::error_code code;
    const std::uint64_t length = physical_size(code);
    detail::throw_if(code, "physical_size", path_);
    return length;
  }

  std::uint64_t physical_size(std::error_code& code) const noexcept {
    std::int32_t length = 0;
    code = status_code(ZKW_PLENGTH(handle_, &length));
    return code ? 0 : static_cast<std::uint64_t>(length);
  }

  // Writes every changed block back, and a compressed file's header and
  // block map, so that another open sees what was written.
  void flush() {
    std::error_code code;
    flush(code);
    detail::throw_if(code, "flush", path_);
  }

  void flush(std::error_code& code) noexcept { code = status_code(ZKW_FLUSH(handle_)); }

 private:
  static constexpr std::int16_t closed_handle = -1;

  // Part of a transfer one library call moves.
  static std::int32_t chunk(std::size_t left) noexcept {
    return static_cast<std::int32_t>(std::min<std::size_t>(left, ZKW_MAX_TRANSFER));
  }

  // A size argument as the library takes it; anything out of its range
  // becomes a value the library refuses.
  static std::int16_t narrow(int value) noexcept {
    return value < 0 || value > INT16_MAX ? std::int16_t{-1} : static_cast<std::int16_t>(value);
  }

  static bool open_flags(const Options& options, std::int16_t& flags,
                         std::error_code& code) noexcept {
    flags = options.create ? ZKW_FLAG_CREATE : options.write ? ZKW_FLAG_WRITE : 0;
#ifdef ZKW_FLAG_DURABLE
    if (options.durable) flags |= ZKW_FLAG_DURABLE;
#else
    if (options.durable) code = make_error_code(errc::bad_argument);
#endif
#ifdef ZKW_FLAG_CHECKSUMS
    if (options.checksums) flags |= ZKW_FLAG_CHECKSUMS;
#else
    if (options.checksums) code = make_error_code(errc::bad_argument);
#endif
    return !code;
  }

  // Runs transfer at offset, then puts the position back; the first
  // failure is the one kept.
  template <typename Transfer>
  void at(std::uint64_t offset, std::error_code& code, Transfer transfer) noexcept {
    const std::uint64_t saved = tell(code);
    if (code) return;
    if (offset > detail::max_position) {
      code = make_error_code(errc::bad_argument);
      return;
    }
    seek(static_cast<std::int64_t>(offset), std::ios_base::beg, code);
    if (code) return;
    transfer();
    std::error_code back;
    seek(static_cast<std::int64_t>(saved), std::ios_base::beg, back);
    if (!code) code = back;
  }

  // Closes without reporting.
  void discard() noexcept {
    std::error_code ignored;
    close(ignored);
  }

  std::int16_t handle_ = closed_handle;
  bool writable_ = false;
  std::filesystem::path path_;
};

// ---------------------------------------------------------------------------
// Files by path.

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

// ---------------------------------------------------------------------------
// Whole-file copies.

struct CopyOptions {
  bool compressed = true;               // kind of the result
  int block_size = default_block_size;  // bytes per step; the result's block size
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

inline std::error_code run_copy(const std::filesystem::path& from, const char* target,
                                const CopyOptions& options,
                                const ProgressCallback& progress) {
  std::error_code code;
  std::string source;
  if (!native_path(from, source, code)) return code;
  const std::int16_t size =
      options.block_size < 0 || options.block_size > INT16_MAX
          ? std::int16_t{-1}
          : static_cast<std::int16_t>(options.block_size);
  const std::int16_t compression = options.compressed ? ZKW_COMPRESSED : ZKW_PLAIN;
  if (!progress) return status_code(ZKW_COPY(source.c_str(), target, size, compression, nullptr));
  CopyWatch watch;
  watch.callback = &progress;
  watch.record.window = revaro_window_create(on_copy_progress, &watch);
  if (watch.record.window == 0) return make_error_code(errc::out_of_memory);
  code = status_code(ZKW_COPY(source.c_str(), target, size, compression, &watch.record));
  revaro_window_destroy(watch.record.window);
  if (watch.failure) std::rethrow_exception(watch.failure);
  return code;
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

// ---------------------------------------------------------------------------
// iostreams.

// A stream buffer over a File, in the manner of std::filebuf: one buffer
// serves reading and writing, and seeks move within the whole file. Like
// every stream buffer it reports failures by its results (the stream then
// sets badbit or failbit); error() tells what the last failure was.
class streambuf : public std::streambuf {
 public:
  // Bytes held between the stream and the library.
  static constexpr std::size_t buffer_size = 32768;

  streambuf() = default;
  streambuf(const streambuf&) = delete;
  streambuf& operator=(const streambuf&) = delete;
  ~streambuf() override { close(); }

  // Opens path for the directions of mode: in alone reads an existing file;
  // out (with or without trunc) or in|out|trunc create one; in|out updates
  // an existing one; app (with out or in|out) writes at the end, creating
  // the file when it is missing; ate starts at the end. options gives the
  // kind of a created file and the library's sizes (its create and write
  // are taken from mode). Returns this, or null on failure.
  streambuf* open(const std::filesystem::path& path, std::ios_base::openmode mode,
                  const Options& options = {}) {
    if (is_open()) return nullptr;
    Options chosen = options;
    if (!choose(path, mode, chosen)) {
      error_ = make_error_code(errc::bad_argument);
      return nullptr;
    }
    file_.open(path, chosen, error_);
    if (error_) return nullptr;
    if (!buffer_) buffer_.reset(new char[buffer_size]);
    mode_ = mode;
    if ((mode & std::ios_base::ate) != 0) file_.seek(0, std::ios_base::end, error_);
    if (error_) {
      std::error_code ignored;
      file_.close(ignored);
      return nullptr;
    }
    return this;
  }

  bool is_open() const noexcept { return file_.is_open(); }

  // Writes out what is buffered and closes the file; null when anything
  // failed (the file is closed all the same).
  streambuf* close() {
    if (!is_open()) return nullptr;
    const bool written = settle();
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    std::error_code closed;
    file_.close(closed);
    if (closed) error_ = closed;
    return written && !closed ? this : nullptr;
  }

  // The last failure met, empty when none.
  std::error_code error() const noexcept { return error_; }

  // The file underneath; use it only right after a pubsync().
  File& file() noexcept { return file_; }

 protected:
  int_type underflow() override {
    if (!is_open() || (mode_ & std::ios_base::in) == 0 || !settle_put()) return traits_type::eof();
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const std::size_t got =
        file_.read(std::as_writable_bytes(std::span(buffer_.get(), buffer_size)), error_);
    if (got == 0) {
      setg(nullptr, nullptr, nullptr);
      return traits_type::eof();
    }
    setg(buffer_.get(), buffer_.get(), buffer_.get() + got);
    return traits_type::to_int_type(*gptr());
  }

  int_type overflow(int_type c) override {
    if (!is_open() || (mode_ & (std::ios_base::out | std::ios_base::app)) == 0 || !settle_get()) {
      return traits_type::eof();
    }
    if (pbase() != nullptr && pptr() == epptr() && !settle_put()) return traits_type::eof();
    if (pbase() == nullptr) setp(buffer_.get(), buffer_.get() + buffer_size);
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

  // Large writes go to the library directly once the buffer is out.
  std::streamsize xsputn(const char_type* s, std::streamsize n) override {
    if (n < static_cast<std::streamsize>(buffer_size) || !is_open()) {
      return std::streambuf::xsputn(s, n);
    }
    if ((mode_ & (std::ios_base::out | std::ios_base::app)) == 0 || !settle()) return 0;
    if (!to_end()) return 0;
    const std::size_t done = file_.write(
        std::as_bytes(std::span(s, static_cast<std::size_t>(n))), error_);
    return static_cast<std::streamsize>(done);
  }

  // Large reads come from the library directly once the buffer is empty.
  std::streamsize xsgetn(char_type* s, std::streamsize n) override {
    const std::streamsize held = egptr() - gptr();
    if (n - held < static_cast<std::streamsize>(buffer_size) || !is_open() ||
        (mode_ & std::ios_base::in) == 0) {
      return std::streambuf::xsgetn(s, n);
    }
    std::copy(gptr(), egptr(), s);
    setg(nullptr, nullptr, nullptr);
    if (!settle_put()) return held;
    const std::size_t got = file_.read(
        std::as_writable_bytes(std::span(s + held, static_cast<std::size_t>(n - held))), error_);
    return held + static_cast<std::streamsize>(got);
  }

  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode = std::ios_base::in | std::ios_base::out) override {
    if (!is_open()) return pos_type(off_type(-1));
    // Asking where the stream is moves nothing and keeps the buffer.
    if (off == 0 && dir == std::ios_base::cur) {
      const std::uint64_t at = file_.tell(error_);
      if (error_) return pos_type(off_type(-1));
      const off_type pending = pptr() - pbase();
      const off_type unread = egptr() - gptr();
      return pos_type(static_cast<off_type>(at) + pending - unread);
    }
    if (!settle()) return pos_type(off_type(-1));
    const std::uint64_t at = file_.seek(off, dir, error_);
    return error_ ? pos_type(off_type(-1)) : pos_type(static_cast<off_type>(at));
  }

  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }

  // Hands the buffered bytes to the library and has it write them back, so
  // that another open of the file sees them.
  int sync() override {
    if (!is_open()) return -1;
    if (!settle()) return -1;
    file_.flush(error_);
    return error_ ? -1 : 0;
  }

  std::streamsize showmanyc() override {
    if (!is_open() || (mode_ & std::ios_base::in) == 0) return -1;
    std::error_code code;
    const std::uint64_t length = file_.size(code);
    const std::uint64_t at = file_.tell(code);
    if (code || at >= length) return -1;
    return static_cast<std::streamsize>(length - at);
  }

 private:
  // The Options for mode, or false for a mode no std::filebuf accepts.
  static bool choose(const std::filesystem::path& path, std::ios_base::openmode mode,
                     Options& options) {
    using std::ios_base;
    const auto directions = mode & (ios_base::in | ios_base::out | ios_base::trunc | ios_base::app);
    options.create = options.write = false;
    if (directions == ios_base::in) return true;
    if (directions == ios_base::out || directions == (ios_base::out | ios_base::trunc) ||
        directions == (ios_base::in | ios_base::out | ios_base::trunc)) {
      options.create = true;
      return true;
    }
    if (directions == (ios_base::in | ios_base::out)) {
      options.write = true;
      return true;
    }
    if ((directions & ios_base::app) != 0 && (directions & ios_base::trunc) == 0) {
      std::error_code code;
      const bool missing = kind_of(path, code) == Kind::missing;
      options.create = missing;
      options.write = !missing;
      return true;
    }
    return false;
  }

  // In append mode every write goes to the end.
  bool to_end() {
    if ((mode_ & std::ios_base::app) == 0) return true;
    file_.seek(0, std::ios_base::end, error_);
    return !error_;
  }

  // Writes out the put area; false on failure (the bytes stay buffered).
  bool settle_put() {
    if (pbase() == nullptr || pptr() == pbase()) {
      setp(nullptr, nullptr);
      return true;
    }
    if (!to_end()) return false;
    const auto pending = static_cast<std::size_t>(pptr() - pbase());
    const std::size_t done = file_.write(std::as_bytes(std::span(pbase(), pending)), error_);
    if (error_) {
      // Keep what was not written, at the front.
      std::copy(pbase() + done, pptr(), buffer_.get());
      setp(buffer_.get(), buffer_.get() + buffer_size);
      pbump(static_cast<int>(pending - done));
      return false;
    }
    setp(nullptr, nullptr);
    return true;
  }

  // Gives back the read-ahead: the file's position returns to the stream's.
  bool settle_get() {
    const off_type unread = egptr() - gptr();
    setg(nullptr, nullptr, nullptr);
    if (unread == 0) return true;
    file_.seek(-unread, std::ios_base::cur, error_);
    return !error_;
  }

  bool settle() { return settle_put() && settle_get(); }

  File file_;
  std::unique_ptr<char[]> buffer_;
  std::ios_base::openmode mode_{};
  std::error_code error_;
};

namespace detail {

// What the three streams share: a revaro::streambuf they own.
// Default is the mode of a plain open(path), Fixed what every open adds.
template <typename Stream, std::ios_base::openmode Default, std::ios_base::openmode Fixed>
class basic_fstream : public Stream {
 public:
  basic_fstream() : Stream(nullptr) { this->init(&buffer_); }

  explicit basic_fstream(const std::filesystem::path& path,
                         std::ios_base::openmode mode = Default, const Options& options = {})
      : basic_fstream() {
    open(path, mode, options);
  }

  basic_fstream(const basic_fstream&) = delete;
  basic_fstream& operator=(const basic_fstream&) = delete;

  // Opens path with mode (plus this stream's own direction); sets failbit
  // on failure, clears the state on success.
  void open(const std::filesystem::path& path, std::ios_base::openmode mode = Default,
            const Options& options = {}) {
    if (buffer_.open(path, mode | Fixed, options) == nullptr) this->setstate(std::ios_base::failbit);
    else this->clear();
  }

  bool is_open() const { return buffer_.is_open(); }

  // Writes out and closes; sets failbit when that fails.
  void close() {
    if (buffer_.close() == nullptr) this->setstate(std::ios_base::failbit);
  }

  revaro::streambuf* rdbuf() const { return const_cast<revaro::streambuf*>(&buffer_); }

 private:
  revaro::streambuf buffer_;
};

}  // namespace detail

// Streams over files that may be stored compressed, as std::ifstream,
// std::ofstream and std::fstream are over plain ones. An ofstream creates a
// compressed file unless options say plain.
using ifstream = detail::basic_fstream<std::istream, std::ios_base::in, std::ios_base::in>;
using ofstream = detail::basic_fstream<std::ostream, std::ios_base::out, std::ios_base::out>;
using fstream = detail::basic_fstream<std::iostream, std::ios_base::in | std::ios_base::out,
                                      std::ios_base::openmode{}>;

}  // namespace revaro

#endif  // REVARO_REVARO_HPP
