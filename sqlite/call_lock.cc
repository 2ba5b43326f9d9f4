/*
 * Hands every caller the same mutex, built thread-safely on first use.
 */
#include "call_lock.h"

namespace revaro::sqlite {

std::mutex& call_mutex() {
  static std::mutex calls;
  return calls;
}

}  // namespace revaro::sqlite
