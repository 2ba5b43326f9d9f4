// The library keeps library-wide state and takes no locks of its own, and
// the tool may move the whole process into a directory to hand the library
// a long name. So every library call, every change of the working directory
// and every name resolved against it happens under this one lock, whichever
// thread of the tool makes it.
#ifndef REVARO_TOOLS_LIBRARY_LOCK_H
#define REVARO_TOOLS_LIBRARY_LOCK_H

#include <mutex>

namespace revaro::cli {

// The lock itself; not recursive, so take it once per call site.
std::mutex& library_mutex();

using LibraryLock = std::lock_guard<std::mutex>;

}  // namespace revaro::cli

#endif
