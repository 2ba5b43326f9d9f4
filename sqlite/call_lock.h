// One lock around every sequence of revaro calls the VFS makes, so that
// connections in several threads never overlap inside the library.
#ifndef REVARO_SQLITE_CALL_LOCK_H
#define REVARO_SQLITE_CALL_LOCK_H

#include <mutex>

namespace revaro::sqlite {

// Held for the duration of one VFS method that calls into revaro.
std::unique_lock<std::mutex> lock_calls();

}  // namespace revaro::sqlite

#endif
