#include "platform/window.h"

namespace revaro {

namespace {

struct WINDOW {
  uint16_t id;  // 0: the entry is free
  REVARO_WINDOW_PROC proc;
  void* context;
};

WINDOW g_windows[WINDOW_LIMIT];
// The last number given out; numbers run on from it so that a destroyed
// window's number is not reused at once.
uint16_t g_last_id = 0;

WINDOW* find(uint16_t id) {
  for (WINDOW& w : g_windows) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

// The next number after g_last_id that is neither 0 nor in use. There are
// far more numbers than entries, so the search ends.
uint16_t next_id() {
  uint16_t id = g_last_id;
  do {
    ++id;
  } while (id == 0 || find(id) != nullptr);
  return id;
}

}  // namespace

uint16_t window_create(REVARO_WINDOW_PROC proc, void* context) {
  if (proc == nullptr) return 0;
  WINDOW* entry = find(0);
  if (entry == nullptr) return 0;
  g_last_id = next_id();
  *entry = WINDOW{g_last_id, proc, context};
  return g_last_id;
}

void window_destroy(uint16_t window) {
  if (window == 0) return;
  WINDOW* w = find(window);
  if (w != nullptr) *w = WINDOW{0, nullptr, nullptr};
}

bool window_find(uint16_t window, WINDOW_TARGET* target) {
  if (window == 0) return false;
  const WINDOW* w = find(window);
  if (w == nullptr) return false;
  *target = WINDOW_TARGET{w->proc, w->context};
  return true;
}

}  // namespace revaro
