// Calling a system call again when a signal interrupted it.
#ifndef REVARO_PLATFORM_RETRYING_H
#define REVARO_PLATFORM_RETRYING_H

#include <cerrno>

namespace revaro {

// Calls call again for as long as a signal interrupts it (a negative result
// with errno EINTR); its last result.
template <typename Call>
auto retrying(Call call) {
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}

}  // namespace revaro

#endif
