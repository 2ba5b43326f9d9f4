/*
 * Checks a store's chunks in one pass without consulting the free-space tree, carrying from chunk
 * to chunk only the previous one's state and a running sum of free sizes, which are compared with
 * the end word and free total last.
 */
#include "records/hf_walk.h"

#include "records/hf.h"
#include "records/hf_layout.h"

namespace revaro {

int16_t hf_walk(int16_t handle, HF_VISIT visit, void* context, uint64_t* at) {
  HF_FILE* file = hf_open_file(handle);
  if (file == nullptr) return -1;
  const HF_GEOMETRY& g = hf_geometry(file);
  HF_POS end, last_in_use, free_total;
  if (hf_store_end(file, &end, &last_in_use) < 0) return -1;
  if (hf_read_word(file, g.free_total_word, &free_total) < 0) return -1;
  HF_POS free_sum = 0;
  // The first chunk must carry the bit as well, and an empty store's end word too.
  bool previous_in_use = true;
  for (HF_POS q = g.first_chunk; q < end;) {
    *at = q;
    HF_POS header;
    if (hf_read_word(file, q, &header) < 0) return -1;
    const HF_POS size = hf_word_size(header);
    const bool in_use = (header & HF_IN_USE) != 0;
    // Comparing with end - q avoids overflow, and the least size guarantees that q advances.
    if (size < g.min_chunk || size % g.align != 0 || size > end - q) {
      return HF_WALK_CHUNK;
    }
    if (in_use && ((header & HF_PREV_IN_USE) != 0) != previous_in_use) {
      return HF_WALK_PREVIOUS;
    }
    if (!in_use) {
      if (!previous_in_use) return HF_WALK_NEIGHBOURS;
      HF_POS footer;
      if (hf_read_word(file, q + size - g.word, &footer) < 0) return -1;
      if (footer != q) return HF_WALK_FOOTER;
      free_sum += size;
    }
    visit(context, q, size, in_use);
    previous_in_use = in_use;
    q += size;
  }
  *at = end;
  if ((last_in_use != 0) != previous_in_use) return HF_WALK_LAST_IN_USE;
  if (free_sum != free_total) return HF_WALK_FREE_TOTAL;
  return HF_WALK_SOUND;
}

}  // namespace revaro
