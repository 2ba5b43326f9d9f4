#include "interrupt.h"

#include <signal.h>

#include <initializer_list>

namespace revaro::cli {
namespace {

volatile sig_atomic_t g_signal = 0;

void on_signal(int number) {
  if (g_signal == 0) g_signal = number;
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

int interrupt_signal() { return g_signal; }

int interrupt_exit_status() { return 128 + g_signal; }

}  // namespace revaro::cli
