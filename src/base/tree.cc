#include "base/tree.h"

#include <cstring>

#include "base/memory.h"

namespace revaro {

namespace {

constexpr uint8_t SIDE_LOW = 0;
constexpr uint8_t SIDE_HIGH = 1;

// One step of a descent: the node left and the side taken.
struct PATH_ENTRY {
  TREE_NODE* node;
  uint8_t side;
};

// The path of one insert or remove; a removal's walk to the predecessor
// may take one step more than a descent.
struct PATH {
  PATH_ENTRY entry[TREE_MAX_DEPTH + 1];
  int depth = 0;
};

uint8_t other(uint8_t side) { return side == SIDE_LOW ? SIDE_HIGH : SIDE_LOW; }

// The link of node on side.
TREE_NODE*& link(TREE_NODE* node, uint8_t side) {
  return side == SIDE_LOW ? node->low : node->high;
}

// The balance byte saying that the subtree on side is the higher one.
char heavy(uint8_t side) { return side == SIDE_LOW ? TREE_LOW : TREE_HIGH; }

// Stores subtree where the entry at index (or, below 0, the root) points.
void relink(TREE_NODE** root, const PATH* path, int index,
            TREE_NODE* subtree) {
  if (index < 0) {
    *root = subtree;
  } else {
    link(path->entry[index].node, path->entry[index].side) = subtree;
  }
}

// Lifts the child c of n on side (a single rotation); returns c.
TREE_NODE* rotate_single(TREE_NODE* n, uint8_t side) {
  TREE_NODE* c = link(n, side);
  link(n, side) = link(c, other(side));
  link(c, other(side)) = n;
  return c;
}

// Lifts the grandchild g = n.side.other (a double rotation); returns g.
TREE_NODE* rotate_double(TREE_NODE* n, uint8_t side) {
  TREE_NODE* c = link(n, side);
  TREE_NODE* g = link(c, other(side));
  link(n, side) = link(g, other(side));
  link(c, other(side)) = link(g, side);
  link(g, other(side)) = n;
  link(g, side) = c;
  return g;
}

// After a double rotation that lifted g between n (now on g's other side)
// and c (now on g's side): sets the balance bytes from g's old one.
void balance_after_double(TREE_NODE* n, TREE_NODE* c, TREE_NODE* g,
                          uint8_t side) {
  if (g->balance == heavy(other(side))) {
    n->balance = TREE_EVEN;
    c->balance = heavy(side);
  } else if (g->balance == heavy(side)) {
    c->balance = TREE_EVEN;
    n->balance = heavy(other(side));
  } else {
    n->balance = TREE_EVEN;
    c->balance = TREE_EVEN;
  }
  g->balance = TREE_EVEN;
}

// Walks from root towards key, recording every node left and the side
// taken. The node comparing equal to key, or null when the walk left the
// tree or (*too_deep set) would pass TREE_MAX_DEPTH steps.
TREE_NODE* descend(TREE_NODE* root, const void* key, TREE_CMP cmp,
                   PATH* path, bool* too_deep) {
  *too_deep = false;
  for (TREE_NODE* node = root; node != nullptr;) {
    const int16_t r = cmp(key, tree_payload(node));
    if (r == 0) return node;
    if (path->depth == TREE_MAX_DEPTH) {
      *too_deep = true;
      return nullptr;
    }
    const uint8_t side = r < 0 ? SIDE_LOW : SIDE_HIGH;
    path->entry[path->depth++] = {node, side};
    node = link(node, side);
  }
  return nullptr;
}

// Hangs the new node added below the end of the path and walks back up: a
// node that leaned the other way becomes even and the growth ends; an even
// node leans to the grown side and the walk goes on; a node leaning that
// way already is rotated, which ends it.
void grow_back_up(TREE_NODE** root, const PATH* path, TREE_NODE* added,
                  TREE_CMP cmp) {
  const void* key = tree_payload(added);
  TREE_NODE* subtree = added;
  for (int i = path->depth - 1; i >= 0; --i) {
    TREE_NODE* node = path->entry[i].node;
    const uint8_t side = path->entry[i].side;
    link(node, side) = subtree;
    if (node->balance == TREE_EVEN) {
      node->balance = heavy(side);
      subtree = node;
      continue;
    }
    if (node->balance == heavy(other(side))) {
      node->balance = TREE_EVEN;
      subtree = node;
    } else {
      TREE_NODE* child = link(node, side);
      const int16_t r = cmp(key, tree_payload(child));
      if (side == SIDE_LOW ? r < 0 : r > 0) {
        subtree = rotate_single(node, side);
        node->balance = TREE_EVEN;
        child->balance = TREE_EVEN;
      } else {
        TREE_NODE* grandchild = link(child, other(side));
        subtree = rotate_double(node, side);
        balance_after_double(node, child, grandchild, side);
      }
    }
    relink(root, path, i - 1, subtree);
    return;
  }
  *root = subtree;
}

// Puts the in-order predecessor of removed, which has both children, in
// its place with removed's links and balance; the path runs on down to the
// predecessor's old place. The predecessor's low subtree, which goes there,
// or null with nothing changed when the path would grow too long (*failed
// set).
TREE_NODE* swap_in_predecessor(TREE_NODE** root, PATH* path,
                               TREE_NODE* removed, bool* failed) {
  *failed = false;
  const int place = path->depth;
  path->entry[path->depth++] = {removed, SIDE_LOW};
  TREE_NODE* predecessor = removed->low;
  while (predecessor->high != nullptr) {
    if (path->depth == TREE_MAX_DEPTH + 1) {
      *failed = true;
      return nullptr;
    }
    path->entry[path->depth++] = {predecessor, SIDE_HIGH};
    predecessor = predecessor->high;
  }
  relink(root, path, place - 1, predecessor);
  TREE_NODE* rest = predecessor->low;
  predecessor->high = removed->high;
  predecessor->low = removed->low;
  predecessor->balance = removed->balance;
  path->entry[place].node = predecessor;
  return rest;
}

// Rotates up node's far side, now two levels higher than side, which
// shrank; the new subtree root. *kept tells whether the subtree kept its
// height, which ends the walk up.
TREE_NODE* lift_far_side(TREE_NODE* node, uint8_t side, bool* kept) {
  const uint8_t far = other(side);
  TREE_NODE* child = link(node, far);
  *kept = child->balance == TREE_EVEN;
  if (child->balance == TREE_EVEN) {
    TREE_NODE* lifted = rotate_single(node, far);
    child->balance = heavy(side);
    return lifted;
  }
  if (child->balance == heavy(far)) {
    TREE_NODE* lifted = rotate_single(node, far);
    node->balance = TREE_EVEN;
    child->balance = TREE_EVEN;
    return lifted;
  }
  TREE_NODE* grandchild = link(child, side);
  TREE_NODE* lifted = rotate_double(node, far);
  balance_after_double(node, child, grandchild, far);
  return lifted;
}

// Hangs subtree below the end of the path, in place of what was removed,
// and walks back up: a node that leaned to the shortened side becomes even
// and the walk goes on; an even node leans the other way and the walk
// ends; a node leaning the other way is rotated, which ends the walk when
// the subtree kept its height.
void shrink_back_up(TREE_NODE** root, const PATH* path, TREE_NODE* subtree) {
  for (int i = path->depth - 1; i >= 0; --i) {
    TREE_NODE* node = path->entry[i].node;
    const uint8_t side = path->entry[i].side;
    link(node, side) = subtree;
    bool ends = false;
    if (node->balance == heavy(side)) {
      node->balance = TREE_EVEN;
      subtree = node;
    } else if (node->balance == TREE_EVEN) {
      node->balance = heavy(other(side));
      subtree = node;
      ends = true;
    } else {
      subtree = lift_far_side(node, side, &ends);
    }
    if (ends) {
      relink(root, path, i - 1, subtree);
      return;
    }
  }
  *root = subtree;
}

void free_post_order(TREE_NODE* node) {
  if (node == nullptr) return;
  free_post_order(node->high);
  free_post_order(node->low);
  mem_free(node);
}

// Visits the nodes of a tree low subtree, high subtree, node; the visitor
// may relink or release the node it is given.
template <typename Visit>
void visit_post_order(TREE_NODE* node, Visit& visit) {
  if (node == nullptr) return;
  TREE_NODE* low = node->low;
  TREE_NODE* high = node->high;
  visit_post_order(low, visit);
  visit_post_order(high, visit);
  visit(node);
}

// Inserts node, releasing it when an equal node is already present.
void insert_or_release(TREE_NODE** root, TREE_NODE* node, TREE_CMP cmp) {
  if (tree_insert(root, node, cmp) != node) mem_free(node);
}

}  // namespace

TREE_NODE* tree_new_node(uint16_t payload_size) {
  const size_t bytes = TREE_PAYLOAD_OFFSET + payload_size;
  if (bytes > 0xFFFF) return nullptr;
  auto* node = static_cast<TREE_NODE*>(mem_alloc(static_cast<uint16_t>(bytes)));
  if (node == nullptr) return nullptr;
  node->high = nullptr;
  node->low = nullptr;
  node->balance = TREE_EVEN;
  return node;
}

TREE_NODE* tree_find(TREE_NODE* root, const void* key, TREE_CMP cmp) {
  TREE_NODE* q = root;
  while (q != nullptr) {
    const int16_t r = cmp(tree_payload(q), key);
    if (r == 0) return q;
    q = r < 0 ? q->high : q->low;
  }
  return nullptr;
}

TREE_NODE* tree_insert(TREE_NODE** root, TREE_NODE* node, TREE_CMP cmp) {
  node->balance = TREE_EVEN;
  node->high = nullptr;
  node->low = nullptr;
  PATH path;
  bool too_deep;
  TREE_NODE* found = descend(*root, tree_payload(node), cmp, &path, &too_deep);
  if (found != nullptr) return found;
  if (too_deep) return nullptr;  // deeper than any tree we build
  grow_back_up(root, &path, node, cmp);
  return node;
}

TREE_NODE* tree_insert_copy(TREE_NODE** root, const void* payload,
                            uint16_t size, TREE_CMP cmp) {
  TREE_NODE* node = tree_new_node(size);
  if (node == nullptr) return nullptr;
  std::memcpy(tree_payload(node), payload, size);
  TREE_NODE* placed = tree_insert(root, node, cmp);
  if (placed != node) mem_free(node);
  return placed;
}

TREE_NODE* tree_remove(TREE_NODE** root, const void* key, TREE_CMP cmp) {
  PATH path;
  bool failed;
  TREE_NODE* removed = descend(*root, key, cmp, &path, &failed);
  if (removed == nullptr) return nullptr;
  TREE_NODE* subtree;
  if (removed->high == nullptr) {
    subtree = removed->low;
  } else if (removed->low == nullptr) {
    subtree = removed->high;
  } else {
    subtree = swap_in_predecessor(root, &path, removed, &failed);
    if (failed) return nullptr;
  }
  shrink_back_up(root, &path, subtree);
  return removed;
}

void tree_free_all(TREE_NODE* root) { free_post_order(root); }

void tree_delete(TREE_NODE** root, const void* key, TREE_CMP cmp) {
  TREE_NODE* node = tree_remove(root, key, cmp);
  if (node != nullptr) mem_free(node);
}

TREE_NODE* tree_insert_pair(TREE_NODE** root, const void* key,
                            uint16_t key_size, const void* value,
                            uint16_t value_size, TREE_CMP cmp) {
  const uint32_t size = static_cast<uint32_t>(key_size) + value_size;
  if (size > 0xFFFF) return nullptr;
  TREE_NODE* node = tree_new_node(static_cast<uint16_t>(size));
  if (node == nullptr) return nullptr;
  auto* payload = static_cast<char*>(tree_payload(node));
  std::memcpy(payload, key, key_size);
  if (value != nullptr) std::memcpy(payload + key_size, value, value_size);
  TREE_NODE* placed = tree_insert(root, node, cmp);
  if (placed != node) mem_free(node);
  return placed;
}

TREE_NODE* tree_insert_string(TREE_NODE** root, const char* text,
                              TREE_CMP cmp) {
  const size_t size = std::strlen(text) + 1;
  if (size > 0xFFFF) return nullptr;
  return tree_insert_copy(root, text, static_cast<uint16_t>(size), cmp);
}

uint32_t tree_count(const TREE_NODE* root) {
  if (root == nullptr) return 0;
  return tree_count(root->high) + tree_count(root->low) + 1;
}

TREE_NODE* tree_search(TREE_NODE* root, TREE_TEST test, void* context) {
  if (root == nullptr) return nullptr;
  if (test(tree_payload(root), context) == 0) return root;
  TREE_NODE* found = tree_search(root->low, test, context);
  if (found != nullptr) return found;
  return tree_search(root->high, test, context);
}

void tree_merge(TREE_NODE** a, TREE_NODE* b, TREE_CMP cmp) {
  auto move = [a, cmp](TREE_NODE* node) { insert_or_release(a, node, cmp); };
  visit_post_order(b, move);
}

void tree_subtract(TREE_NODE** a, TREE_NODE* b, TREE_CMP cmp) {
  auto drop = [a, cmp](TREE_NODE* node) {
    tree_delete(a, tree_payload(node), cmp);
    mem_free(node);
  };
  visit_post_order(b, drop);
}

void tree_intersect(TREE_NODE** a, TREE_NODE* b, TREE_CMP cmp) {
  TREE_NODE* kept = nullptr;
  auto keep = [a, &kept, cmp](TREE_NODE* node) {
    if (*a != nullptr) {
      TREE_NODE* found = tree_remove(a, tree_payload(node), cmp);
      if (found != nullptr) insert_or_release(&kept, found, cmp);
    }
    mem_free(node);
  };
  visit_post_order(b, keep);
  tree_free_all(*a);
  *a = kept;
}

TREE_NODE* tree_resort(TREE_NODE** root, TREE_CMP cmp) {
  TREE_NODE* sorted = nullptr;
  auto place = [&sorted, cmp](TREE_NODE* node) {
    insert_or_release(&sorted, node, cmp);
  };
  visit_post_order(*root, place);
  *root = sorted;
  return sorted;
}

}  // namespace revaro
