// revaro::streambuf: a stream buffer over a revaro::File.
#ifndef REVARO_CXX_STREAMBUF_HPP
#define REVARO_CXX_STREAMBUF_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ios>
#include <memory>
#include <span>
#include <streambuf>
#include <system_error>
#include <utility>

#include "revaro/cxx/error.hpp"
#include "revaro/cxx/file.hpp"

namespace revaro {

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

  // Takes other's file and buffer, pending bytes included; other is left
  // closed.
  streambuf(streambuf&& other) noexcept
      : std::streambuf(other),
        file_(std::move(other.file_)),
        buffer_(std::move(other.buffer_)),
        mode_(other.mode_),
        error_(other.error_) {
    other.setg(nullptr, nullptr, nullptr);
    other.setp(nullptr, nullptr);
  }

  // Closes this one first (a failure there is lost), then takes other's.
  streambuf& operator=(streambuf&& other) noexcept {
    if (this != &other) {
      close();
      std::streambuf::operator=(other);
      file_ = std::move(other.file_);
      buffer_ = std::move(other.buffer_);
      mode_ = other.mode_;
      error_ = other.error_;
      other.setg(nullptr, nullptr, nullptr);
      other.setp(nullptr, nullptr);
    }
    return *this;
  }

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
      // Created only when nothing is there: a file that cannot be examined
      // must be refused by the open, never truncated.
      std::error_code code;
      const auto status = std::filesystem::status(path, code);
      const bool missing = status.type() == std::filesystem::file_type::not_found;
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

}  // namespace revaro

#endif  // REVARO_CXX_STREAMBUF_HPP
