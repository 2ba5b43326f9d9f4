#include "platform/window.h"

#include "revaro/window.h"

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

}  // namespace

int32_t window_send(uint16_t window, uint16_t message, uint16_t wParam,
                    int32_t lParam) {
  if (window == 0) return 0;
  const WINDOW* w = find(window);
  if (w == nullptr) return 0;
  // Copied first: the procedure may destroy its own window.
  const REVARO_WINDOW_PROC proc = w->proc;
  void* const context = w->context;
  return proc(window, message, wParam, lParam, context);
}

}  // namespace revaro

extern "C" {

uint16_t revaro_window_create(REVARO_WINDOW_PROC proc, void* context) {
  return revaro::window_create(proc, context);
}

void revaro_window_destroy(uint16_t window) { revaro::window_destroy(window); }

}  // extern "C"
