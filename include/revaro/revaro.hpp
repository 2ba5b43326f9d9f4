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
// Header only (this header gathers those under revaro/cxx/, one part each),
// over the C interface of revaro/revaro.h and revaro/window.h; link with the
// shared library (-lrevaro). Failures throw revaro::error, a
// std::system_error whose code is the library's status in revaro::category();
// every throwing call has a twin taking std::error_code& that reports the
// library's failures there instead. Positions and lengths are 64-bit: a
// plain file reaches 2^43 - 1 bytes, a compressed one at most 2^31 - 1. A
// File, like a std::fstream, is not to be used
// from two threads at once.
#ifndef REVARO_REVARO_HPP
#define REVARO_REVARO_HPP

#include "revaro/cxx/check.hpp"
#include "revaro/cxx/checksums.hpp"
#include "revaro/cxx/copy.hpp"
#include "revaro/cxx/error.hpp"
#include "revaro/cxx/file.hpp"
#include "revaro/cxx/fstream.hpp"
#include "revaro/cxx/info.hpp"
#include "revaro/cxx/names.hpp"
#include "revaro/cxx/options.hpp"
#include "revaro/cxx/probe.hpp"
#include "revaro/cxx/streambuf.hpp"

#endif  // REVARO_REVARO_HPP
