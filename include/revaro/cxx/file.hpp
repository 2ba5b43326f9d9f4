// revaro::File: one open file of the library, owned, with transfers of any
// length, positioned transfers, seeks and lengths.
#ifndef REVARO_CXX_FILE_HPP
#define REVARO_CXX_FILE_HPP

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ios>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "revaro/cxx/checksums.hpp"
#include "revaro/cxx/error.hpp"
#include "revaro/cxx/options.hpp"
#include "revaro/revaro.h"

namespace revaro {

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
    if (!detail::native_path(path, native, code)) return;
    const REVARO_OPTIONS record = detail::library_options(options);
    std::int16_t handle = closed_handle;
    code = status_code(revaro_open(&handle, native.c_str(), &record));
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
    std::size_t done = 0;
    code = status_code(revaro_read64(handle_, buffer.data(), buffer.size(), &done));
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
    std::int64_t start = 0;
    code = status_code(revaro_tell64(handle_, &start));
    if (code) return 0;
    code = status_code(revaro_write64(handle_, data.data(), data.size()));
    if (!code) return data.size();
    // As far as the position moved past the bytes taken.
    std::int64_t now = start;
    revaro_tell64(handle_, &now);
    return now > start ? static_cast<std::size_t>(now - start) : 0;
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
  // file can hold (capacity(); for a compressed file 2^31 - 1), is refused
  // (errc::bad_argument); one past the end is allowed, and a write there
  // extends the file.
  std::uint64_t seek(std::int64_t offset, std::ios_base::seekdir from = std::ios_base::beg) {
    std::error_code code;
    const std::uint64_t position = seek(offset, from, code);
    detail::throw_if(code, "seek", path_);
    return position;
  }

  std::uint64_t seek(std::int64_t offset, std::ios_base::seekdir from,
                     std::error_code& code) noexcept {
    const int origin = from == std::ios_base::cur   ? ZKW_SEEK_CUR
                       : from == std::ios_base::end ? ZKW_SEEK_END
                                                    : ZKW_SEEK_SET;
    std::int64_t position = 0;
    code = status_code(revaro_seek64(handle_, offset, origin, &position));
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
    std::int64_t position = 0;
    code = status_code(revaro_tell64(handle_, &position));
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
    std::int64_t length = 0;
    code = status_code(revaro_length64(handle_, &length));
    return code ? 0 : static_cast<std::uint64_t>(length);
  }

  // The length on disk: for a compressed file what its written blocks take.
  std::uint64_t physical_size() const {
    std::error_code code;
    const std::uint64_t length = physical_size(code);
    detail::throw_if(code, "physical_size", path_);
    return length;
  }

  std::uint64_t physical_size(std::error_code& code) const noexcept {
    // Only a plain file grows past 32 bits, and its length is its size.
    const std::uint64_t logical = size(code);
    if (code || logical > static_cast<std::uint64_t>(INT32_MAX)) {
      return code ? 0 : logical;
    }
    std::int32_t length = 0;
    code = status_code(ZKW_PLENGTH(handle_, &length));
    return code ? 0 : static_cast<std::uint64_t>(length);
  }

  // Sets the logical length, as std::filesystem::resize_file does: a
  // shorter file loses what lay past the new end, a longer one reads as
  // zeros up to it. The position stays. A length past capacity() is
  // refused (errc::bad_argument).
  void resize(std::uint64_t length) {
    std::error_code code;
    resize(length, code);
    detail::throw_if(code, "resize", path_);
  }

  void resize(std::uint64_t length, std::error_code& code) noexcept {
    if (length > static_cast<std::uint64_t>(INT64_MAX)) {
      code = make_error_code(errc::bad_argument);
      return;
    }
    code = status_code(revaro_truncate64(handle_, static_cast<std::int64_t>(length)));
  }

  // The largest length the file can reach: for a compressed file 65535 of
  // its blocks, at most 2^31 - 1 bytes, for a plain one 2^43 - 1; a write
  // past it is refused (errc::bad_argument) and writes nothing.
  std::uint64_t capacity() const {
    std::error_code code;
    const std::uint64_t length = capacity(code);
    detail::throw_if(code, "capacity", path_);
    return length;
  }

  std::uint64_t capacity(std::error_code& code) const noexcept {
    std::int64_t length = 0;
    code = status_code(revaro_capacity64(handle_, &length));
    return code ? 0 : static_cast<std::uint64_t>(length);
  }

  // What the file's block checksums are worth: as found at its open, valid
  // also for a file this File created with checksums.
  Checksums checksums() const {
    std::error_code code;
    const Checksums state = checksums(code);
    detail::throw_if(code, "checksums", path_);
    return state;
  }

  Checksums checksums(std::error_code& code) const noexcept {
    std::int32_t state = REVARO_CHECKSUMS_NONE;
    code = status_code(revaro_checksums(handle_, &state));
    return code ? Checksums::none : detail::checksums_of(state);
  }

  // The codec and level the compressed file's blocks are packed with, for
  // its life; refused (invalid_argument) for a plain file.
  Packing packing() const {
    std::error_code code;
    const Packing found = packing(code);
    detail::throw_if(code, "packing", path_);
    return found;
  }

  Packing packing(std::error_code& code) const noexcept {
    std::int32_t codec = REVARO_CODEC_NATIVE;
    std::int32_t level = 0;
    code = status_code(revaro_codec(handle_, &codec, &level));
    if (code) return {};
    return {static_cast<Codec>(codec), static_cast<int>(level)};
  }

  // The bytes inside a compressed file that hold no block, which compact()
  // gives back; 0 for a plain file. Read from the file, as physical_size()
  // is: blocks still changed in the cache count once written back.
  std::uint64_t free_space() const {
    std::error_code code;
    const std::uint64_t bytes = free_space(code);
    detail::throw_if(code, "free_space", path_);
    return bytes;
  }

  std::uint64_t free_space(std::error_code& code) const noexcept {
    std::int64_t bytes = 0;
    code = status_code(revaro_free_space64(handle_, &bytes));
    return code ? 0 : static_cast<std::uint64_t>(bytes);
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

  // Runs transfer at offset, then puts the position back; the first
  // failure is the one kept.
  template <typename Transfer>
  void at(std::uint64_t offset, std::error_code& code, Transfer transfer) noexcept {
    const std::uint64_t saved = tell(code);
    if (code) return;
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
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

}  // namespace revaro

#endif  // REVARO_CXX_FILE_HPP
