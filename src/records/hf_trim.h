// Giving a store's space back: cutting a free last chunk off the store end,
// and taking records only from free space below a position, so that a
// record moved there leaves the end of the store.
#ifndef REVARO_RECORDS_HF_TRIM_H
#define REVARO_RECORDS_HF_TRIM_H

#include <cstdint>

#include "records/hf_layout.h"

namespace revaro {

// Removes the store's last chunk when it is free: out of the free-space
// tree and the free total, the store end lowered to its position. The store
// end after it (unchanged when the last chunk holds a record), or HF_FAILED
// when a word could not be read or written or the chunk is inconsistent.
HF_POS hf_trim_end(HF_FILE* file);

// Chunks of the free-space tree hf_fit_below looks at, in size order, for
// one below the limit.
constexpr int HF_BELOW_VISITS = 512;

// A new record of at least length bytes in a free chunk starting below
// limit, never growing the store: the smallest free chunk that holds
// length bytes and starts below limit among the HF_BELOW_VISITS smallest
// that hold them, so that a record moved down fills a hole rather than
// splitting a large chunk. Its record position, 0 when none of those lies
// below, or HF_FAILED.
HF_POS hf_fit_below(HF_FILE* file, HF_POS length, HF_POS limit);

// Gives the end of the record at record position r back to the free space
// when it has room for at least a minimum chunk beyond length bytes: the
// chunk keeps what length needs and the rest becomes free, merged with a
// free chunk after it. r, or HF_FAILED.
HF_POS hf_shrink_record(HF_FILE* file, HF_POS r, HF_POS length);

}  // namespace revaro

#endif
