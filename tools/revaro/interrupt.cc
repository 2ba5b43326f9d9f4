#include "interrupt.h"

#include <signal.h>

#include <atomic>
#include <initializer_list>

namespace revaro::cli {
namespace {

// Lock-free, so safe from a signal handler, and read by every worker.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void on_signal(int number) {
  int none = 0;
  g_signal.compare_exchange_strong(none, number);
}

}  // namespace

void interrupt_install() {
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // The library's own file calls must not see EINTR.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}

int interrupt_signal() { return g_signal.load(); }

int interrupt_exit_status() { return 128 + g_signal.load(); }

}  // namespace revaro::cli
