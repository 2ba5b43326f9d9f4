#include "records/hf_tree.h"

namespace revaro {

namespace {

// One step of a descent: the node passed and the side the walk went on.
struct HF_PATH_ENTRY {
  uint32_t node;
  uint8_t side;
};

// The path of one insert or remove.
struct HF_PATH {
  HF_PATH_ENTRY entry[HF_PATH_MAX];
  int depth = 0;

  bool push(uint32_t node, uint8_t side) {
    if (depth == HF_PATH_MAX) return false;
    entry[depth++] = HF_PATH_ENTRY{node, side};
    return true;
  }
};

// Links t into the entry on top of the path (popping it), or makes it the
// root when the path is empty.
int16_t link_pending(const HF_FILE* file, HF_PATH* path, uint32_t t) {
  if (path->depth == 0) return hf_set_root(file, t);
  const HF_PATH_ENTRY e = path->entry[--path->depth];
  return hf_set_link(file, e.node, e.side, t);
}

// Balance codes after a double rotation that made c the subtree root with
// the given children.
int16_t double_codes(const HF_FILE* file, uint32_t c, uint32_t lesser,
                     uint32_t greater) {
  uint32_t m;
  if (hf_balance(file, c, &m) < 0) return -1;
  if (hf_set_balance(file, c, HF_LEVEL) < 0) return -1;
  if (hf_set_balance(file, lesser,
                     m == HF_GREATER_TALLER ? HF_LESSER_TALLER : HF_LEVEL) < 0)
    return -1;
  return hf_set_balance(file, greater,
                        m == HF_LESSER_TALLER ? HF_GREATER_TALLER : HF_LEVEL);
}

// Sets the codes of t and of its child c after a single rotation.
uint32_t single_codes(const HF_FILE* file, uint32_t t, uint32_t t_code,
                      uint32_t c, uint32_t c_code) {
  if (t == HF_FAILED) return HF_FAILED;
  if (hf_set_balance(file, t, t_code) < 0) return HF_FAILED;
  if (hf_set_balance(file, c, c_code) < 0) return HF_FAILED;
  return t;
}

uint8_t other(uint8_t side) {
  return side == HF_LESSER ? HF_GREATER : HF_LESSER;
}

// The single rotation lifting a's child on side up.
uint32_t rotate(const HF_FILE* file, uint32_t a, uint8_t side) {
  uint32_t b, t;
  if (hf_link(file, a, side, &b) < 0 || b == 0) return HF_FAILED;
  if (hf_link(file, b, other(side), &t) < 0) return HF_FAILED;
  if (hf_set_link(file, a, side, t) < 0) return HF_FAILED;
  if (hf_set_link(file, b, other(side), a) < 0) return HF_FAILED;
  return b;
}

// The double rotation lifting the grandchild on a's side, then the other
// side; sets the three codes.
uint32_t rotate_double(const HF_FILE* file, uint32_t a, uint8_t side) {
  const uint8_t back = other(side);
  uint32_t b, c, t;
  if (hf_link(file, a, side, &b) < 0 || b == 0) return HF_FAILED;
  if (hf_link(file, b, back, &c) < 0 || c == 0) return HF_FAILED;
  if (hf_link(file, c, back, &t) < 0) return HF_FAILED;
  if (hf_set_link(file, a, side, t) < 0) return HF_FAILED;
  if (hf_link(file, c, side, &t) < 0) return HF_FAILED;
  if (hf_set_link(file, b, back, t) < 0) return HF_FAILED;
  if (hf_set_link(file, c, back, a) < 0) return HF_FAILED;
  if (hf_set_link(file, c, side, b) < 0) return HF_FAILED;
  const uint32_t lesser = side == HF_GREATER ? a : b;
  const uint32_t greater = side == HF_GREATER ? b : a;
  if (double_codes(file, c, lesser, greater) < 0) return HF_FAILED;
  return c;
}

// Key of a node for the tree check: size above position.
uint64_t key_of(uint32_t size, uint32_t position) {
  return static_cast<uint64_t>(size) << 32 | position;
}

// State of one tree check.
struct HF_CHECK {
  const HF_FILE* file;
  uint64_t total;
};

// Height of the subtree at n, whose keys must lie strictly between lo and
// hi; -1 on any inconsistency. Depth bounds the recursion; distinct keys
// mean no node is visited twice.
int subtree_height(HF_CHECK* check, uint32_t n, uint64_t lo, uint64_t hi,
                   int depth) {
  if (n == 0) return 0;
  if (depth == HF_PATH_MAX) return -1;
  const HF_FILE* file = check->file;
  uint32_t size, bits, lesser_word, greater_word, footer;
  if (hf_node_size(file, n, &size, &bits) < 0) return -1;
  if ((bits & HF_IN_USE) != 0) return -1;
  const uint64_t key = key_of(size, n);
  if (key <= lo || key >= hi) return -1;
  if (hf_read_word(file, n + 4, &lesser_word) < 0) return -1;
  if (hf_read_word(file, n + 8, &greater_word) < 0) return -1;
  if (hf_read_word(file, n + size - HF_WORD, &footer) < 0) return -1;
  if (footer != n) return -1;
  const uint32_t lesser = lesser_word & HF_LINK_MASK;
  const uint32_t greater = greater_word & HF_LINK_MASK;
  if (!hf_link_valid(file, lesser) || !hf_link_valid(file, greater)) return -1;
  const int hl = subtree_height(check, lesser, lo, key, depth + 1);
  if (hl < 0) return -1;
  const int hr = subtree_height(check, greater, key, hi, depth + 1);
  if (hr < 0) return -1;
  if (hl > hr + 1 || hr > hl + 1) return -1;
  const uint32_t expected =
      hl > hr ? HF_LESSER_TALLER : (hr > hl ? HF_GREATER_TALLER : HF_LEVEL);
  const uint32_t code =
      ((lesser_word & HF_BALANCE_BIT) != 0 ? HF_GREATER_TALLER : 0) |
      ((greater_word & HF_BALANCE_BIT) != 0 ? HF_LESSER_TALLER : 0);
  if (code != expected) return -1;
  check->total += size;
  return (hl > hr ? hl : hr) + 1;
}

}  // namespace

int16_t hf_compare(const HF_FILE* file, uint32_t size, uint32_t position,
                   uint32_t n, int* order) {
  uint32_t s;
  if (hf_node_size(file, n, &s, nullptr) < 0) return -1;
  if (size != s) {
    *order = size < s ? -1 : 1;
  } else {
    *order = position < n ? -1 : (position > n ? 1 : 0);
  }
  return 0;
}

uint32_t hf_tree_insert_key(const HF_FILE* file, uint32_t size, uint32_t q) {
  HF_PATH path;
  uint32_t t;
  if (hf_root(file, &t) < 0) return HF_FAILED;
  while (t != 0) {
    int order;
    if (hf_compare(file, size, q, t, &order) < 0) return HF_FAILED;
    if (order == 0) return t;
    const uint8_t side = order > 0 ? HF_GREATER : HF_LESSER;
    if (!path.push(t, side)) return HF_FAILED;
    if (hf_link(file, t, side, &t) < 0) return HF_FAILED;
  }
  if (hf_clear_node(file, q) < 0) return HF_FAILED;
  t = q;
  bool pending = true;
  while (path.depth > 0) {
    const HF_PATH_ENTRY e = path.entry[--path.depth];
    const uint32_t p = e.node;
    if (pending) {
      if (hf_set_link(file, p, e.side, t) < 0) return HF_FAILED;
      pending = false;
    }
    uint32_t code;
    if (hf_balance(file, p, &code) < 0) return HF_FAILED;
    // The code of a node whose subtree on the grown side was already
    // taller, and the code that side's growth gives a level node.
    const uint32_t taller =
        e.side == HF_GREATER ? HF_GREATER_TALLER : HF_LESSER_TALLER;
    const uint32_t shorter =
        e.side == HF_GREATER ? HF_LESSER_TALLER : HF_GREATER_TALLER;
    if (code == shorter) {
      if (hf_set_balance(file, p, HF_LEVEL) < 0) return HF_FAILED;
      t = p;
      break;
    }
    if (code == HF_LEVEL) {
      if (hf_set_balance(file, p, taller) < 0) return HF_FAILED;
      t = p;
      continue;
    }
    pending = true;
    uint32_t child;
    int order;
    if (hf_link(file, p, e.side, &child) < 0) return HF_FAILED;
    if (hf_compare(file, size, q, child, &order) < 0) return HF_FAILED;
    const bool outer = e.side == HF_GREATER ? order > 0 : order < 0;
    if (outer) {
      t = single_codes(file, rotate(file, p, e.side), HF_LEVEL, p, HF_LEVEL);
    } else {
      t = rotate_double(file, p, e.side);
    }
    if (t == HF_FAILED) return HF_FAILED;
    break;
  }
  if (pending && link_pending(file, &path, t) < 0) return HF_FAILED;
  return q;
}

uint32_t hf_tree_insert(const HF_FILE* file, uint32_t q) {
  uint32_t size;
  if (hf_node_size(file, q, &size, nullptr) < 0) return HF_FAILED;
  return hf_tree_insert_key(file, size, q);
}

uint32_t hf_tree_remove_key(const HF_FILE* file, uint32_t size, uint32_t q) {
  HF_PATH path;
  uint32_t t;
  if (hf_root(file, &t) < 0) return HF_FAILED;
  while (t != 0) {
    int order;
    if (hf_compare(file, size, q, t, &order) < 0) return HF_FAILED;
    if (order == 0) break;
    const uint8_t side = order > 0 ? HF_GREATER : HF_LESSER;
    if (!path.push(t, side)) return HF_FAILED;
    if (hf_link(file, t, side, &t) < 0) return HF_FAILED;
  }
  if (t == 0) return 0;

  const uint32_t d = t;
  uint32_t g, l;
  if (hf_link(file, d, HF_GREATER, &g) < 0) return HF_FAILED;
  if (hf_link(file, d, HF_LESSER, &l) < 0) return HF_FAILED;
  if (g == 0) {
    t = l;
  } else if (l == 0) {
    t = g;
  } else {
    // Two children: the in-order predecessor r takes d's place.
    const int i = path.depth;
    if (!path.push(d, HF_LESSER)) return HF_FAILED;
    uint32_t r = l;
    for (;;) {
      uint32_t next;
      if (hf_link(file, r, HF_GREATER, &next) < 0) return HF_FAILED;
      if (next == 0) break;
      if (!path.push(r, HF_GREATER)) return HF_FAILED;
      r = next;
    }
    const uint32_t parent = i == 0 ? 0 : path.entry[i - 1].node;
    const uint8_t parent_side = i == 0 ? HF_LESSER : path.entry[i - 1].side;
    if (hf_set_parent_link(file, parent, parent_side, r) < 0) return HF_FAILED;
    uint32_t rl;
    if (hf_link(file, r, HF_LESSER, &rl) < 0) return HF_FAILED;
    // When r is l this points r's lesser link at r for a moment; the first
    // entry popped below is then (r, lesser) and overwrites it with rl.
    if (hf_set_link(file, r, HF_GREATER, g) < 0) return HF_FAILED;
    if (hf_set_link(file, r, HF_LESSER, l) < 0) return HF_FAILED;
    path.entry[i] = HF_PATH_ENTRY{r, HF_LESSER};
    uint32_t code;
    if (hf_balance(file, d, &code) < 0) return HF_FAILED;
    if (hf_set_balance(file, r, code) < 0) return HF_FAILED;
    t = rl;
  }

  bool pending = true;
  while (path.depth > 0) {
    const HF_PATH_ENTRY e = path.entry[--path.depth];
    const uint32_t p = e.node;
    if (pending) {
      if (hf_set_link(file, p, e.side, t) < 0) return HF_FAILED;
      pending = false;
    }
    uint32_t code;
    if (hf_balance(file, p, &code) < 0) return HF_FAILED;
    // The side that became shorter, the side opposite to it and their
    // codes: "shrunk" says the shortened side was the taller one.
    const uint8_t far = other(e.side);
    const uint32_t shrunk =
        e.side == HF_LESSER ? HF_LESSER_TALLER : HF_GREATER_TALLER;
    const uint32_t far_taller =
        e.side == HF_LESSER ? HF_GREATER_TALLER : HF_LESSER_TALLER;
    if (code == shrunk) {
      if (hf_set_balance(file, p, HF_LEVEL) < 0) return HF_FAILED;
      t = p;
      continue;
    }
    if (code == HF_LEVEL) {
      if (hf_set_balance(file, p, far_taller) < 0) return HF_FAILED;
      t = p;
      break;
    }
    // The far side is two levels taller now: rotate it up.
    pending = true;
    uint32_t c, cc;
    if (hf_link(file, p, far, &c) < 0) return HF_FAILED;
    if (hf_balance(file, c, &cc) < 0) return HF_FAILED;
    if (cc == HF_LEVEL) {
      t = single_codes(file, rotate(file, p, far), shrunk, p, far_taller);
      if (t == HF_FAILED) return HF_FAILED;
      break;
    }
    if (cc == far_taller) {
      t = single_codes(file, rotate(file, p, far), HF_LEVEL, p, HF_LEVEL);
    } else {
      t = rotate_double(file, p, far);
    }
    if (t == HF_FAILED) return HF_FAILED;
  }
  if (pending && link_pending(file, &path, t) < 0) return HF_FAILED;
  return d;
}

uint32_t hf_tree_remove(const HF_FILE* file, uint32_t q) {
  uint32_t size;
  if (hf_node_size(file, q, &size, nullptr) < 0) return HF_FAILED;
  return hf_tree_remove_key(file, size, q);
}

int16_t hf_tree_check(const HF_FILE* file) {
  uint32_t root, free_total;
  if (hf_read_word(file, HF_ROOT_WORD, &root) < 0) return -1;
  if (!hf_link_valid(file, root)) return -1;
  HF_CHECK check{file, 0};
  if (subtree_height(&check, root, 0, UINT64_MAX, 0) < 0) return -1;
  if (hf_read_word(file, HF_FREE_TOTAL_WORD, &free_total) < 0) return -1;
  return check.total == free_total ? 0 : -1;
}

}  // namespace revaro
