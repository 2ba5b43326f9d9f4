// revaro_journal_name: the name of the rollback journal beside a file, as
// the pager forms it, for programs that list directories. The pager's
// suffix is the one the public header promises.
#include <cstring>
#include <string_view>

#include "api/call_lock.h"
#include "base/memory.h"
#include "pager/journal.h"
#include "pager/pager.h"
#include "revaro/revaro.h"

namespace revaro {

static_assert(std::string_view(PAGER_JOURNAL_SUFFIX) == REVARO_JOURNAL_SUFFIX,
              "the pager names journals as the public header says");

}  // namespace revaro

using namespace revaro;

extern "C" {

int32_t revaro_journal_name(const char* path, char* name, int32_t size) {
  const CALL_GUARD guard;
  if (path == nullptr || path[0] == '\0' || size < 0 ||
      (name == nullptr && size != 0)) {
    return -1;
  }
  char* formed = journal_name(path);
  if (formed == nullptr) return -1;
  const size_t length = std::strlen(formed);
  if (length < static_cast<size_t>(size)) std::memcpy(name, formed, length + 1);
  mem_free(formed);
  return static_cast<int32_t>(length);
}

}  // extern "C"
