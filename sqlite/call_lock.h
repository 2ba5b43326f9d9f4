// One lock around every sequence of revaro calls the VFS makes, so that
// connections in several threads never overlap inside the library.
#ifndef REVARO_SQLITE_CALL_LOCK_H
#define REVARO_SQLITE_CALL_LOCK_H

#include <mutex>

namespace revaro::sqlite {

// The lock itself.
std::mutex& call_mutex();

// Held for the duration of one VFS method that calls into revaro.
inline std::unique_lock<std::mutex> lock_calls() {
  return std::unique_lock<std::mutex>(call_mutex());
}

// Runs wait with the call lock, which the calling method holds, given up
// meanwhile: for a wait on another connection, which may need the lock to
// finish what it does. Returns what wait returns.
template <typename Wait>
auto outside_calls(Wait wait) {
  call_mutex().unlock();
  const auto result = wait();
  call_mutex().lock();
  return result;
}

}  // namespace revaro::sqlite

#endif
