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

uint8_t other(uint8_t side) { return side == SIDE_LOW ? SIDE_HIGH : SIDE_LOW; }

// The link of node on side.
TREE_NODE*& link(TREE_NODE* node, uint8_t side) {
  return side == SIDE_LOW ? node->low : node->high;
}

// The balance byte saying that the subtree on side is the higher one.
char heavy(uint8_t side) { return side == SIDE_LOW ? TREE_LOW : TREE_HIGH; }

// Stores subtree where the entry at index (or, below 0, the root) points.
void relink(TREE_NODE** root, PATH_ENTRY* path, int index, TREE_NODE* t) {
  if (index < 0) {
    *root = t;
  } else {
    link(path[index].node, path[index].side) = t;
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

TREE_NODE* tree_insert(TREE_NODE** root, TREE_NODE* x, TREE_CMP cmp) {
  x->balance = TREE_EVEN;
  x->high = nullptr;
  x->low = nullptr;
  PATH_ENTRY path[TREE_MAX_DEPTH];
  int k = 0;
  const void* key = tree_payload(x);
  for (TREE_NODE* q = *root; q != nullptr;) {
    const int16_t r = cmp(key, tree_payload(q));
    if (r == 0) return q;
    if (k == TREE_MAX_DEPTH) return nullptr;  // deeper than any tree we build
    if (r < 0) {
      path[k++] = {q, SIDE_LOW};
      q = q->low;
    } else {
      path[k++] = {q, SIDE_HIGH};
      q = q->high;
    }
  }
  TREE_NODE* t = x;
  for (int i = k - 1; i >= 0; --i) {
    TREE_NODE* p = path[i].node;
    const uint8_t side = path[i].side;
    link(p, side) = t;
    if (p->balance == TREE_EVEN) {
      p->balance = heavy(side);
      t = p;
      continue;
    }
    if (p->balance == heavy(other(side))) {
      p->balance = TREE_EVEN;
      t = p;
    } else {
      TREE_NODE* c = link(p, side);
      const int16_t r = cmp(key, tree_payload(c));
      if (side == SIDE_LOW ? r < 0 : r > 0) {
        t = rotate_single(p, side);
        p->balance = TREE_EVEN;
        c->balance = TREE_EVEN;
      } else {
        TREE_NODE* g = link(c, other(side));
        t = rotate_double(p, side);
        balance_after_double(p, c, g, side);
      }
    }
    relink(root, path, i - 1, t);
    return x;
  }
  *root = t;
  return x;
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
  PATH_ENTRY path[TREE_MAX_DEPTH + 1];
  int k = 0;
  TREE_NODE* d = *root;
  while (d != nullptr) {
    const int16_t r = cmp(key, tree_payload(d));
    if (r == 0) break;
    if (k == TREE_MAX_DEPTH) return nullptr;
    if (r < 0) {
      path[k++] = {d, SIDE_LOW};
      d = d->low;
    } else {
      path[k++] = {d, SIDE_HIGH};
      d = d->high;
    }
  }
  if (d == nullptr) return nullptr;

  TREE_NODE* r;
  if (d->high == nullptr) {
    r = d->low;
  } else if (d->low == nullptr) {
    r = d->high;
  } else {
    // Put the in-order predecessor s in d's place.
    const int at = k;
    path[k++] = {d, SIDE_LOW};
    TREE_NODE* s = d->low;
    while (s->high != nullptr) {
      if (k == TREE_MAX_DEPTH + 1) return nullptr;
      path[k++] = {s, SIDE_HIGH};
      s = s->high;
    }
    relink(root, path, at - 1, s);
    r = s->low;
    s->high = d->high;
    s->low = d->low;
    s->balance = d->balance;
    path[at].node = s;
  }

  TREE_NODE* t = r;
  for (int i = k - 1; i >= 0; --i) {
    TREE_NODE* p = path[i].node;
    const uint8_t side = path[i].side;
    const uint8_t far = other(side);
    link(p, side) = t;
    bool ends = false;
    if (p->balance == heavy(side)) {
      p->balance = TREE_EVEN;
      t = p;
    } else if (p->balance == TREE_EVEN) {
      p->balance = heavy(far);
      t = p;
      ends = true;
    } else {
      TREE_NODE* c = link(p, far);
      if (c->balance == TREE_EVEN) {
        t = rotate_single(p, far);
        c->balance = heavy(side);
        ends = true;
      } else if (c->balance == heavy(far)) {
        t = rotate_single(p, far);
        p->balance = TREE_EVEN;
        c->balance = TREE_EVEN;
      } else {
        TREE_NODE* g = link(c, side);
        t = rotate_double(p, far);
        balance_after_double(p, c, g, far);
      }
    }
    if (ends) {
      relink(root, path, i - 1, t);
      return d;
    }
  }
  *root = t;
  return d;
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
