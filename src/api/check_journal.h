// The check's look for a journal beside a file.
#ifndef REVARO_API_CHECK_JOURNAL_H
#define REVARO_API_CHECK_JOURNAL_H

#include "api/check_run.h"

namespace revaro {

// Reports (REVARO_PROBLEM_HOT_JOURNAL) a journal beside path that holds
// writes a crash interrupted; never rolls it back. The library keeps no
// journal beside its files yet, so today there is nothing to find: this is
// the one place where a pending journal is to be looked for.
void check_journal(CHECK_RUN* run, const char* path);

}  // namespace revaro

#endif
