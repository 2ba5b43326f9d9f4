// revaro::ifstream, revaro::ofstream and revaro::fstream.
#ifndef REVARO_CXX_FSTREAM_HPP
#define REVARO_CXX_FSTREAM_HPP

#include <filesystem>
#include <ios>
#include <istream>
#include <ostream>
#include <utility>

#include "revaro/cxx/file.hpp"
#include "revaro/cxx/streambuf.hpp"

namespace revaro {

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

  basic_fstream(basic_fstream&& other) noexcept
      : Stream(std::move(other)), buffer_(std::move(other.buffer_)) {
    this->set_rdbuf(&buffer_);
  }

  basic_fstream& operator=(basic_fstream&& other) noexcept {
    Stream::operator=(std::move(other));
    buffer_ = std::move(other.buffer_);
    return *this;
  }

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

#endif  // REVARO_CXX_FSTREAM_HPP
