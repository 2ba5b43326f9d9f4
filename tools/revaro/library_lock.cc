/*
 * Holds one process-wide mutex, which C++ constructs thread-safely on first use.
 */
#include "library_lock.h"

namespace revaro::cli {

std::mutex& library_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace revaro::cli
