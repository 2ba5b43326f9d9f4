// Ctrl-C and termination requests: recorded, so that work in progress can
// stop cleanly with its files closed, instead of killing the process.
#ifndef REVARO_TOOLS_INTERRUPT_H
#define REVARO_TOOLS_INTERRUPT_H

namespace revaro::cli {

// Catches SIGINT, SIGTERM and SIGHUP. The first one is recorded; a second
// one ends the process at once with the default action. System calls
// interrupted by the handler are restarted.
void interrupt_install();

// Returns the number of the first signal caught, or 0 when none was.
int interrupt_signal();

// The conventional exit status after the signal: 128 plus its number.
int interrupt_exit_status();

}  // namespace revaro::cli

#endif
