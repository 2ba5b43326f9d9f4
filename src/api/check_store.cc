/*
 * Checks a record store in three steps that share one CHECK_STORE: check_store_header fills in the
 * end, free total and root, check_free_tree walks the tree from that root, and check_chunks walks
 * the chunks and compares them with both. They must run in this order, and the record list must be
 * sorted before the last. Positions are relative to the store, and file_offset turns them into
 * file offsets for reading and reporting. Damage that would mislead a walk ends it, while lesser
 * problems are reported and the walk goes on.
 */
#include "api/check_store.h"

#include "records/hf_layout.h"

namespace revaro {

namespace {

// Deeper than any balanced tree of a store of 2^30 bytes.
constexpr uint16_t TREE_DEPTH_LIMIT = 48;

// File offset of store position p.
uint32_t file_offset(uint32_t p) { return p + HF_ORIGIN; }

bool store_word(CHECK_RUN* run, uint32_t p, uint32_t* word) {
  return check_word(run, file_offset(p), word);
}

// Size fills the high half, so chunks order by size first and position breaks ties; no two chunks
// share a key.
uint64_t key_of(uint32_t size, uint32_t position) {
  return static_cast<uint64_t>(size) << 32 | position;
}

// One node on the path of the tree walk.
struct FRAME {
  uint32_t node;
  // Kept so that a bad link is reported where it is stored, not where it points.
  uint32_t from;  // store position of the link word that leads here
  uint64_t low;   // keys below the node's subtree (exclusive)
  uint64_t high;  // keys above it (exclusive)
  uint64_t key;
  uint32_t links[2];
  uint32_t code;
  uint16_t lesser_height;
  // 0: not read; 1: lesser side next; 2: lesser side walked; 3: greater
  // side next; 4: both walked.
  uint8_t stage;
};

// Reads and checks the node of frame; false when the walk must stop.
bool read_node(CHECK_RUN* run, const CHECK_STORE* store, FRAME* f) {
  const uint32_t q = f->node;
  uint32_t header;
  // The store end is tested before the subtraction, which would otherwise wrap in a tiny store.
  if (q < HF_HEADER_SIZE || store->end < HF_HEADER_SIZE + HF_MIN_CHUNK ||
      q > store->end - HF_MIN_CHUNK) {
    check_problem(run, REVARO_PROBLEM_TREE_LINK, file_offset(f->from), -1);
    return false;
  }
  if (!store_word(run, q, &header)) return false;
  const uint32_t size = hf_word_size(header);
  if ((header & HF_IN_USE) != 0 || size < HF_MIN_CHUNK ||
      size > store->end - q) {
    check_problem(run, REVARO_PROBLEM_TREE_LINK, file_offset(f->from), -1);
    return false;
  }
  f->key = key_of(size, q);
  // The bounds narrow at every level and shut out the keys of all ancestors, so a link back up the
  // tree fails here instead of looping.
  if (f->key <= f->low || f->key >= f->high) {
    check_problem(run, REVARO_PROBLEM_TREE_ORDER, file_offset(q), -1);
    return false;
  }
  uint32_t lesser, greater;
  if (!store_word(run, q + 4, &lesser) || !store_word(run, q + 8, &greater)) {
    return false;
  }
  // The balance code is split over the top bits of the two link words: the lesser word's bit says
  // the greater side is taller, and the greater word's bit the reverse.
  f->code = ((lesser & HF_BALANCE_BIT) != 0 ? HF_GREATER_TALLER : 0) |
            ((greater & HF_BALANCE_BIT) != 0 ? HF_LESSER_TALLER : 0);
  f->links[HF_LESSER] = lesser & HF_LINK_MASK;
  f->links[HF_GREATER] = greater & HF_LINK_MASK;
  return true;
}

// Whether the tree holds the free chunk at q of size bytes.
bool tree_holds(CHECK_RUN* run, const CHECK_STORE* store, uint32_t q,
                uint32_t size) {
  // An ordinary search by key, usable only after the tree walk has found the tree ordered and its
  // links inside the store.
  const uint64_t key = key_of(size, q);
  uint32_t n = store->root;
  for (uint16_t depth = 0; n != 0 && depth < TREE_DEPTH_LIMIT; ++depth) {
    uint32_t header, link;
    // A failed read has already been reported, so the answer is true to keep the chunk from being
    // reported as missing too.
    if (!store_word(run, n, &header)) return true;
    const uint64_t k = key_of(hf_word_size(header), n);
    if (k == key) return true;
    if (!store_word(run, n + (key < k ? 4 : 8), &link)) return true;
    n = link & HF_LINK_MASK;
  }
  return false;
}

// Checks the records of the list that fall before or at the chunk at q of
// size bytes; from *next on, moving it past them.
void match_records(CHECK_RUN* run, CHECK_RECORDS* records, uint32_t* next,
                   uint32_t q, uint32_t size, bool used) {
  // A record's position is that of its bytes, just behind the chunk's header word.
  const uint32_t start = q + HF_WORD;
  for (; *next < records->count && check_going(run); ++*next) {
    const CHECK_RECORD r = records_at(records, *next);
    // The list is sorted, so this record and those after it wait for a later chunk.
    if (r.record > start) return;
    const bool header = r.role == CHECK_ROLE_HEADER;
    const int32_t block = r.role == CHECK_ROLE_BLOCK ? r.block : -1;
    int16_t what = 0;
    // No chunk starts at this position: an earlier call passed over the record because it lay
    // beyond that chunk's start, or it lies before the first chunk.
    if (r.record < start) {
      what = header ? REVARO_PROBLEM_HEADER_RECORD
                    : REVARO_PROBLEM_ENTRY_RECORD;
    } else if (!used) {
      what = header ? REVARO_PROBLEM_HEADER_RECORD : REVARO_PROBLEM_ENTRY_FREE;
    } else if (r.stored > size - HF_WORD) {
      // An in-use chunk gives up only its header word, so size - HF_WORD bytes can hold the
      // record.
      what = header ? REVARO_PROBLEM_HEADER_RECORD
                    : REVARO_PROBLEM_ENTRY_LENGTH;
    }
    // Whatever went wrong, the checksum record has a single problem code of its own.
    if (what != 0 && r.role == CHECK_ROLE_SUMS) {
      what = REVARO_PROBLEM_CHECKSUM_RECORD;
    }
    if (what != 0) {
      records_mark(records, r.block);
      check_problem(run, what, file_offset(r.record), block);
    }
  }
}

}  // namespace

bool check_store_header(CHECK_RUN* run, CHECK_STORE* store) {
  *store = CHECK_STORE{};
  uint32_t end_word, root_word;
  // Once this holds, the header words lie inside the file and size - HF_ORIGIN below can't wrap.
  if (run->size < file_offset(HF_HEADER_SIZE)) {
    check_problem(run, REVARO_PROBLEM_STORE_END, file_offset(HF_END_WORD), -1);
    return false;
  }
  if (!store_word(run, HF_END_WORD, &end_word) ||
      !store_word(run, HF_FREE_TOTAL_WORD, &store->free_total) ||
      !store_word(run, HF_ROOT_WORD, &root_word)) {
    return false;
  }
  store->end = hf_word_size(end_word);
  store->last_in_use = end_word & HF_IN_USE;
  if ((end_word & HF_PREV_IN_USE) != 0 || store->end < HF_HEADER_SIZE ||
      store->end > run->size - HF_ORIGIN) {
    check_problem(run, REVARO_PROBLEM_STORE_END, file_offset(HF_END_WORD), -1);
    // A wrong bit in the end word is only reported, but an end out of range stops the check
    // because both walks are bounded by it.
    if (store->end < HF_HEADER_SIZE || store->end > run->size - HF_ORIGIN) {
      return false;
    }
  }
  store->root = root_word & HF_LINK_MASK;
  if ((root_word & HF_BALANCE_BIT) != 0) {
    check_problem(run, REVARO_PROBLEM_TREE_LINK, file_offset(HF_ROOT_WORD), -1);
  }
  return check_going(run);
}

void check_free_tree(CHECK_RUN* run, CHECK_STORE* store) {
  store->tree_ordered = false;
  store->tree_nodes = 0;
  if (store->root == 0) {
    // An empty tree counts as ordered, so check_chunks will report any free chunk as missing from
    // it.
    store->tree_ordered = check_going(run);
    return;
  }
  // The explicit stack holds the path from the root to the current node; a node's frame is reused
  // once its subtree is done.
  FRAME path[TREE_DEPTH_LIMIT];
  uint16_t depth = 1;
  path[0] =
      FRAME{store->root, HF_ROOT_WORD, 0, UINT64_MAX, 0, {0, 0}, 0, 0, 0};
  uint16_t returned = 0;  // height of the subtree just walked
  while (depth > 0) {
    FRAME* f = &path[depth - 1];
    // A frame passes through stages 0 to 4, one per turn of the loop, and a child's whole subtree
    // is walked between 1 and 2 or between 3 and 4.
    if (f->stage == 0) {
      if (!read_node(run, store, f)) return;
      ++store->tree_nodes;
      f->stage = 1;
    } else if (f->stage == 1 || f->stage == 3) {
      // Walk the lesser (1) or greater (3) side; its height comes back in
      // returned.
      const bool lesser = f->stage == 1;
      const uint32_t child = f->links[lesser ? HF_LESSER : HF_GREATER];
      ++f->stage;
      // A missing child has height 0, which is what the next stage reads when nothing is pushed.
      returned = 0;
      if (child == 0) continue;
      if (depth == TREE_DEPTH_LIMIT) {
        check_problem(run, REVARO_PROBLEM_TREE_BALANCE, file_offset(f->node),
                      -1);
        return;
      }
      // The child inherits one bound and takes this node's key as the other: the upper one on the
      // lesser side, the lower one on the greater.
      path[depth++] = FRAME{child, f->node + (lesser ? 4u : 8u),
                            lesser ? f->low : f->key,
                            lesser ? f->key : f->high, 0, {0, 0}, 0, 0, 0};
    } else if (f->stage == 2) {
      f->lesser_height = returned;
      f->stage = 3;
    } else {
      const uint16_t hl = f->lesser_height;
      const uint16_t hg = returned;
      // Heights 2 and 1 call for HF_LESSER_TALLER and give this node height 3; heights 3 and 1 are
      // a problem whatever the code says.
      const uint32_t want = hl == hg   ? HF_LEVEL
                            : hl > hg ? HF_LESSER_TALLER
                                      : HF_GREATER_TALLER;
      if ((hl > hg + 1 || hg > hl + 1 || f->code != want) &&
          !check_problem(run, REVARO_PROBLEM_TREE_BALANCE,
                         file_offset(f->node), -1)) {
        return;
      }
      returned = static_cast<uint16_t>((hl > hg ? hl : hg) + 1);
      --depth;
    }
  }
  // Reached only when no node broke off the walk. Balance problems don't clear the flag, since a
  // lopsided tree can still be searched.
  store->tree_ordered = check_going(run);
}

void check_chunks(CHECK_RUN* run, CHECK_STORE* store, CHECK_RECORDS* records) {
  uint32_t q = HF_HEADER_SIZE;
  // Nothing precedes the first chunk, so its previous-in-use bit must be set.
  bool previous_used = true;
  uint64_t free_sum = 0;
  uint32_t free_chunks = 0;
  uint32_t next = 0;
  // Advances only past chunks whose size was accepted, so after an early return it names the chunk
  // where the tiling broke.
  store->walked = q;
  while (q < store->end && check_going(run)) {
    // Too few bytes left for a chunk, even for its header word.
    if (store->end - q < HF_MIN_CHUNK) {
      check_problem(run, REVARO_PROBLEM_CHUNK_SIZE, file_offset(q), -1);
      return;
    }
    uint32_t header;
    if (!store_word(run, q, &header)) return;
    const uint32_t size = hf_word_size(header);
    // The size is the only way to the next chunk, so a bad one ends the walk; it also rules out a
    // size of 0, which would never advance q.
    if (size < HF_MIN_CHUNK || size > store->end - q) {
      check_problem(run, REVARO_PROBLEM_CHUNK_SIZE, file_offset(q), -1);
      return;
    }
    const bool used = (header & HF_IN_USE) != 0;
    match_records(run, records, &next, q, size, used);
    if (used) {
      if (((header & HF_PREV_IN_USE) != 0) != previous_used) {
        check_problem(run, REVARO_PROBLEM_PREVIOUS_BIT, file_offset(q), -1);
      }
    } else {
      uint32_t footer;
      // Two free chunks in a row are a problem in themselves, so the previous bit is compared only
      // on chunks in use.
      if (!previous_used) {
        check_problem(run, REVARO_PROBLEM_FREE_NEIGHBOURS, file_offset(q), -1);
      }
      if (!store_word(run, q + size - HF_WORD, &footer)) return;
      // A free chunk's last word repeats the chunk's own position.
      if (footer != q) {
        check_problem(run, REVARO_PROBLEM_FOOTER,
                      file_offset(q + size - HF_WORD), -1);
      }
      // Searching a tree that isn't ordered could miss chunks it does hold, so the test is skipped
      // then.
      if (store->tree_ordered && !tree_holds(run, store, q, size) &&
          check_going(run)) {
        check_problem(run, REVARO_PROBLEM_TREE_MISSING, file_offset(q), -1);
      }
      free_sum += size;
      ++free_chunks;
    }
    previous_used = used;
    q += size;
    store->walked = q;
  }
  // The totals below mean something only after the whole store was walked.
  if (!check_going(run)) return;
  // With no chunks at all previous_used is still true, so an empty store must have its last-in-use
  // bit set.
  if ((store->last_in_use != 0) != previous_used) {
    check_problem(run, REVARO_PROBLEM_LAST_IN_USE, file_offset(HF_END_WORD),
                  -1);
  }
  if (free_sum != store->free_total) {
    check_problem(run, REVARO_PROBLEM_FREE_TOTAL,
                  file_offset(HF_FREE_TOTAL_WORD), -1);
  }
  // Every free chunk was found in the tree: a node more is no free chunk.
  if (store->tree_ordered && store->tree_nodes > free_chunks) {
    check_problem(run, REVARO_PROBLEM_TREE_LINK, file_offset(HF_ROOT_WORD),
                  -1);
  }
}

}  // namespace revaro
