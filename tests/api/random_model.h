// Random writes to an open file beside an in-memory copy of what it must
// hold, and reads checked against that copy: the parts the randomized
// workloads share.
#ifndef REVARO_TESTS_API_RANDOM_MODEL_H
#define REVARO_TESTS_API_RANDOM_MODEL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "api/entry_support.h"
#include "revaro/revaro.h"

namespace revaro::test {

class RandomModel {
 protected:
  std::string model;
  std::mt19937 rng;

  // 0 to n - 1 (0 for n = 0).
  uint32_t below(uint32_t n) { return n == 0 ? 0 : rng() % n; }

  // n bytes that compress well or not at all.
  std::string some_bytes(size_t n) {
    std::string s(n, '\0');
    const bool noisy = below(3) == 0;
    const char base = static_cast<char>('a' + below(26));
    for (size_t i = 0; i < n; ++i) {
      s[i] = noisy ? static_cast<char>(rng()) : static_cast<char>(base + i % 7);
    }
    return s;
  }

  // Writes bytes at at, and into the copy.
  void write_at(int16_t h, uint32_t at, const std::string& bytes) {
    ASSERT_EQ(ZKW_SEEK(h, static_cast<int32_t>(at), ZKW_SEEK_SET, nullptr),
              ZKW_OK);
    ASSERT_EQ(write_bytes(h, bytes), ZKW_OK);
    if (model.size() < at + bytes.size()) model.resize(at + bytes.size());
    model.replace(at, bytes.size(), bytes);
  }

  // Reads up to n bytes at the handle's position, which is at, and expects
  // what the copy holds there.
  void read_here_and_compare(int16_t h, uint32_t at, uint32_t n) {
    std::string got(n, '\0');
    int32_t done = -1;
    ASSERT_EQ(ZKW_READ(h, got.data(), static_cast<int32_t>(n), &done),
              ZKW_OK);
    const size_t expected =
        at >= model.size() ? 0 : std::min<size_t>(n, model.size() - at);
    ASSERT_EQ(static_cast<size_t>(done), expected);
    if (expected != 0) {
      ASSERT_TRUE(got.substr(0, expected) == model.substr(at, expected))
          << "at " << at << ", " << n << " bytes";
    }
  }

  // Expects the file's length and whole content to be the copy's.
  void check_whole(int16_t h) {
    int32_t length = -1;
    ASSERT_EQ(ZKW_LENGTH(h, &length), ZKW_OK);
    ASSERT_EQ(static_cast<size_t>(length), model.size());
    ZKW_STATUS status;
    ASSERT_TRUE(read_all(h, &status) == model);
    ASSERT_EQ(status, ZKW_OK);
  }
};

}  // namespace revaro::test

#endif
