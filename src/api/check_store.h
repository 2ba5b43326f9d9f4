// The check of a record store: its header words, the chunks tiling it with
// their bits and footers, the free total, and the free tree.
#ifndef REVARO_API_CHECK_STORE_H
#define REVARO_API_CHECK_STORE_H

#include <cstdint>

#include "api/check_records.h"
#include "api/check_run.h"

namespace revaro {

// What the store's header words say, once they make sense.
struct CHECK_STORE {
  uint32_t end;         // store end
  uint32_t last_in_use; // the end word's last-in-use bit
  uint32_t free_total;
  uint32_t root;        // root of the free tree (bit 31 cleared)
  bool tree_ordered;    // the tree walk found it a search tree
  uint32_t tree_nodes;  // nodes the tree walk met
  uint32_t walked;      // store position up to which the chunks tile
};

// Reads and checks the header words; false when the store end cannot be
// trusted, so nothing else of the store can be checked.
bool check_store_header(CHECK_RUN* run, CHECK_STORE* store);

// Walks the free tree without recursion: every node a free chunk inside
// the store, keys in (size, position) order, balance codes and heights.
void check_free_tree(CHECK_RUN* run, CHECK_STORE* store);

// Walks the chunks from the first to the store end: sizes, in-use and
// previous-in-use bits, footers, free neighbours, the free total, each free
// chunk found in the tree (when the tree is ordered), and each record of
// the sorted list at the start of an in-use chunk that holds its stored
// bytes (blocks found wrong are marked).
void check_chunks(CHECK_RUN* run, CHECK_STORE* store, CHECK_RECORDS* records);

}  // namespace revaro

#endif
