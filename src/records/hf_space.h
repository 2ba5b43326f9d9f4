// Placement of records: choosing a free chunk (best fit, or carving from the
// largest), taking it with a split when enough is left over, releasing a
// record with merging on both sides, and extending the store at its end.
//
// Every operation keeps the store's invariants when all its device accesses
// succeed, and stops at the first failing access or inconsistent word with
// HF_FAILED; there is no rollback.
#ifndef REVARO_RECORDS_HF_SPACE_H
#define REVARO_RECORDS_HF_SPACE_H

#include <cstdint>

#include "records/hf.h"
#include "records/hf_layout.h"

namespace revaro {

// Chunks are split only when at least a minimum chunk would be left over.
// The longest record the narrow store's 30-bit fields can describe in a
// store of one chunk.
constexpr uint32_t HF_MAX_RECORD = HF_MAX_END - HF_HEADER_SIZE - HF_WORD;

// The longest record of file's geometry, in a store of one chunk.
HF_POS hf_max_record(const HF_FILE* file);

// The chunk size a record of length bytes (at most hf_max_record) occupies
// when nothing is left over: length + a word, rounded up to the
// geometry's alignment, at least a minimum chunk.
HF_POS hf_need(const HF_FILE* file, HF_POS length);

// Walks down from root to the free chunk with the smallest key whose size is
// at least need; it replaces *best_position when its size is strictly below
// *best_size. 0, or -1.
int16_t hf_best_fit(const HF_FILE* file, HF_POS root, HF_POS need,
                    HF_POS* best_size, HF_POS* best_position);
// The same for callers holding a narrow store's values in 32 bits.
int16_t hf_best_fit(const HF_FILE* file, HF_POS root, HF_POS need,
                    uint32_t* best_size, uint32_t* best_position);

// The free chunk to hold a record of length bytes: the best fit when it can
// be taken whole (with exact_fit, only when it fits exactly), else one of
// the largest free chunks when at least a minimum chunk stays free (without
// exact_fit, always). 0 when none is suitable; HF_FAILED.
HF_POS hf_choose_chunk(const HF_FILE* file, HF_POS length, bool exact_fit);

// Takes free chunk q for a record of length bytes, splitting off the rest
// as a new free chunk when it is at least HF_SPLIT_THRESHOLD. The record
// position q + a word, or HF_FAILED.
HF_POS hf_take_chunk(HF_FILE* file, HF_POS length, HF_POS q);

// Releases the record at record position r, merging it with free chunks
// before and after it. The position of the free chunk holding its space, or
// HF_FAILED (also when the store around r is inconsistent).
HF_POS hf_release_chunk(HF_FILE* file, HF_POS r);

// Whether a store ending at end may grow by n bytes: it stays within
// HF_MAX_END and the file within its size limit.
bool hf_may_extend(const HF_FILE* file, HF_POS end, HF_POS n);

// Grows the store by n bytes as one free chunk (merged with a free last
// chunk). The position of the free chunk ending at the new store end; 0
// when n < HF_MIN_CHUNK (nothing done); HF_FAILED, also with nothing done
// when the store would pass HF_MAX_END or the file its size limit, or when
// the file is shorter than the store end says.
HF_POS hf_extend(HF_FILE* file, HF_POS n);

}  // namespace revaro

#endif
