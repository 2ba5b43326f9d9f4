// Windows that receive progress messages: registration, finding a window's
// procedure and context, unknown windows and self-destruction.
#include "platform/window.h"

#include <gtest/gtest.h>

#include <vector>

#include "revaro/window.h"

namespace revaro {
namespace {

// A recording procedure is registered with an Inbox as its context, and send looks a window up by
// number and calls what it finds. The procedure answers 42 and send answers 0 when nobody is
// found, so the return value alone tells delivery from a drop. Windows live in one table shared by
// the tests, so each test destroys what it creates, and the test that fills the table relies on
// finding it empty. An Inbox must outlive its window because the context is a plain pointer to it.
struct Received {
  uint16_t window;
  uint16_t message;
  uint16_t wParam;
  int32_t lParam;
};

struct Inbox {
  std::vector<Received> got;
  bool destroy_self = false;
};

int32_t record(uint16_t window, uint16_t message, uint16_t wParam,
               int32_t lParam, void* context) {
  Inbox* inbox = static_cast<Inbox*>(context);
  inbox->got.push_back({window, message, wParam, lParam});
  // The message is stored first, and the inbox belongs to the test, so nothing used after this
  // line depends on the window still existing.
  if (inbox->destroy_self) revaro_window_destroy(window);
  return 42;
}

// Delivers a message the way the copy does: to the procedure found, if any;
// 0 when there is none.
int32_t send(uint16_t window, uint16_t message, uint16_t wParam,
             int32_t lParam) {
  // The procedure and context sit in this local target, so the call can finish even when the
  // procedure removes its own window.
  WINDOW_TARGET target{nullptr, nullptr};
  if (!window_find(window, &target)) return 0;
  return target.proc(window, message, wParam, lParam, target.context);
}

TEST(Window, DeliversTheFourValuesToItsProcedure) {
  Inbox inbox;
  const uint16_t w = revaro_window_create(record, &inbox);
  ASSERT_NE(w, 0);
  EXPECT_EQ(send(w, 0x400, 7, -123456), 42);
  ASSERT_EQ(inbox.got.size(), 1u);
  EXPECT_EQ(inbox.got[0].window, w);
  EXPECT_EQ(inbox.got[0].message, 0x400);
  EXPECT_EQ(inbox.got[0].wParam, 7);
  EXPECT_EQ(inbox.got[0].lParam, -123456);
  revaro_window_destroy(w);
  EXPECT_EQ(send(w, 1, 2, 3), 0);
  EXPECT_EQ(inbox.got.size(), 1u);
}

TEST(Window, MessagesToUnknownWindowsAreDropped) {
  Inbox inbox;
  const uint16_t w = revaro_window_create(record, &inbox);
  EXPECT_EQ(send(0, 1, 2, 3), 0);
  // w is the test's one window, so its successor names nobody. Were w 65535, the cast would wrap
  // to 0, which also names nobody.
  EXPECT_EQ(send(static_cast<uint16_t>(w + 1), 1, 2, 3), 0);
  EXPECT_TRUE(inbox.got.empty());
  revaro_window_destroy(w);
  revaro_window_destroy(0);      // ignored
  revaro_window_destroy(w);      // already gone: ignored
}

TEST(Window, NullProcedureMakesNoWindow) {
  EXPECT_EQ(revaro_window_create(nullptr, nullptr), 0);
}

TEST(Window, MayDestroyItselfWhileHandlingAMessage) {
  Inbox inbox;
  inbox.destroy_self = true;
  const uint16_t w = revaro_window_create(record, &inbox);
  EXPECT_EQ(send(w, 1, 0, 0), 42);
  EXPECT_EQ(send(w, 2, 0, 0), 0);
  EXPECT_EQ(inbox.got.size(), 1u);
}

TEST(Window, TableFullGivesZeroAndNumbersAreNotReusedAtOnce) {
  Inbox inbox;
  std::vector<uint16_t> made;
  for (uint16_t i = 0; i < WINDOW_LIMIT; ++i) {
    const uint16_t w = revaro_window_create(record, &inbox);
    ASSERT_NE(w, 0);
    made.push_back(w);
  }
  EXPECT_EQ(revaro_window_create(record, &inbox), 0);
  const uint16_t freed = made.back();
  made.pop_back();
  revaro_window_destroy(freed);
  const uint16_t again = revaro_window_create(record, &inbox);
  EXPECT_NE(again, 0);
  // Handing the number straight back would let a late message for the old window reach the new
  // one.
  EXPECT_NE(again, freed);
  made.push_back(again);
  // The destroyed number reaches nobody, the new one its procedure.
  EXPECT_EQ(send(freed, 1, 0, 0), 0);
  EXPECT_EQ(send(again, 1, 0, 0), 42);
  for (uint16_t w : made) revaro_window_destroy(w);
}

}  // namespace
}  // namespace revaro
