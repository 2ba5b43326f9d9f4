#include "records/hf_tree.h"

namespace revaro {

namespace {

// One step of a descent: the node passed and the side the walk went on.
struct HF_PATH_ENTRY {
  HF_POS node;
  uint8_t side;
};

// The path of one insert or remove.
struct HF_PATH {
  HF_PATH_ENTRY entry[HF_PATH_LIMIT];
  int depth = 0;
  int limit;  // the store's deepest sound path

  explicit HF_PATH(const HF_FILE* file) : limit(hf_geometry(file).path_max) {}

  bool push(HF_POS node, uint8_t side) {
    if (depth == limit) return false;
    entry[depth++] = HF_PATH_ENTRY{node, side};
    return true;
  }
};

// Links t into the entry on top of the path (popping it), or makes it the
// root when the path is empty.
int16_t link_pending(const HF_FILE* file, HF_PATH* path, HF_POS t) {
  if (path->depth == 0) return hf_set_root(file, t);
  const HF_PATH_ENTRY e = path->entry[--path->depth];
  return hf_set_link(file, e.node, e.side, t);
}

// Balance codes after a double rotation that made c the subtree root with
// the given children.
int16_t double_codes(const HF_FILE* file, HF_POS c, HF_POS lesser,
                     HF_POS greater) {
  HF_POS m;
  if (hf_balance(file, c, &m) < 0) return -1;
  if (hf_set_balance(file, c, HF_LEVEL) < 0) return -1;
  if (hf_set_balance(file, lesser,
                     m == HF_GREATER_TALLER ? HF_LESSER_TALLER : HF_LEVEL) < 0)
    return -1;
  return hf_set_balance(file, greater,
                        m == HF_LESSER_TALLER ? HF_GREATER_TALLER : HF_LEVEL);
}

// Sets the codes of t and of its child c after a single rotation.
HF_POS single_codes(const HF_FILE* file, HF_POS t, HF_POS t_code, HF_POS c,
                    HF_POS c_code) {
  if (t == HF_FAILED) return HF_FAILED;
  if (hf_set_balance(file, t, t_code) < 0) return HF_FAILED;
  if (hf_set_balance(file, c, c_code) < 0) return HF_FAILED;
  return t;
}

uint8_t other(uint8_t side) {
  return side == HF_LESSER ? HF_GREATER : HF_LESSER;
}

// The single rotation lifting a's child on side up.
HF_POS rotate(const HF_FILE* file, HF_POS a, uint8_t side) {
  HF_POS b, t;
  if (hf_link(file, a, side, &b) < 0 || b == 0) return HF_FAILED;
  if (hf_link(file, b, other(side), &t) < 0) return HF_FAILED;
  if (hf_set_link(file, a, side, t) < 0) return HF_FAILED;
  if (hf_set_link(file, b, other(side), a) < 0) return HF_FAILED;
  return b;
}

// The double rotation lifting the grandchild on a's side, then the other
// side; sets the three codes.
HF_POS rotate_double(const HF_FILE* file, HF_POS a, uint8_t side) {
  const uint8_t back = other(side);
  HF_POS b, c, t;
  if (hf_link(file, a, side, &b) < 0 || b == 0) return HF_FAILED;
  if (hf_link(file, b, back, &c) < 0 || c == 0) return HF_FAILED;
  if (hf_link(file, c, back, &t) < 0) return HF_FAILED;
  if (hf_set_link(file, a, side, t) < 0) return HF_FAILED;
  if (hf_link(file, c, side, &t) < 0) return HF_FAILED;
  if (hf_set_link(file, b, back, t) < 0) return HF_FAILED;
  if (hf_set_link(file, c, back, a) < 0) return HF_FAILED;
  if (hf_set_link(file, c, side, b) < 0) return HF_FAILED;
  const HF_POS lesser = side == HF_GREATER ? a : b;
  const HF_POS greater = side == HF_GREATER ? b : a;
  if (double_codes(file, c, lesser, greater) < 0) return HF_FAILED;
  return c;
}

// Walks from the root towards the key (size, position), pushing every node
// passed and the side taken. *found is the node holding the key, or 0 when
// the walk left the tree. 0, or -1.
int16_t descend(const HF_FILE* file, HF_POS size, HF_POS position,
                HF_PATH* path, HF_POS* found) {
  HF_POS node;
  if (hf_root(file, &node) < 0) return -1;
  while (node != 0) {
    int order;
    if (hf_compare(file, size, position, node, &order) < 0) return -1;
    if (order == 0) break;
    const uint8_t side = order > 0 ? HF_GREATER : HF_LESSER;
    if (!path->push(node, side)) return -1;
    if (hf_link(file, node, side, &node) < 0) return -1;
  }
  *found = node;
  return 0;
}

// One step of a walk back up: pops the entry on top of the path into *e,
// first hanging subtree there when *pending (which it then clears), and
// reads the entry node's balance code. 0, or -1.
int16_t step_up(const HF_FILE* file, HF_PATH* path, HF_POS subtree,
                bool* pending, HF_PATH_ENTRY* e, HF_POS* code) {
  *e = path->entry[--path->depth];
  if (*pending) {
    if (hf_set_link(file, e->node, e->side, subtree) < 0) return -1;
    *pending = false;
  }
  return hf_balance(file, e->node, code);
}

// Rotates up node's side that the insert of key (size, q) made two levels
// taller than the other; the new subtree root, or HF_FAILED.
HF_POS rotate_grown_side(const HF_FILE* file, HF_POS node, uint8_t side,
                         HF_POS size, HF_POS q) {
  HF_POS child;
  int order;
  if (hf_link(file, node, side, &child) < 0) return HF_FAILED;
  if (hf_compare(file, size, q, child, &order) < 0) return HF_FAILED;
  const bool outer = side == HF_GREATER ? order > 0 : order < 0;
  if (outer) {
    return single_codes(file, rotate(file, node, side), HF_LEVEL, node,
                        HF_LEVEL);
  }
  return rotate_double(file, node, side);
}

// Hangs the new node q (key (size, q)) below the entry on top of the path
// and walks back up: a node whose other side was taller becomes level and
// the growth ends there; a level node leans to the grown side and the walk
// goes on; a node already leaning that way is rotated, which ends it.
// 0, or -1.
int16_t grow_back_up(const HF_FILE* file, HF_PATH* path, HF_POS size,
                     HF_POS q) {
  HF_POS subtree = q;
  bool pending = true;
  while (path->depth > 0) {
    HF_PATH_ENTRY e;
    HF_POS code;
    if (step_up(file, path, subtree, &pending, &e, &code) < 0) return -1;
    const HF_POS node = e.node;
    // The code of a node whose subtree on the grown side was already
    // taller, and the code that side's growth gives a level node.
    const HF_POS taller =
        e.side == HF_GREATER ? HF_GREATER_TALLER : HF_LESSER_TALLER;
    const HF_POS shorter =
        e.side == HF_GREATER ? HF_LESSER_TALLER : HF_GREATER_TALLER;
    if (code == shorter) {
      if (hf_set_balance(file, node, HF_LEVEL) < 0) return -1;
      break;
    }
    if (code == HF_LEVEL) {
      if (hf_set_balance(file, node, taller) < 0) return -1;
      subtree = node;
      continue;
    }
    pending = true;
    subtree = rotate_grown_side(file, node, e.side, size, q);
    if (subtree == HF_FAILED) return -1;
    break;
  }
  if (pending && link_pending(file, path, subtree) < 0) return -1;
  return 0;
}

// Puts the in-order predecessor of removed, a node with both children
// lesser and greater, in its place with removed's links and code. The path
// then runs on down to the predecessor's old place, and *subtree is the
// predecessor's lesser subtree, which goes there. 0, or -1.
int16_t swap_in_predecessor(const HF_FILE* file, HF_PATH* path, HF_POS removed,
                            HF_POS lesser, HF_POS greater, HF_POS* subtree) {
  const int place = path->depth;
  if (!path->push(removed, HF_LESSER)) return -1;
  HF_POS predecessor = lesser;
  for (;;) {
    HF_POS next;
    if (hf_link(file, predecessor, HF_GREATER, &next) < 0) return -1;
    if (next == 0) break;
    if (!path->push(predecessor, HF_GREATER)) return -1;
    predecessor = next;
  }
  const HF_POS parent = place == 0 ? 0 : path->entry[place - 1].node;
  const uint8_t parent_side =
      place == 0 ? HF_LESSER : path->entry[place - 1].side;
  if (hf_set_parent_link(file, parent, parent_side, predecessor) < 0) {
    return -1;
  }
  HF_POS predecessor_lesser;
  if (hf_link(file, predecessor, HF_LESSER, &predecessor_lesser) < 0) {
    return -1;
  }
  // When the predecessor is lesser itself this points its lesser link at
  // itself for a moment; the first entry popped on the way back up is then
  // (predecessor, lesser) and overwrites it with predecessor_lesser.
  if (hf_set_link(file, predecessor, HF_GREATER, greater) < 0) return -1;
  if (hf_set_link(file, predecessor, HF_LESSER, lesser) < 0) return -1;
  path->entry[place] = HF_PATH_ENTRY{predecessor, HF_LESSER};
  HF_POS code;
  if (hf_balance(file, removed, &code) < 0) return -1;
  if (hf_set_balance(file, predecessor, code) < 0) return -1;
  *subtree = predecessor_lesser;
  return 0;
}

// Rotates up node's far side, now two levels taller than the side that
// shrank (whose code is shrunk; far_taller is the far side's). The new
// subtree root, or HF_FAILED; *kept tells whether the subtree kept its
// height, which ends the walk up.
HF_POS rotate_far_side(const HF_FILE* file, HF_POS node, uint8_t far,
                       HF_POS shrunk, HF_POS far_taller, bool* kept) {
  HF_POS far_child, far_code;
  if (hf_link(file, node, far, &far_child) < 0) return HF_FAILED;
  if (hf_balance(file, far_child, &far_code) < 0) return HF_FAILED;
  *kept = far_code == HF_LEVEL;
  if (far_code == HF_LEVEL) {
    return single_codes(file, rotate(file, node, far), shrunk, node,
                        far_taller);
  }
  if (far_code == far_taller) {
    return single_codes(file, rotate(file, node, far), HF_LEVEL, node,
                        HF_LEVEL);
  }
  return rotate_double(file, node, far);
}

// Hangs subtree below the entry on top of the path, in place of what was
// removed, and walks back up: a node that leaned to the shortened side
// becomes level and the walk goes on; a level node leans the other way and
// the walk ends; a node leaning the other way is rotated, which ends the
// walk when the subtree kept its height. 0, or -1.
int16_t shrink_back_up(const HF_FILE* file, HF_PATH* path, HF_POS subtree) {
  bool pending = true;
  while (path->depth > 0) {
    HF_PATH_ENTRY e;
    HF_POS code;
    if (step_up(file, path, subtree, &pending, &e, &code) < 0) return -1;
    const HF_POS node = e.node;
    // The side that became shorter, the side opposite to it and their
    // codes: "shrunk" says the shortened side was the taller one.
    const uint8_t far = other(e.side);
    const HF_POS shrunk =
        e.side == HF_LESSER ? HF_LESSER_TALLER : HF_GREATER_TALLER;
    const HF_POS far_taller =
        e.side == HF_LESSER ? HF_GREATER_TALLER : HF_LESSER_TALLER;
    if (code == shrunk) {
      if (hf_set_balance(file, node, HF_LEVEL) < 0) return -1;
      subtree = node;
      continue;
    }
    if (code == HF_LEVEL) {
      if (hf_set_balance(file, node, far_taller) < 0) return -1;
      break;
    }
    pending = true;
    bool kept;
    subtree = rotate_far_side(file, node, far, shrunk, far_taller, &kept);
    if (subtree == HF_FAILED) return -1;
    if (kept) break;
  }
  if (pending && link_pending(file, path, subtree) < 0) return -1;
  return 0;
}

// Key of a node for the tree check: size above position.
struct HF_KEY {
  HF_POS size;
  HF_POS position;
};

bool key_below(const HF_KEY& a, const HF_KEY& b) {
  return a.size != b.size ? a.size < b.size : a.position < b.position;
}

// State of one tree check.
struct HF_CHECK {
  const HF_FILE* file;
  uint64_t total;
};

// Height of the subtree at n, whose keys must lie strictly between lo and
// hi; -1 on any inconsistency. Depth bounds the recursion; distinct keys
// mean no node is visited twice.
int subtree_height(HF_CHECK* check, HF_POS n, HF_KEY lo, HF_KEY hi, int depth) {
  if (n == 0) return 0;
  const HF_FILE* file = check->file;
  if (depth == hf_geometry(file).path_max) return -1;
  HF_POS size, bits, lesser_word, greater_word, footer;
  if (hf_node_size(file, n, &size, &bits) < 0) return -1;
  if ((bits & HF_IN_USE) != 0) return -1;
  const HF_KEY key = {size, n};
  if (!key_below(lo, key) || !key_below(key, hi)) return -1;
  const HF_POS word = hf_geometry(file).word;
  if (hf_read_word(file, n + word, &lesser_word) < 0) return -1;
  if (hf_read_word(file, n + 2 * word, &greater_word) < 0) return -1;
  if (hf_read_word(file, n + size - hf_geometry(file).word, &footer) < 0)
    return -1;
  if (footer != n) return -1;
  const HF_POS lesser = lesser_word & hf_geometry(file).link_mask;
  const HF_POS greater = greater_word & hf_geometry(file).link_mask;
  if (!hf_link_valid(file, lesser) || !hf_link_valid(file, greater)) return -1;
  const int hl = subtree_height(check, lesser, lo, key, depth + 1);
  if (hl < 0) return -1;
  const int hr = subtree_height(check, greater, key, hi, depth + 1);
  if (hr < 0) return -1;
  if (hl > hr + 1 || hr > hl + 1) return -1;
  const HF_POS expected =
      hl > hr ? HF_LESSER_TALLER : (hr > hl ? HF_GREATER_TALLER : HF_LEVEL);
  const HF_POS code =
      ((lesser_word & hf_geometry(file).balance_bit) != 0 ? HF_GREATER_TALLER
                                                          : 0) |
      ((greater_word & hf_geometry(file).balance_bit) != 0 ? HF_LESSER_TALLER
                                                           : 0);
  if (code != expected) return -1;
  check->total += size;
  return (hl > hr ? hl : hr) + 1;
}

}  // namespace

int16_t hf_compare(const HF_FILE* file, HF_POS size, HF_POS position, HF_POS n,
                   int* order) {
  HF_POS s;
  if (hf_node_size(file, n, &s, nullptr) < 0) return -1;
  if (size != s) {
    *order = size < s ? -1 : 1;
  } else {
    *order = position < n ? -1 : (position > n ? 1 : 0);
  }
  return 0;
}

HF_POS hf_tree_insert_key(const HF_FILE* file, HF_POS size, HF_POS q) {
  HF_PATH path(file);
  HF_POS found;
  if (descend(file, size, q, &path, &found) < 0) return HF_FAILED;
  if (found != 0) return found;
  if (hf_clear_node(file, q) < 0) return HF_FAILED;
  if (grow_back_up(file, &path, size, q) < 0) return HF_FAILED;
  return q;
}

HF_POS hf_tree_insert(const HF_FILE* file, HF_POS q) {
  HF_POS size;
  if (hf_node_size(file, q, &size, nullptr) < 0) return HF_FAILED;
  return hf_tree_insert_key(file, size, q);
}

HF_POS hf_tree_remove_key(const HF_FILE* file, HF_POS size, HF_POS q) {
  HF_PATH path(file);
  HF_POS removed;
  if (descend(file, size, q, &path, &removed) < 0) return HF_FAILED;
  if (removed == 0) return 0;
  HF_POS lesser, greater, subtree;
  if (hf_link(file, removed, HF_GREATER, &greater) < 0) return HF_FAILED;
  if (hf_link(file, removed, HF_LESSER, &lesser) < 0) return HF_FAILED;
  if (greater == 0) {
    subtree = lesser;
  } else if (lesser == 0) {
    subtree = greater;
  } else if (swap_in_predecessor(file, &path, removed, lesser, greater,
                                 &subtree) < 0) {
    return HF_FAILED;
  }
  if (shrink_back_up(file, &path, subtree) < 0) return HF_FAILED;
  return removed;
}

HF_POS hf_tree_remove(const HF_FILE* file, HF_POS q) {
  HF_POS size;
  if (hf_node_size(file, q, &size, nullptr) < 0) return HF_FAILED;
  return hf_tree_remove_key(file, size, q);
}

int16_t hf_tree_check(const HF_FILE* file) {
  HF_POS root, free_total;
  if (hf_read_word(file, hf_geometry(file).root_word, &root) < 0) return -1;
  if (!hf_link_valid(file, root)) return -1;
  HF_CHECK check{file, 0};
  if (subtree_height(&check, root, HF_KEY{0, 0}, HF_KEY{~HF_POS{0}, ~HF_POS{0}},
                     0) < 0)
    return -1;
  if (hf_read_word(file, hf_geometry(file).free_total_word, &free_total) < 0)
    return -1;
  return check.total == free_total ? 0 : -1;
}

}  // namespace revaro
