#include "records/hf_space.h"

#include "records/hf_tree.h"

namespace revaro {

namespace {

// The best size a best-fit walk starts from; no chunk is this large.
constexpr uint32_t NO_BEST = 0x7FFFFFFF;

// Takes taken bytes off the free-total word.
int16_t lower_free_total(const HF_FILE* file, uint32_t taken) {
  uint32_t total;
  if (hf_read_word(file, HF_FREE_TOTAL_WORD, &total) < 0) return -1;
  if (total < taken) return -1;
  return hf_write_word(file, HF_FREE_TOTAL_WORD, total - taken);
}

// Adds added bytes to the free-total word, which can never pass the chunks'
// share of the store.
int16_t raise_free_total(const HF_FILE* file, uint32_t added) {
  uint32_t total;
  if (hf_read_word(file, HF_FREE_TOTAL_WORD, &total) < 0) return -1;
  const uint32_t room = file->bound - HF_HEADER_SIZE;
  if (total > room || added > room - total) return -1;
  return hf_write_word(file, HF_FREE_TOTAL_WORD, total + added);
}

}  // namespace

uint32_t hf_need(uint32_t length) {
  const uint32_t need = length + HF_WORD;
  return need < HF_MIN_CHUNK ? HF_MIN_CHUNK : need;
}

int16_t hf_best_fit(const HF_FILE* file, uint32_t root, uint32_t need,
                    uint32_t* best_size, uint32_t* best_position) {
  // The adequate nodes on the path have decreasing keys, so the last one
  // met is the smallest.
  uint32_t found = 0, found_size = 0;
  uint32_t n = root;
  for (int depth = 0; n != 0; ++depth) {
    if (depth == HF_PATH_MAX) return -1;
    uint32_t s;
    if (hf_node_size(file, n, &s, nullptr) < 0) return -1;
    const bool adequate = s >= need;
    if (adequate) {
      found = n;
      found_size = s;
    }
    if (hf_link(file, n, adequate ? HF_LESSER : HF_GREATER, &n) < 0)
      return -1;
  }
  if (found != 0 && found_size < *best_size) {
    *best_size = found_size;
    *best_position = found;
  }
  return 0;
}

uint32_t hf_choose_chunk(const HF_FILE* file, uint32_t length,
                         bool exact_fit) {
  const uint32_t need = hf_need(length);
  uint32_t root;
  if (hf_root(file, &root) < 0) return HF_FAILED;
  uint32_t best_size = NO_BEST, best = 0;
  if (hf_best_fit(file, root, need, &best_size, &best) < 0) return HF_FAILED;
  if (best == 0) return 0;
  if (best_size - need < HF_SPLIT_THRESHOLD &&
      (!exact_fit || best_size == need))
    return best;

  // Carve from the largest free chunk. T is the first node of the walk
  // down the greater links that has the largest size.
  uint32_t n = root, largest = 0, t = 0;
  for (int depth = 0;; ++depth) {
    if (depth == HF_PATH_MAX) return HF_FAILED;
    uint32_t s, next;
    if (hf_node_size(file, n, &s, nullptr) < 0) return HF_FAILED;
    if (t == 0 || s > largest) {
      largest = s;
      t = n;
    }
    if (hf_link(file, n, HF_GREATER, &next) < 0) return HF_FAILED;
    if (next == 0) break;
    n = next;
  }
  if (exact_fit && (largest < need || largest - need < HF_SPLIT_THRESHOLD))
    return 0;
  // The last node of the largest size on the walk down the lesser links
  // from T, T itself included.
  uint32_t choice = t;
  if (hf_link(file, t, HF_LESSER, &n) < 0) return HF_FAILED;
  for (int depth = 0; n != 0; ++depth) {
    if (depth == HF_PATH_MAX) return HF_FAILED;
    uint32_t s;
    if (hf_node_size(file, n, &s, nullptr) < 0) return HF_FAILED;
    if (s == largest) choice = n;
    if (hf_link(file, n, HF_LESSER, &n) < 0) return HF_FAILED;
  }
  return choice;
}

uint32_t hf_take_chunk(HF_FILE* file, uint32_t length, uint32_t q) {
  const uint32_t need = hf_need(length);
  uint32_t size, bits;
  if (hf_node_size(file, q, &size, &bits) < 0) return HF_FAILED;
  if ((bits & HF_IN_USE) != 0 || size < need) return HF_FAILED;
  if (hf_tree_remove_key(file, size, q) != q) return HF_FAILED;

  uint32_t taken;
  if (size - need >= HF_SPLIT_THRESHOLD) {
    const uint32_t r = q + need;
    const uint32_t rest = size - need;
    if (hf_set_chunk_size(file, q, need) < 0) return HF_FAILED;
    if (hf_set_chunk_size(file, r, rest) < 0) return HF_FAILED;
    if (hf_tree_insert_key(file, rest, r) != r) return HF_FAILED;
    if (hf_write_word(file, q + size - HF_WORD, r) < 0) return HF_FAILED;
    if (hf_set_chunk_bits(file, r, 0) < 0) return HF_FAILED;
    taken = need;
  } else {
    uint32_t end;
    if (hf_store_end(file, &end, nullptr) < 0) return HF_FAILED;
    if (q + size < end) {
      if (hf_update_word(file, q + size, ~0u, HF_PREV_IN_USE) < 0)
        return HF_FAILED;
    } else {
      if (hf_set_chunk_bits(file, HF_END_WORD, HF_IN_USE) < 0)
        return HF_FAILED;
    }
    taken = size;
  }
  if (hf_set_chunk_bits(file, q, HF_IN_USE | HF_PREV_IN_USE) < 0)
    return HF_FAILED;
  if (lower_free_total(file, taken) < 0) return HF_FAILED;
  return q + HF_WORD;
}

uint32_t hf_release_chunk(HF_FILE* file, uint32_t r) {
  if (r < HF_HEADER_SIZE + HF_WORD) return HF_FAILED;
  uint32_t q = r - HF_WORD;
  uint32_t released, bits;
  if (hf_node_size(file, q, &released, &bits) < 0) return HF_FAILED;
  if ((bits & HF_IN_USE) == 0) return HF_FAILED;

  uint32_t size;
  if ((bits & HF_PREV_IN_USE) == 0) {
    // Merge with the free chunk before, found through its footer.
    if (q < HF_HEADER_SIZE + HF_MIN_CHUNK) return HF_FAILED;
    uint32_t w, before, before_bits;
    if (hf_read_word(file, q - HF_WORD, &w) < 0) return HF_FAILED;
    if (w < HF_HEADER_SIZE || w > q - HF_MIN_CHUNK) return HF_FAILED;
    if (hf_node_size(file, w, &before, &before_bits) < 0) return HF_FAILED;
    if ((before_bits & HF_IN_USE) != 0 || w + before != q) return HF_FAILED;
    if (hf_tree_remove_key(file, before, w) != w) return HF_FAILED;
    size = before + released;
    if (hf_set_chunk_size(file, w, size) < 0) return HF_FAILED;
    q = w;
  } else {
    if (hf_update_word(file, q, ~HF_IN_USE, 0) < 0) return HF_FAILED;
    size = released;
  }

  uint32_t end;
  if (hf_store_end(file, &end, nullptr) < 0) return HF_FAILED;
  if (q + size < end) {
    const uint32_t x = q + size;
    uint32_t after, after_bits;
    if (hf_node_size(file, x, &after, &after_bits) < 0) return HF_FAILED;
    if ((after_bits & HF_IN_USE) != 0) {
      if (hf_update_word(file, x, ~HF_PREV_IN_USE, 0) < 0) return HF_FAILED;
    } else {
      size += after;
      if (hf_set_chunk_size(file, q, size) < 0) return HF_FAILED;
      if (hf_tree_remove_key(file, after, x) != x) return HF_FAILED;
    }
  }
  if (q + size >= end) {
    if (hf_set_chunk_bits(file, HF_END_WORD, 0) < 0) return HF_FAILED;
  }
  if (hf_write_word(file, q + size - HF_WORD, q) < 0) return HF_FAILED;
  if (hf_tree_insert_key(file, size, q) != q) return HF_FAILED;
  if (raise_free_total(file, released) < 0) return HF_FAILED;
  return q;
}

bool hf_may_extend(const HF_FILE* file, uint32_t end, uint32_t n) {
  return n <= HF_MAX_END - end &&
         static_cast<uint64_t>(end) + n + HF_ORIGIN <= file->size_limit;
}

uint32_t hf_extend(HF_FILE* file, uint32_t n) {
  if (n < HF_MIN_CHUNK) return 0;
  uint32_t end, last_in_use;
  if (hf_store_end(file, &end, &last_in_use) < 0) return HF_FAILED;
  if (!hf_may_extend(file, end, n)) return HF_FAILED;
  const uint32_t grown = end + n;
  // The file must really hold the store: an end word pointing past it
  // would make the store write far beyond the file's end.
  uint32_t last_word;
  if (hf_read_word(file, end - HF_WORD, &last_word) < 0) return HF_FAILED;
  const uint32_t bits =
      last_in_use != 0 ? HF_IN_USE | HF_PREV_IN_USE : HF_IN_USE;
  if (hf_write_word(file, end, 0) < 0) return HF_FAILED;
  if (hf_set_chunk_bits(file, end, bits) < 0) return HF_FAILED;
  if (hf_set_chunk_size(file, end, n) < 0) return HF_FAILED;
  if (hf_set_chunk_size(file, HF_END_WORD, grown) < 0) return HF_FAILED;
  file->bound = grown;
  return hf_release_chunk(file, end + HF_WORD);
}

}  // namespace revaro
