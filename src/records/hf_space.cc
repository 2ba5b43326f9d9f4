/*
 * Allocates and frees the record chunks of a store by editing chunk headers, footers, the
 * free-space tree and the end word in place. A caller picks a chunk with hf_choose_chunk and hands
 * it to hf_take_chunk; when none suits, hf_extend adds space by building an in-use chunk at the
 * end and passing it to hf_release_chunk. Node reads check against file->bound, so the store end
 * must have been read through hf_store_end earlier in the same operation; hf_extend does this
 * itself.
 */
#include "records/hf_space.h"

#include "records/hf_tree.h"

namespace revaro {

namespace {

// The best size a best-fit walk starts from; no chunk is this large.
constexpr HF_POS NO_BEST = ~HF_POS{0};

// Takes taken bytes off the free-total word.
int16_t lower_free_total(const HF_FILE* file, HF_POS taken) {
  HF_POS total;
  if (hf_read_word(file, hf_geometry(file).free_total_word, &total) < 0)
    return -1;
  if (total < taken) return -1;
  return hf_write_word(file, hf_geometry(file).free_total_word, total - taken);
}

// Adds added bytes to the free-total word, which can never pass the chunks'
// share of the store.
int16_t raise_free_total(const HF_FILE* file, HF_POS added) {
  HF_POS total;
  if (hf_read_word(file, hf_geometry(file).free_total_word, &total) < 0)
    return -1;
  const HF_POS room = file->bound - hf_geometry(file).first_chunk;
  // Comparing with what is left of room, not with total + added, keeps the test free of overflow.
  if (total > room || added > room - total) return -1;
  return hf_write_word(file, hf_geometry(file).free_total_word, total + added);
}

}  // namespace

HF_POS hf_max_record(const HF_FILE* file) {
  const HF_GEOMETRY& g = hf_geometry(file);
  return g.max_end - g.first_chunk - g.word;
}

HF_POS hf_need(const HF_FILE* file, HF_POS length) {
  const HF_GEOMETRY& g = hf_geometry(file);
  // Only a header is added, because a chunk in use has no links or footer. With 8-byte words and
  // alignment, length 24 gives 39 / 8 * 8 = 32 and length 25 gives 40.
  const HF_POS need = (length + g.word + g.align - 1) / g.align * g.align;
  return need < g.min_chunk ? g.min_chunk : need;
}

int16_t hf_best_fit(const HF_FILE* file, HF_POS root, HF_POS need,
                    HF_POS* best_size, HF_POS* best_position) {
  // The adequate nodes on the path have decreasing keys, so the last one
  // met is the smallest.
  HF_POS found = 0, found_size = 0;
  HF_POS n = root;
  for (int depth = 0; n != 0; ++depth) {
    // The depth limit also ends the walk when damaged links form a cycle.
    if (depth == hf_geometry(file).path_max) return -1;
    HF_POS s;
    if (hf_node_size(file, n, &s, nullptr) < 0) return -1;
    const bool adequate = s >= need;
    if (adequate) {
      found = n;
      found_size = s;
    }
    // An adequate node sends the walk to smaller keys for a tighter fit, an inadequate one to
    // larger keys. With 32 at the root, 16 and 64 below it and need 20, it notes 32, rejects 16
    // and ends with 32.
    if (hf_link(file, n, adequate ? HF_LESSER : HF_GREATER, &n) < 0)
      return -1;
  }
  if (found != 0 && found_size < *best_size) {
    *best_size = found_size;
    *best_position = found;
  }
  return 0;
}

int16_t hf_best_fit(const HF_FILE* file, HF_POS root, HF_POS need,
                    uint32_t* best_size, uint32_t* best_position) {
  HF_POS size = *best_size, position = *best_position;
  if (hf_best_fit(file, root, need, &size, &position) < 0) return -1;
  *best_size = static_cast<uint32_t>(size);
  *best_position = static_cast<uint32_t>(position);
  return 0;
}

HF_POS hf_choose_chunk(const HF_FILE* file, HF_POS length, bool exact_fit) {
  const HF_POS need = hf_need(file, length);
  HF_POS root;
  if (hf_root(file, &root) < 0) return HF_FAILED;
  HF_POS best_size = NO_BEST, best = 0;
  if (hf_best_fit(file, root, need, &best_size, &best) < 0) return HF_FAILED;
  if (best == 0) return 0;
  // A remainder below a minimum chunk cannot become a free node, so the chunk goes whole. In a
  // narrow store with need 40, a best fit of 52 is taken whole without exact_fit, while 56 would
  // leave 16 and leads to carving.
  if (best_size - need < hf_geometry(file).min_chunk &&
      (!exact_fit || best_size == need))
    return best;

  // Carve from the largest free chunk. T is the first node of the walk
  // down the greater links that has the largest size.
  HF_POS n = root, largest = 0, t = 0;
  for (int depth = 0;; ++depth) {
    if (depth == hf_geometry(file).path_max) return HF_FAILED;
    HF_POS s, next;
    if (hf_node_size(file, n, &s, nullptr) < 0) return HF_FAILED;
    if (t == 0 || s > largest) {
      largest = s;
      t = n;
    }
    if (hf_link(file, n, HF_GREATER, &next) < 0) return HF_FAILED;
    if (next == 0) break;
    n = next;
  }
  if (exact_fit &&
      (largest < need || largest - need < hf_geometry(file).min_chunk))
    return 0;
  // The last node of the largest size on the walk down the lesser links
  // from T, T itself included.
  HF_POS choice = t;
  // Equal sizes are ordered by position, so a match here lies lower in the store than T. One
  // hanging on the greater side of a smaller node is not seen.
  if (hf_link(file, t, HF_LESSER, &n) < 0) return HF_FAILED;
  for (int depth = 0; n != 0; ++depth) {
    if (depth == hf_geometry(file).path_max) return HF_FAILED;
    HF_POS s;
    if (hf_node_size(file, n, &s, nullptr) < 0) return HF_FAILED;
    if (s == largest) choice = n;
    if (hf_link(file, n, HF_LESSER, &n) < 0) return HF_FAILED;
  }
  return choice;
}

HF_POS hf_take_chunk(HF_FILE* file, HF_POS length, HF_POS q) {
  const HF_POS need = hf_need(file, length);
  HF_POS size, bits;
  if (hf_node_size(file, q, &size, &bits) < 0) return HF_FAILED;
  if ((bits & HF_IN_USE) != 0 || size < need) return HF_FAILED;
  // The tree finds a node by the size in its header, so q must leave the tree before that size
  // changes.
  if (hf_tree_remove_key(file, size, q) != q) return HF_FAILED;

  HF_POS taken;
  if (size - need >= hf_geometry(file).min_chunk) {
    const HF_POS r = q + need;
    const HF_POS rest = size - need;
    if (hf_set_chunk_size(file, q, need) < 0) return HF_FAILED;
    if (hf_set_chunk_size(file, r, rest) < 0) return HF_FAILED;
    if (hf_tree_insert_key(file, rest, r) != r) return HF_FAILED;
    // The rest ends where q ended, so only the footer there changes, from q to r. Narrow example:
    // a 64-byte chunk at 12 with need 40 leaves 24 bytes at 52, whose footer is at 72.
    if (hf_write_word(file, q + size - hf_geometry(file).word, r) < 0)
      return HF_FAILED;
    if (hf_set_chunk_bits(file, r, 0) < 0) return HF_FAILED;
    taken = need;
  } else {
    // With nothing left free behind the record, whatever follows must learn that its predecessor
    // is now in use: the next chunk's header, or the end word when q was last.
    HF_POS end;
    if (hf_store_end(file, &end, nullptr) < 0) return HF_FAILED;
    if (q + size < end) {
      if (hf_update_word(file, q + size, ~HF_POS{0}, HF_PREV_IN_USE) < 0)
        return HF_FAILED;
    } else {
      if (hf_set_chunk_bits(file, hf_geometry(file).end_word, HF_IN_USE) < 0)
        return HF_FAILED;
    }
    taken = size;
  }
  // Free neighbours are merged on release, so the chunk before a free chunk is in use and both
  // bits can be set.
  if (hf_set_chunk_bits(file, q, HF_IN_USE | HF_PREV_IN_USE) < 0)
    return HF_FAILED;
  if (lower_free_total(file, taken) < 0) return HF_FAILED;
  return q + hf_geometry(file).word;
}

HF_POS hf_release_chunk(HF_FILE* file, HF_POS r) {
  if (r < hf_geometry(file).first_chunk + hf_geometry(file).word)
    return HF_FAILED;
  HF_POS q = r - hf_geometry(file).word;
  HF_POS released, bits;
  if (hf_node_size(file, q, &released, &bits) < 0) return HF_FAILED;
  if ((bits & HF_IN_USE) == 0) return HF_FAILED;

  HF_POS size;
  if ((bits & HF_PREV_IN_USE) == 0) {
    // Merge with the free chunk before, found through its footer.
    if (q < hf_geometry(file).first_chunk + hf_geometry(file).min_chunk)
      return HF_FAILED;
    HF_POS w, before, before_bits;
    // Only a free chunk ends in a footer; in a chunk in use this word is record data, so it may be
    // read only after the test of HF_PREV_IN_USE.
    if (hf_read_word(file, q - hf_geometry(file).word, &w) < 0)
      return HF_FAILED;
    if (w < hf_geometry(file).first_chunk ||
        w > q - hf_geometry(file).min_chunk)
      return HF_FAILED;
    if (hf_node_size(file, w, &before, &before_bits) < 0) return HF_FAILED;
    // The footer is believed only if the chunk it names is free and ends exactly at q.
    if ((before_bits & HF_IN_USE) != 0 || w + before != q) return HF_FAILED;
    if (hf_tree_remove_key(file, before, w) != w) return HF_FAILED;
    size = before + released;
    if (hf_set_chunk_size(file, w, size) < 0) return HF_FAILED;
    q = w;
  } else {
    if (hf_update_word(file, q, ~HF_IN_USE, 0) < 0) return HF_FAILED;
    size = released;
  }

  HF_POS end;
  if (hf_store_end(file, &end, nullptr) < 0) return HF_FAILED;
  if (q + size < end) {
    const HF_POS x = q + size;
    HF_POS after, after_bits;
    if (hf_node_size(file, x, &after, &after_bits) < 0) return HF_FAILED;
    if ((after_bits & HF_IN_USE) != 0) {
      if (hf_update_word(file, x, ~HF_PREV_IN_USE, 0) < 0) return HF_FAILED;
    } else {
      size += after;
      if (hf_set_chunk_size(file, q, size) < 0) return HF_FAILED;
      // The header at x still holds its old size, which is the key it is filed under.
      if (hf_tree_remove_key(file, after, x) != x) return HF_FAILED;
    }
  }
  // Tested after the merge, not as an else branch, since absorbing a free last chunk also brings q
  // to the store end.
  if (q + size >= end) {
    if (hf_set_chunk_bits(file, hf_geometry(file).end_word, 0) < 0)
      return HF_FAILED;
  }
  if (hf_write_word(file, q + size - hf_geometry(file).word, q) < 0)
    return HF_FAILED;
  if (hf_tree_insert_key(file, size, q) != q) return HF_FAILED;
  // Merged neighbours were counted already. Releasing 32 bytes between free chunks of 16 and 24
  // makes one of 72 but raises the total by 32.
  if (raise_free_total(file, released) < 0) return HF_FAILED;
  return q;
}

bool hf_may_extend(const HF_FILE* file, HF_POS end, HF_POS n) {
  // end must not exceed max_end, or the subtraction wraps. The origin counts because the limit is
  // in file bytes: a narrow store growing from 12 by 16 needs a limit of 32.
  return n <= hf_geometry(file).max_end - end &&
         static_cast<uint64_t>(end) + n + hf_geometry(file).origin <=
             file->size_limit;
}

HF_POS hf_extend(HF_FILE* file, HF_POS n) {
  if (n < hf_geometry(file).min_chunk) return 0;
  HF_POS end, last_in_use;
  if (hf_store_end(file, &end, &last_in_use) < 0) return HF_FAILED;
  if (!hf_may_extend(file, end, n)) return HF_FAILED;
  const HF_POS grown = end + n;
  // The file must really hold the store: an end word pointing past it
  // would make the store write far beyond the file's end.
  HF_POS last_word;
  if (hf_read_word(file, end - hf_geometry(file).word, &last_word) < 0)
    return HF_FAILED;
  // The new chunk poses as a record so that hf_release_chunk accepts it and does the merging,
  // filing and counting. A clear last-in-use bit leaves HF_PREV_IN_USE out, which makes the
  // release merge with the free last chunk.
  const HF_POS bits = last_in_use != 0 ? HF_IN_USE | HF_PREV_IN_USE : HF_IN_USE;
  // The two setters below read the word before rewriting it, so it has to exist first.
  if (hf_write_word(file, end, 0) < 0) return HF_FAILED;
  if (hf_set_chunk_bits(file, end, bits) < 0) return HF_FAILED;
  if (hf_set_chunk_size(file, end, n) < 0) return HF_FAILED;
  // The end word moves only once the new header is written, so a failure before this leaves the
  // old store end in force.
  if (hf_set_chunk_size(file, hf_geometry(file).end_word, grown) < 0)
    return HF_FAILED;
  // Without the raised bound the release would reject the new chunk as lying past the store end.
  file->bound = grown;
  return hf_release_chunk(file, end + hf_geometry(file).word);
}

}  // namespace revaro
