/*
 * Hands out one shared mutex, locked until the returned guard dies.
 */
#include "call_lock.h"

namespace revaro::sqlite {

std::unique_lock<std::mutex> lock_calls() {
  // Not recursive: a thread holding the guard must not call again.
  static std::mutex calls;
  return std::unique_lock<std::mutex>(calls);
}

}  // namespace revaro::sqlite
