// Writing a whole buffer to a descriptor.
#ifndef REVARO_TOOLS_WRITE_ALL_H
#define REVARO_TOOLS_WRITE_ALL_H

#include <cstddef>

namespace revaro::cli {

// Writes all size bytes of data to fd, across short and interrupted
// writes; false with errno set on failure.
bool write_all(int fd, const char* data, size_t size);

}  // namespace revaro::cli

#endif
