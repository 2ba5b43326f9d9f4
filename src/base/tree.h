// A generic in-memory height-balanced (AVL) search tree. Every node carries
// an opaque payload of the caller's size right after its links and balance
// byte, in one allocation; every operation is given the ordering function.
#ifndef REVARO_BASE_TREE_H
#define REVARO_BASE_TREE_H

#include <cstddef>
#include <cstdint>

namespace revaro {

// Balance bytes.
constexpr char TREE_EVEN = '=';  // both subtrees equally high
constexpr char TREE_HIGH = '>';  // the high subtree is one level higher
constexpr char TREE_LOW = '<';   // the low subtree is one level higher

// Longest descent path a tree may need.
constexpr int TREE_MAX_DEPTH = 32;

// A node: the links, the balance byte, then (at TREE_PAYLOAD_OFFSET, so that
// any payload is suitably aligned) the caller's payload.
struct TREE_NODE {
  TREE_NODE* high;  // subtree of keys ordering after this node's
  TREE_NODE* low;   // subtree of keys ordering before this node's
  char balance;     // TREE_EVEN, TREE_HIGH or TREE_LOW
};

constexpr size_t TREE_PAYLOAD_OFFSET =
    (sizeof(TREE_NODE) + alignof(std::max_align_t) - 1) /
    alignof(std::max_align_t) * alignof(std::max_align_t);

// Orders two payloads: negative when a orders before b, 0 when equal,
// positive when after. Only the sign is used.
using TREE_CMP = int16_t (*)(const void* a, const void* b);

// A test over a payload for tree_search: 0 selects the node.
using TREE_TEST = int16_t (*)(const void* payload, void* context);

// The payload of a node.
inline void* tree_payload(TREE_NODE* node) {
  return reinterpret_cast<char*>(node) + TREE_PAYLOAD_OFFSET;
}
inline const void* tree_payload(const TREE_NODE* node) {
  return reinterpret_cast<const char*>(node) + TREE_PAYLOAD_OFFSET;
}

// Allocates (with mem_alloc) an unlinked node for a payload of payload_size
// bytes; null when out of memory or when the node would not fit 16 bits.
TREE_NODE* tree_new_node(uint16_t payload_size);

// The node whose payload compares equal to key, or null. Not recursive.
TREE_NODE* tree_find(TREE_NODE* root, const void* key, TREE_CMP cmp);

// Links node (payload filled in) into the tree and rebalances; returns node.
// When a node with an equal key is present, returns that node instead and
// leaves the given node unlinked (links cleared, balance TREE_EVEN).
TREE_NODE* tree_insert(TREE_NODE** root, TREE_NODE* node, TREE_CMP cmp);

// Allocates a node, copies size payload bytes into it and inserts it; when
// an equal key is present the new node is released and the existing node
// returned. Null when the allocation failed (the tree is unchanged).
TREE_NODE* tree_insert_copy(TREE_NODE** root, const void* payload,
                            uint16_t size, TREE_CMP cmp);

// Unlinks the node comparing equal to key and rebalances; returns it
// unreleased with its payload intact, or null when no node matched.
TREE_NODE* tree_remove(TREE_NODE** root, const void* key, TREE_CMP cmp);

// Releases every node through mem_free in post-order (high subtree, low
// subtree, node). The caller then forgets the root.
void tree_free_all(TREE_NODE* root);

// tree_remove, then release of the removed node if there was one.
void tree_delete(TREE_NODE** root, const void* key, TREE_CMP cmp);

// Inserts a node whose payload is key_size key bytes followed by value_size
// value bytes (copied when value is not null, else left unwritten). An
// existing equal node is returned and the new one released; null when out
// of memory.
TREE_NODE* tree_insert_pair(TREE_NODE** root, const void* key,
                            uint16_t key_size, const void* value,
                            uint16_t value_size, TREE_CMP cmp);

// tree_insert_copy of a NUL-terminated string, terminator included.
TREE_NODE* tree_insert_string(TREE_NODE** root, const char* text,
                              TREE_CMP cmp);

// Number of nodes.
uint32_t tree_count(const TREE_NODE* root);

// The first node in pre-order (node, low, high) whose payload passes test
// (test returns 0), or null.
TREE_NODE* tree_search(TREE_NODE* root, TREE_TEST test, void* context);

// Moves every node of b into *a; b nodes whose key *a holds are released.
void tree_merge(TREE_NODE** a, TREE_NODE* b, TREE_CMP cmp);

// Deletes every key of b from *a and releases every node of b.
void tree_subtract(TREE_NODE** a, TREE_NODE* b, TREE_CMP cmp);

// Keeps in *a only the keys that b holds too; releases every node of b and
// every node of *a not kept.
void tree_intersect(TREE_NODE** a, TREE_NODE* b, TREE_CMP cmp);

// Rebuilds the tree under cmp (nodes equal to one already placed are
// released), stores the new root in *root and returns it.
TREE_NODE* tree_resort(TREE_NODE** root, TREE_CMP cmp);

}  // namespace revaro

#endif
