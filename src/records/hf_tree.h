// The free-space tree: every free chunk of a store is a node of one AVL
// search tree kept in the file, ordered by (chunk size, chunk position).
// Insert and remove walk down once and back up once with the path in a
// fixed stack; nothing of the tree stays in memory between operations.
//
// Positions returned are chunk positions; HF_FAILED means a device failure
// or a tree that no consistent store can hold (a link outside the store, a
// chunk size below the minimum, a path deeper than HF_PATH_MAX).
#ifndef REVARO_RECORDS_HF_TREE_H
#define REVARO_RECORDS_HF_TREE_H

#include <cstdint>

#include "records/hf.h"
#include "records/hf_layout.h"

namespace revaro {

// Entries of the path stack. A store of at most HF_MAX_END bytes holds at
// most 2^25 free chunks (free chunks are never adjacent), and the smallest
// AVL tree of height 36 has 39,088,168 nodes, so no tree of a consistent
// store is taller than 35 levels.
constexpr int HF_PATH_MAX = HF_PATH_NARROW;

// Orders the key (size, position) against node n's key: *order is -1, 0 or
// +1. 0, or -1.
int16_t hf_compare(const HF_FILE* file, HF_POS size, HF_POS position, HF_POS n,
                   int* order);

// Inserts free chunk q, whose header already holds its final size, under
// the key (size, q); clears q's links and code first. q, or the node that
// already holds that key (nothing changed).
HF_POS hf_tree_insert_key(const HF_FILE* file, HF_POS size, HF_POS q);
// The same, reading the size from q's header.
HF_POS hf_tree_insert(const HF_FILE* file, HF_POS q);

// Removes the node with key (size, q), replacing a node with two children
// by its in-order predecessor. q, or 0 when no node has that key (nothing
// changed).
HF_POS hf_tree_remove_key(const HF_FILE* file, HF_POS size, HF_POS q);
// The same, reading the size from q's header.
HF_POS hf_tree_remove(const HF_FILE* file, HF_POS q);

// 0 when the tree is an AVL search tree of free chunks with correct balance
// codes, every node's footer points back at it, and the free-total word is
// the sum of the node sizes; -1 otherwise.
int16_t hf_tree_check(const HF_FILE* file);

}  // namespace revaro

#endif
