// The journal's name beside a file: the pager's suffix is the one the
// public header promises to programs that list directories.
#include <string_view>

#include "pager/pager.h"
#include "revaro/revaro.h"

namespace revaro {

static_assert(std::string_view(PAGER_JOURNAL_SUFFIX) == REVARO_JOURNAL_SUFFIX,
              "the pager names journals as the public header says");

}  // namespace revaro
