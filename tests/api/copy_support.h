// Shorthands for tests of the whole-file copies: a directory's names and a
// window that watches the progress messages.
#ifndef REVARO_TESTS_API_COPY_SUPPORT_H
#define REVARO_TESTS_API_COPY_SUPPORT_H

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "revaro/revaro.h"
#include "revaro/window.h"

namespace revaro::test {

// Names in a directory, sorted.
inline std::vector<std::string> list(const std::string& directory) {
  std::vector<std::string> names;
  DIR* d = opendir(directory.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// A window that notes every message and the record's done count at that
// moment; it can cancel at a chosen message and list a directory.
struct Watcher {
  ZKW_PROGRESS progress{};
  std::vector<int32_t> done;
  std::vector<uint16_t> messages;
  int cancel_at = -1;  // message index that sets the cancel field
  std::string directory;
  std::vector<std::string> seen;  // the directory at the first message
  uint16_t window = 0;

  Watcher() {
    window = revaro_window_create(receive, this);
    progress.window = window;
    progress.message = 0x8001;
    progress.wParam = 3;
    progress.lParam = -9;
  }
  ~Watcher() { revaro_window_destroy(window); }

  static int32_t receive(uint16_t, uint16_t message, uint16_t wParam,
                         int32_t lParam, void* context) {
    Watcher* w = static_cast<Watcher*>(context);
    EXPECT_EQ(wParam, 3);
    EXPECT_EQ(lParam, -9);
    if (w->done.empty() && !w->directory.empty()) {
      w->seen = list(w->directory);
    }
    w->messages.push_back(message);
    w->done.push_back(w->progress.done);
    if (static_cast<int>(w->done.size()) - 1 == w->cancel_at) {
      w->progress.cancel = 1;
    }
    return 0;
  }
};

}  // namespace revaro::test

#endif
