// Shorthands for tests that drive the library through its exported
// functions.
#ifndef REVARO_TESTS_API_ENTRY_SUPPORT_H
#define REVARO_TESTS_API_ENTRY_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "revaro/revaro.h"
#include "support/temp_dir.h"

namespace revaro::test {

// Opens path with the given arguments, expecting success; the handle.
inline int16_t must_open(const std::string& path, int16_t flags,
                         int16_t compression = ZKW_COMPRESSED,
                         int16_t cache_kb = 8, int16_t block_size = 512) {
  int16_t handle = -7;
  const ZKW_STATUS status = ZKW_OPEN(&handle, path.c_str(), flags,
                                     compression, cache_kb, block_size);
  EXPECT_EQ(status, ZKW_OK) << path;
  EXPECT_GE(handle, 0);
  return handle;
}

// revaro_open of an existing path with flags and the cache given; the
// handle, with a test failure unless it opened.
inline int16_t must_open_wide(const std::string& path, uint32_t flags,
                              int32_t cache_kb = 8, int32_t block_size = 512) {
  REVARO_OPTIONS options;
  revaro_options_init(&options);
  options.flags = flags;
  options.cache_kb = cache_kb;
  options.cache_block_size = block_size;
  int16_t handle = -7;
  EXPECT_EQ(revaro_open(&handle, path.c_str(), &options), ZKW_OK) << path;
  EXPECT_GE(handle, 0);
  return handle;
}

// Writes bytes at the position in steps of at most 65534 (no bytes: one
// write of 0); the first failing status, or ZKW_OK.
inline ZKW_STATUS write_bytes(int16_t handle, const std::string& bytes) {
  size_t at = 0;
  do {
    const int32_t n =
        static_cast<int32_t>(std::min<size_t>(bytes.size() - at, 65534));
    int32_t done = 0;
    const ZKW_STATUS status = ZKW_WRITE(handle, bytes.data() + at, n, &done);
    if (status != ZKW_OK) return status;
    if (done != n) return ZKW_E_WRITE;
    at += static_cast<size_t>(n);
  } while (at < bytes.size());
  return ZKW_OK;
}

// Reads everything from position 0 to the logical length; *status receives
// the first failing status or ZKW_OK.
inline std::string read_all(int16_t handle, ZKW_STATUS* status) {
  std::string out;
  *status = ZKW_SEEK(handle, 0, ZKW_SEEK_SET, nullptr);
  char buffer[7000];
  while (*status == ZKW_OK) {
    int32_t done = 0;
    *status = ZKW_READ(handle, buffer, sizeof buffer, &done);
    if (*status != ZKW_OK || done == 0) break;
    out.append(buffer, static_cast<size_t>(done));
  }
  return out;
}

// Makes a file through the library holding bytes, created plain or
// compressed, and closes it.
inline void make_file(const std::string& path, const std::string& bytes,
                      int16_t compression, int16_t block_size = 512) {
  const int16_t h =
      must_open(path, ZKW_FLAG_CREATE, compression, 8, block_size);
  EXPECT_EQ(write_bytes(h, bytes), ZKW_OK);
  EXPECT_EQ(ZKW_CLOSE(h), ZKW_OK);
}

// The block size recorded in the header of the compressed file at path
// (0 when the file is too short to hold a header).
inline uint16_t header_block_size(const std::string& path) {
  const std::string bytes = read_file(path);
  auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  if (bytes.size() < 4) return 0;
  // The client word names the header record's store position; the block
  // size follows the 8-byte magic and the 4-byte length.
  const size_t record = byte(0) | byte(1) << 8 | byte(2) << 16 |
                        static_cast<size_t>(byte(3)) << 24;
  const size_t at = record + 4 + 12;
  if (record == 0 || at + 2 > bytes.size()) return 0;
  return static_cast<uint16_t>(byte(at) | byte(at + 1) << 8);
}

// Some bytes that compress, varied by seed.
inline std::string sample_bytes(size_t n, uint32_t seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>("abcdefgh ,.\n"[(x >> 16) % 12]);
  }
  return s;
}

// Server log lines: a few fixed shapes, recurring names, varying numbers.
inline std::string log_text(size_t size) {
  static const char* const levels[] = {"INFO", "INFO", "WARN", "DEBUG", "ERROR"};
  static const char* const paths[] = {"/api/v1/items", "/api/v1/users",
                                      "/static/app.js", "/health", "/login"};
  static const char* const agents[] = {"Mozilla/5.0 (X11; Linux x86_64)",
                                       "curl/8.5.0", "python-requests/2.31"};
  std::string out;
  uint32_t x = 2027;
  char line[300];
  for (uint32_t n = 0; out.size() < size; ++n) {
    x = x * 1103515245 + 12345;
    std::snprintf(line, sizeof line,
                  "2027-01-03T%02u:%02u:%02u.%03uZ %s [worker-%u] 10.0.%u.%u "
                  "\"GET %s/%u HTTP/1.1\" %u %u %ums \"%s\"\n",
                  n / 36000 % 24, n / 600 % 60, n / 10 % 60, x % 1000,
                  levels[(x >> 8) % 5], (x >> 12) % 8, (x >> 14) % 4,
                  (x >> 17) % 256, paths[(x >> 4) % 5], (x >> 16) % 500,
                  (x >> 20) % 8 == 0 ? 404u : 200u, (x >> 3) % 20000,
                  (x >> 9) % 300, agents[(x >> 24) % 3]);
    out += line;
  }
  out.resize(size);
  return out;
}

}  // namespace revaro::test

#endif
