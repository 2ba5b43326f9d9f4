// Finding the buffer of a block: the most-recent shortcut, the tree, fresh
// buffers in order, and the victim search over the recency ring.
#include "cache/lru_lookup.h"

#include "cache/lru_sites.h"

namespace revaro {

namespace {

// Newer entries looked at past the oldest for a clean victim, at most.
constexpr uint16_t VICTIM_SEARCH_LIMIT = 500;
constexpr uint16_t VICTIM_SEARCH_DIVISOR = 4;

// Takes e out of the ring; the ring is empty afterwards when e was alone.
void ring_unlink(LRU_FILE* file, BLOCK_ENTRY* e) {
  if (file->newest == e) file->newest = e->older == e ? nullptr : e->older;
  e->newer->older = e->older;
  e->older->newer = e->newer;
}

// Puts an unlinked e at the new end of the ring.
void ring_make_newest(LRU_FILE* file, BLOCK_ENTRY* e) {
  BLOCK_ENTRY* newest = file->newest;
  if (newest == nullptr) {
    e->older = e;
    e->newer = e;
  } else {
    BLOCK_ENTRY* oldest = newest->newer;
    oldest->older = e;
    e->newer = oldest;
    newest->newer = e;
    e->older = newest;
  }
  file->newest = e;
}

// Puts an unlinked e at the old end of the ring.
void ring_make_oldest(LRU_FILE* file, BLOCK_ENTRY* e) {
  BLOCK_ENTRY* newest = file->newest;
  if (newest == nullptr) {
    ring_make_newest(file, e);
    return;
  }
  BLOCK_ENTRY* oldest = newest->newer;
  e->older = newest;
  e->newer = oldest;
  oldest->older = e;
  newest->newer = e;
}

// The entry whose buffer is given to a missed block when every buffer is
// assigned: the oldest, else the first clean one of the next few newer,
// else the oldest after writing it back. Null when that write-back failed.
BLOCK_ENTRY* choose_victim(LRU_FILE* file) {
  BLOCK_ENTRY* oldest = file->newest->newer;
  BLOCK_ENTRY* v = oldest;
  uint16_t limit = file->buffer_count / VICTIM_SEARCH_DIVISOR;
  if (limit > VICTIM_SEARCH_LIMIT) limit = VICTIM_SEARCH_LIMIT;
  while (limit > 0 && entry_dirty(v)) {
    --limit;
    v = v->newer;
  }
  if (entry_dirty(v)) {
    v = oldest;
    if (lru_write_back(file, v) != 0) return nullptr;
  }
  return v;
}

// Whether block n lies past the highest block of the index, so that no
// search can find it: the usual case of a forward run over a file.
bool past_highest(TREE_NODE* node, int64_t n) {
  if (node == nullptr) return true;
  while (node->high != nullptr) node = node->high;
  return node_entry(node)->block < n;
}

}  // namespace

int16_t block_entry_cmp(const void* a, const void* b) {
  const int64_t x = static_cast<const BLOCK_ENTRY*>(a)->block;
  const int64_t y = static_cast<const BLOCK_ENTRY*>(b)->block;
  return static_cast<int16_t>((x > y) - (x < y));
}

BLOCK_ENTRY* lru_lookup(LRU_FILE* file, int64_t n, int16_t* hit) {
  BLOCK_ENTRY* newest = file->newest;
  if (newest != nullptr && newest->block == n) {
    *hit = 1;
    return newest;
  }
  BLOCK_ENTRY key = {};
  key.block = n;
  TREE_NODE* found = past_highest(file->root, n)
                         ? nullptr
                         : tree_find(file->root, &key, block_entry_cmp);
  if (found != nullptr) {
    *hit = 1;
    BLOCK_ENTRY* e = node_entry(found);
    ring_unlink(file, e);
    ring_make_newest(file, e);
    return e;
  }
  *hit = 0;
  BLOCK_ENTRY* e;
  if (file->buffers_in_use < file->buffer_count) {
    TREE_NODE* node = tree_insert_copy(&file->root, &key, sizeof(BLOCK_ENTRY),
                                       block_entry_cmp);
    if (node == nullptr) {
      return static_cast<BLOCK_ENTRY*>(
          lru_report_null(LRU_NO_BLOCK_ENTRY));
    }
    e = node_entry(node);
    e->word = static_cast<uint16_t>(file->buffers_in_use << 1);
    ++file->buffers_in_use;
  } else {
    e = choose_victim(file);
    if (e == nullptr) return nullptr;
    ring_unlink(file, e);
    tree_remove(&file->root, e, block_entry_cmp);
    e->block = n;
    tree_insert(&file->root, entry_node(e), block_entry_cmp);
  }
  entry_clear_dirty(e);
  e->unread = false;
  ring_make_newest(file, e);
  return e;
}

void lru_discard(LRU_FILE* file, BLOCK_ENTRY* e) {
  tree_remove(&file->root, e, block_entry_cmp);
  // Real blocks are never negative and buffer numbers are distinct, so the
  // key stays unique and no lookup can reach it.
  e->block = -1 - static_cast<int64_t>(entry_buffer(e));
  entry_clear_dirty(e);
  tree_insert(&file->root, entry_node(e), block_entry_cmp);
  ring_unlink(file, e);
  ring_make_oldest(file, e);
}

}  // namespace revaro
