/*
 * Shrinks a record store from its end: a free last chunk is taken off, records are placed in low
 * holes, and the unused tail of a record is released. These three operations work on an open
 * HF_FILE; the functions after them look the file up by handle and pass results on in wide or
 * 32-bit form. Trimming changes the store's own words but not the device's length, so the file is
 * cut afterwards, at the end the trim returned.
 */
#include "records/hf_trim.h"

#include "records/hf_space.h"
#include "records/hf_tree.h"

namespace revaro {

HF_POS hf_trim_end(HF_FILE* file) {
  const HF_GEOMETRY& g = hf_geometry(file);
  HF_POS end, last_in_use;
  if (hf_store_end(file, &end, &last_in_use) < 0) return HF_FAILED;
  // An end too low for even one chunk means an empty store, and returning here also keeps the
  // footer read and the subtraction below within the store.
  if (last_in_use != 0 || end < g.first_chunk + g.min_chunk) return end;
  // A free chunk's last word points back at it.
  HF_POS q;
  if (hf_read_word(file, end - g.word, &q) < 0) return HF_FAILED;
  // The footer is only a claim until checked: q must leave room for a least chunk, and its header
  // must be free and reach exactly to end.
  if (q < g.first_chunk || q > end - g.min_chunk) return HF_FAILED;
  HF_POS size, bits;
  if (hf_node_size(file, q, &size, &bits) < 0) return HF_FAILED;
  if ((bits & HF_IN_USE) != 0 || q + size != end) return HF_FAILED;
  HF_POS total;
  // Checked before the tree is touched, since a total below size would wrap around in the
  // subtraction.
  if (hf_read_word(file, g.free_total_word, &total) < 0 || total < size)
    return HF_FAILED;
  if (hf_tree_remove_key(file, size, q) != q) return HF_FAILED;
  if (hf_write_word(file, g.free_total_word, total - size) < 0)
    return HF_FAILED;
  // Free chunks are never adjacent: the chunk before q (if any) holds a
  // record, and an empty store's end word carries the bit too.
  if (hf_write_word(file, g.end_word, (q << HF_SIZE_SHIFT) | HF_IN_USE) < 0)
    return HF_FAILED;
  // The bound held in memory drops only once the end word has been written.
  file->bound = q;
  return q;
}

// Walks the tree in order from the first key whose size is at least need, so candidates come
// smallest first and, among equal sizes, lowest position first. With sizes 32, 64 (the root) and
// 96 and a need of 64, the first descent stacks 64 and passes over 32; if 64 starts at or above
// limit, its greater link then brings up 96.
HF_POS hf_fit_below(HF_FILE* file, HF_POS length, HF_POS limit) {
  if (length == 0 || length > hf_max_record(file)) return HF_FAILED;
  HF_POS end;
  if (hf_store_end(file, &end, nullptr) < 0) return HF_FAILED;
  const HF_POS need = hf_need(file, length);
  const int path_max = hf_geometry(file).path_max;
  // The nodes still to visit in key order, nearest last: the walk to the
  // first key of size need pushes each node it leaves by its lesser link.
  HF_POS stack[HF_PATH_LIMIT];
  int depth = 0;
  HF_POS n;
  if (hf_root(file, &n) < 0) return HF_FAILED;
  // Stacks the nodes from which the walk goes to the lesser side. Bounded, it skips nodes smaller
  // than need; unbounded serves the greater subtree of a node that already fits, where each key is
  // larger still and needs no size test.
  auto descend = [&](HF_POS from, bool bounded) -> int16_t {
    for (HF_POS m = from; m != 0;) {
      HF_POS size;
      if (hf_node_size(file, m, &size, nullptr) < 0) return -1;
      const bool holds = !bounded || size >= need;
      if (holds) {
        // Deeper than a consistent tree can be, so the links are damaged; this also keeps the
        // stack from overrunning.
        if (depth == path_max) return -1;
        stack[depth++] = m;
      }
      if (hf_link(file, m, holds ? HF_LESSER : HF_GREATER, &m) < 0) return -1;
    }
    return 0;
  };
  if (descend(n, true) < 0) return HF_FAILED;
  for (int visits = 0; depth > 0 && visits < HF_BELOW_VISITS; ++visits) {
    const HF_POS q = stack[--depth];
    if (q < limit) return hf_take_chunk(file, length, q);
    HF_POS greater;
    if (hf_link(file, q, HF_GREATER, &greater) < 0 ||
        descend(greater, false) < 0) {
      return HF_FAILED;
    }
  }
  // Either the fitting chunks ran out or the visit limit was reached, so a lower hole may still
  // exist among larger chunks.
  return 0;
}

HF_POS hf_shrink_record(HF_FILE* file, HF_POS r, HF_POS length) {
  const HF_GEOMETRY& g = hf_geometry(file);
  HF_POS end;
  if (hf_store_end(file, &end, nullptr) < 0) return HF_FAILED;
  if (length == 0 || length > hf_max_record(file) || r < g.first_chunk + g.word)
    return HF_FAILED;
  // A record starts one word after its chunk, behind the header.
  const HF_POS q = r - g.word;
  HF_POS size, bits;
  if (hf_node_size(file, q, &size, &bits) < 0) return HF_FAILED;
  if ((bits & HF_IN_USE) == 0) return HF_FAILED;
  const HF_POS need = hf_need(file, length);
  // A tail below the least chunk cannot stand alone and stays with the record. With a least chunk
  // of 16, a chunk of 96 that needs 40 gives up 56, while one of 48 is left whole. A length beyond
  // what the chunk holds also returns r, with nothing grown.
  if (size < need || size - need < g.min_chunk) return r;
  // The rest becomes a chunk of its own holding a record, which the
  // release then frees and merges like any other.
  const HF_POS rest = q + need;
  if (hf_set_chunk_size(file, q, need) < 0) return HF_FAILED;
  // Marked in use, the rest agrees with the chunk after it, whose previous-in-use bit was set for
  // the undivided record, until the release updates both.
  if (hf_write_word(file, rest,
                    ((size - need) << HF_SIZE_SHIFT) | HF_IN_USE |
                        HF_PREV_IN_USE) < 0)
    return HF_FAILED;
  if (hf_release_chunk(file, rest + g.word) == HF_FAILED) return HF_FAILED;
  return r;
}

}  // namespace revaro

namespace revaro {

namespace {

// Results at or above HF_FAILED become HF_FAILED rather than a shortened position that looks
// valid.
uint32_t narrow_result(HF_POS v) {
  return v >= HF_FAILED ? HF_FAILED : static_cast<uint32_t>(v);
}

}  // namespace

HF_POS hf_trim_wide(int16_t handle) {
  HF_FILE* file = hf_open_file(handle);
  return file == nullptr ? HF_FAILED : hf_trim_end(file);
}

HF_POS hf_alloc_below_wide(int16_t handle, HF_POS length, HF_POS limit) {
  HF_FILE* file = hf_open_file(handle);
  return file == nullptr ? HF_FAILED : hf_fit_below(file, length, limit);
}

HF_POS hf_shrink_wide(int16_t handle, HF_POS record, HF_POS length) {
  HF_FILE* file = hf_open_file(handle);
  return file == nullptr ? HF_FAILED : hf_shrink_record(file, record, length);
}

uint32_t hf_trim(int16_t handle) {
  return narrow_result(hf_trim_wide(handle));
}

uint32_t hf_alloc_below(int16_t handle, uint32_t length, uint32_t limit) {
  HF_FILE* file = hf_open_file(handle);
  return file == nullptr ? HF_FAILED
                         : narrow_result(hf_fit_below(file, length, limit));
}

uint32_t hf_shrink(int16_t handle, uint32_t record, uint32_t length) {
  return narrow_result(hf_shrink_wide(handle, record, length));
}

int16_t hf_cut_file(int16_t handle, uint32_t end) {
  HF_FILE* file = hf_open_file(handle);
  if (file == nullptr || file->device->truncate == nullptr) return -1;
  // Positions count from the store's origin, which may lie inside the file, so the device length
  // is larger by that offset.
  const uint64_t length = end + hf_geometry(file).origin;
  if (length > INT32_MAX) return -1;
  return file->device->truncate(file->device_handle,
                                static_cast<int32_t>(length));
}

int16_t hf_cut_file_wide(int16_t handle, uint64_t end) {
  HF_FILE* file = hf_open_file(handle);
  if (file == nullptr || file->device->truncate_wide == nullptr) return -1;
  const HF_POS length = end + hf_geometry(file).origin;
  // A sum smaller than end has wrapped around 64 bits.
  if (length < end || length > INT64_MAX) return -1;
  return file->device->truncate_wide(file->device_handle,
                                     static_cast<int64_t>(length));
}

}  // namespace revaro
