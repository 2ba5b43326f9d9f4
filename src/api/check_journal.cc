#include "api/check_journal.h"

namespace revaro {

void check_journal(CHECK_RUN*, const char*) {}

}  // namespace revaro
