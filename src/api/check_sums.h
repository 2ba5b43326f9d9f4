// The block checksums as the check finds them: the header record's trailer,
// its seal over the header, map and sums as they lie in the file, and each
// stored block's bytes against its sum.
#ifndef REVARO_API_CHECK_SUMS_H
#define REVARO_API_CHECK_SUMS_H

#include <cstdint>

#include "api/check_records.h"
#include "api/check_run.h"
#include "api/check_store.h"
#include "compressed/cf_format.h"

namespace revaro {

struct CHECK_SUMS {
  bool valid;   // a trailer whose seal holds: every block is checked
  uint32_t at;  // file offset of block 0's sum
};

// Reads the trailer of the header record at store position record, when it
// has one. A seal that holds makes the sums valid and puts their record on
// the list; one that does not leaves them stale, which is no damage. Sets
// run->failure when memory ran out.
void check_sums_trailer(CHECK_RUN* run, const CHECK_STORE& store,
                        uint32_t record, const CF_HEADER& header,
                        CHECK_RECORDS* records, CHECK_SUMS* sums);

// Whether length stored bytes of block b match its sum (always so without
// valid sums); false in *matches only after a mismatch. False when the sum
// could not be read (run->failure set).
bool check_sum_of(CHECK_RUN* run, const CHECK_SUMS& sums, uint32_t b,
                  const uint8_t* data, uint16_t length, bool* matches);

}  // namespace revaro

#endif
