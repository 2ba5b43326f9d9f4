// Shared pieces of the compressed-layer tests: block functions of their
// own, a recorder of failure reports, and a fixture that restores the
// layer's configuration.
#ifndef REVARO_TESTS_COMPRESSED_CF_FIXTURE_H
#define REVARO_TESTS_COMPRESSED_CF_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/error.h"
#include "compressed/cf.h"
#include "compressed/cf_format.h"
#include "compressed/cf_map.h"
#include "compressed/cf_state.h"
#include "records/hf.h"
#include "support/temp_dir.h"

namespace revaro::test {

// Calls of the test block functions, for proving what was read and packed.
struct PackCounts {
  long packs = 0;
  long unpacks = 0;
};
inline PackCounts& pack_counts() {
  static PackCounts counts;
  return counts;
}

// Never packs: every block is stored raw.
inline int16_t never_pack(void*, const void*, uint16_t length, uint16_t) {
  ++pack_counts().packs;
  return static_cast<int16_t>(length);
}

// Run-length packing in (count, byte) pairs; the input length when that is
// not shorter.
inline int16_t run_pack(void* out, const void* in, uint16_t length,
                        uint16_t capacity) {
  ++pack_counts().packs;
  auto* o = static_cast<uint8_t*>(out);
  const auto* s = static_cast<const uint8_t*>(in);
  uint32_t w = 0;
  for (uint32_t i = 0; i < length;) {
    uint32_t run = 1;
    while (i + run < length && run < 255 && s[i + run] == s[i]) ++run;
    if (w + 2 >= length || w + 2 > capacity) {
      return static_cast<int16_t>(length);
    }
    o[w++] = static_cast<uint8_t>(run);
    o[w++] = s[i];
    i += run;
  }
  return static_cast<int16_t>(w);
}

// run_unpack without the call count: safe on any thread.
inline int16_t run_unpack_alone(void* out, const void* in, uint16_t length,
                                uint16_t capacity) {
  auto* o = static_cast<uint8_t*>(out);
  const auto* s = static_cast<const uint8_t*>(in);
  uint32_t w = 0;
  for (uint32_t i = 0; i + 1 < length; i += 2) {
    if (w + s[i] > capacity) return -1;
    std::memset(o + w, s[i + 1], s[i]);
    w += s[i];
  }
  return static_cast<int16_t>(w);
}

inline int16_t run_unpack(void* out, const void* in, uint16_t length,
                          uint16_t capacity) {
  ++pack_counts().unpacks;
  return run_unpack_alone(out, in, length, capacity);
}

// One failure report as the hook saw it.
struct Seen {
  std::string module;
  int16_t kind;
  int16_t line;
  bool operator==(const Seen&) const = default;
};

inline std::vector<Seen>& seen_reports() {
  static std::vector<Seen> seen;
  return seen;
}

inline void recording_hook(const ERR_REPORT* r) {
  seen_reports().push_back(Seen{r->module, r->kind, r->line});
}

inline std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.module << " " << s.kind << "/" << s.line;
}

// Installs the recording hook and the run-length block functions; restores
// the initial configuration afterwards.
class CfTest : public testing::Test {
 protected:
  void SetUp() override {
    set_error_hook(recording_hook);
    seen_reports().clear();
    pack_counts() = PackCounts{};
    cf_configure(CF_DEFAULT_BLOCK_SIZE, run_pack, run_unpack);
  }
  void TearDown() override {
    cf_configure(CF_DEFAULT_BLOCK_SIZE, nullptr, nullptr);
    set_error_hook(nullptr);
  }

  std::vector<Seen>& reports() { return seen_reports(); }
  Seen cf(int16_t kind, int16_t line) { return Seen{"CF", kind, line}; }

  // Creates path as a compressed file of the configured block size.
  int16_t create(const std::string& path) {
    return cf_open(path.c_str(), MODE_CREATE_FILE, PERM_CREATE_FILE);
  }
  int16_t open_rw(const std::string& path) {
    return cf_open(path.c_str(), MODE_OPEN_WRITE, 0);
  }
  int16_t open_ro(const std::string& path) {
    return cf_open(path.c_str(), MODE_OPEN_READ, 0);
  }

  // Writes bytes at position; the count cf_write gave.
  uint16_t put(int16_t h, int32_t position, const std::string& bytes) {
    cf_seek(h, position, DEVICE_SEEK_SET);
    return cf_write(h, bytes.data(), static_cast<uint16_t>(bytes.size()));
  }
  // Reads count bytes at position; empty after a failure.
  std::string get(int16_t h, int32_t position, uint16_t count) {
    std::string out(count, '\0');
    cf_seek(h, position, DEVICE_SEEK_SET);
    const uint16_t got = cf_read(h, out.data(), count);
    if (got == DEVICE_IO_FAILED) return std::string();
    out.resize(got);
    return out;
  }

  // The map entry of block n of an open file.
  CF_MAP_ENTRY entry(int16_t h, int32_t n) {
    return cf_get_entry(cf_file(h), n);
  }

  // 0 when the store of a closed file is consistent.
  int16_t store_check(const std::string& path) {
    const int16_t s = hf_open(path.c_str(), MODE_OPEN_READ, 0, nullptr, 0);
    if (s < 0) return -1;
    const int16_t r = hf_check(s);
    hf_close(s);
    return r;
  }

  TempDir dir_;
};

// Bytes that do not pack: a simple generator's output.
inline std::string noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

}  // namespace revaro::test

#endif
