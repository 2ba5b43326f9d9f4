// A question put to an open compressed file whose answer lies in its
// header or store words: the file opened read-only with the smallest
// cache, asked, and closed.
#ifndef REVARO_TOOLS_SMALL_OPEN_H
#define REVARO_TOOLS_SMALL_OPEN_H

#include <functional>

#include "lib_path.h"
#include "revaro/revaro.h"

namespace revaro::cli {

// Opens the file at path, runs ask on its handle and closes it. Says why
// and returns false when the open, ask or the close fails.
bool ask_open_file(const LibPath& path, const std::function<ZKW_STATUS(int16_t)>& ask);

}  // namespace revaro::cli

#endif
