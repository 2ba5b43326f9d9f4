// Test helpers for the record store: raw word access to a file image, an
// independent validator of every invariant of a store, and a raw HF_FILE
// over the in-memory device.
#ifndef REVARO_TESTS_RECORDS_STORE_MODEL_H
#define REVARO_TESTS_RECORDS_STORE_MODEL_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "records/hf_layout.h"
#include "support/mem_device.h"

namespace revaro::test {

// The little-endian word at file offset off (0 past the end).
inline uint32_t file_word(const std::vector<uint8_t>& f, size_t off) {
  if (off + 4 > f.size()) return 0;
  return uint32_t{f[off]} | uint32_t{f[off + 1]} << 8 |
         uint32_t{f[off + 2]} << 16 | uint32_t{f[off + 3]} << 24;
}

// The word at store position p.
inline uint32_t store_word(const std::vector<uint8_t>& f, uint32_t p) {
  return file_word(f, size_t{p} + 4);
}

inline void put_store_word(std::vector<uint8_t>& f, uint32_t p, uint32_t v) {
  const size_t off = size_t{p} + 4;
  if (f.size() < off + 4) f.resize(off + 4, 0);
  for (int i = 0; i < 4; ++i) f[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Checks that the tree in f whose root word is at store position 8 is an
// AVL search tree on (size, position) with correct balance codes whose nodes
// are exactly the given chunk positions. The first fault, or "".
class TreeValidator {
 public:
  TreeValidator(const std::vector<uint8_t>& f, const std::set<uint32_t>& nodes)
      : f_(f), nodes_(nodes) {}

  std::string run() {
    const uint32_t root_word = store_word(f_, 8);
    if ((root_word & 0x80000000u) != 0) return "root word bit 31";
    std::string fault;
    if (height(root_word, 0, UINT64_MAX, &fault) < 0) return fault;
    if (seen_ != nodes_) return "tree nodes differ from the free chunks";
    return "";
  }

 private:
  int height(uint32_t n, uint64_t lo, uint64_t hi, std::string* fault) {
    if (n == 0) return 0;
    if (nodes_.count(n) == 0) return fail("tree node is not a free chunk", n,
                                          fault);
    if (!seen_.insert(n).second) return fail("node reached twice", n, fault);
    const uint64_t key = uint64_t{store_word(f_, n) >> 2} << 32 | n;
    if (key <= lo || key >= hi) return fail("key order", n, fault);
    const uint32_t lw = store_word(f_, n + 4), gw = store_word(f_, n + 8);
    const int hl = height(lw & 0x7FFFFFFF, lo, key, fault);
    if (hl < 0) return -1;
    const int hg = height(gw & 0x7FFFFFFF, key, hi, fault);
    if (hg < 0) return -1;
    const int code = static_cast<int>(((lw >> 31) << 1) | (gw >> 31));
    const int want = hl == hg ? 0 : (hl > hg ? 1 : 2);
    if (hl - hg > 1 || hg - hl > 1 || code != want)
      return fail("balance", n, fault);
    return (hl > hg ? hl : hg) + 1;
  }

  static int fail(const char* what, uint32_t n, std::string* fault) {
    *fault = std::string(what) + " at " + std::to_string(n);
    return -1;
  }

  const std::vector<uint8_t>& f_;
  const std::set<uint32_t>& nodes_;
  std::set<uint32_t> seen_;
};

// Checks every invariant of a consistent store held in f, independently of
// the library: chunks tile the store, in-use and previous-in-use bits agree,
// no two free chunks touch, footers point back, the free total is the sum,
// and the tree is an AVL search tree on (size, position) holding exactly the
// free chunks. The first fault found, or "" for a consistent store.
inline std::string validate_store_layout(const std::vector<uint8_t>& f,
                                         std::set<uint32_t>* free_chunks) {
  auto at = [](const char* what, uint32_t q) {
    return std::string(what) + " at " + std::to_string(q);
  };
  if (f.size() < 16) return "file shorter than 16 bytes";
  const uint32_t end_word = store_word(f, 0);
  const uint32_t end = end_word >> 2;
  if ((end_word & 2) != 0) return "end word bit 1 set";
  if (end < 12) return "store end below 12";
  if (f.size() < size_t{end} + 4) return "file shorter than the store";
  bool prev_used = true;
  uint64_t free_sum = 0;
  uint32_t q = 12;
  while (q < end) {
    const uint32_t h = store_word(f, q);
    const uint32_t size = h >> 2;
    if (size < 16) return at("chunk below 16 bytes", q);
    if (size > end - q) return at("chunk past the store end", q);
    const bool used = (h & 1) != 0;
    if (used) {
      if (((h & 2) != 0) != prev_used) return at("previous-in-use bit", q);
    } else {
      if (!prev_used) return at("two free chunks touch", q);
      if (store_word(f, q + size - 4) != q) return at("footer", q);
      free_chunks->insert(q);
      free_sum += size;
    }
    prev_used = used;
    q += size;
  }
  if (((end_word & 1) != 0) != prev_used) return "last-in-use bit";
  if (store_word(f, 4) != free_sum) return "free total";
  return "";
}

inline std::string validate_store(const std::vector<uint8_t>& f) {
  std::set<uint32_t> free_chunks;
  std::string fault = validate_store_layout(f, &free_chunks);
  if (!fault.empty()) return fault;
  return TreeValidator(f, free_chunks).run();
}

// Lays out a store header in f: store end end (last-in-use bit set), free
// total 0, root 0; bytes up to the store end are zero.
inline void make_store(std::vector<uint8_t>& f, uint32_t end) {
  f.assign(size_t{end} + 4, 0);
  put_store_word(f, 0, end << 2 | 1);
}

// Writes the header (in-use bit clear) and footer of a free chunk; it is
// not linked into the tree.
inline void put_free_chunk(std::vector<uint8_t>& f, uint32_t q, uint32_t size) {
  put_store_word(f, q, size << 2);
  put_store_word(f, q + size - 4, q);
}

// The device position after the recorded calls (-1 when unknown).
inline int64_t device_position(const std::vector<Call>& calls) {
  for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
    if (it->op == Op::kSeek) return it->result;
    if ((it->op == Op::kRead || it->op == Op::kWrite) &&
        it->result != DEVICE_IO_FAILED)
      return it->a + it->result;
  }
  return -1;
}

// An HF_FILE opened straight on a file of the in-memory device, for the
// internal operations; bound is the store end of the file's end word.
struct RawStore {
  explicit RawStore(MemDevice& device, const std::string& path = "raw")
      : dev(device) {
    file.device = MemDevice::ops();
    file.size_limit = HF_DEFAULT_LIMIT;
    file.device_handle = file.device->open(path.c_str(), MODE_CREATE_FILE &
                                               ~MODE_TRUNCATE, 0);
    bytes = &dev.file(path);
    refresh();
  }
  ~RawStore() { file.device->close(file.device_handle); }

  void refresh() { file.bound = store_word(*bytes, 0) >> 2; }

  MemDevice& dev;
  HF_FILE file{};
  std::vector<uint8_t>* bytes;
};

}  // namespace revaro::test

#endif
