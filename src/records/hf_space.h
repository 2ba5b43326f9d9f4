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

// Chunks are split only when at least this much would be left over.
constexpr uint32_t HF_SPLIT_THRESHOLD = 16;
// The longest record the 30-bit fields can describe in a store of one chunk.
constexpr uint32_t HF_MAX_RECORD = HF_MAX_END - HF_HEADER_SIZE - HF_WORD;

// The chunk size a record of length bytes (at most HF_MAX_RECORD) occupies
// when nothing is left over: length + 4, at least HF_MIN_CHUNK.
uint32_t hf_need(uint32_t length);

// Walks down from root to the free chunk with the smallest key whose size is
// at least need; it replaces *best_position when its size is strictly below
// *best_size. 0, or -1.
int16_t hf_best_fit(const HF_FILE* file, uint32_t root, uint32_t need,
                    uint32_t* best_size, uint32_t* best_position);

// The free chunk to hold a record of length bytes: the best fit when it can
// be taken whole (with exact_fit, only when it fits exactly), else one of
// the largest free chunks when at least a minimum chunk stays free (without
// exact_fit, always). 0 when none is suitable; HF_FAILED.
uint32_t hf_choose_chunk(const HF_FILE* file, uint32_t length,
                         bool exact_fit);

// Takes free chunk q for a record of length bytes, splitting off the rest
// as a new free chunk when it is at least HF_SPLIT_THRESHOLD. The record
// position q + 4, or HF_FAILED.
uint32_t hf_take_chunk(HF_FILE* file, uint32_t length, uint32_t q);

// Releases the record at record position r, merging it with free chunks
// before and after it. The position of the free chunk holding its space, or
// HF_FAILED (also when the store around r is inconsistent).
uint32_t hf_release_chunk(HF_FILE* file, uint32_t r);

// Whether a store ending at end may grow by n bytes: it stays within
// HF_MAX_END and the file within its size limit.
bool hf_may_extend(const HF_FILE* file, uint32_t end, uint32_t n);

// Grows the store by n bytes as one free chunk (merged with a free last
// chunk). The position of the free chunk ending at the new store end; 0
// when n < HF_MIN_CHUNK (nothing done); HF_FAILED, also with nothing done
// when the store would pass HF_MAX_END or the file its size limit, or when
// the file is shorter than the store end says.
uint32_t hf_extend(HF_FILE* file, uint32_t n);

}  // namespace revaro

#endif
