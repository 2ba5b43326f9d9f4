// Space given back as part of a commit: blocks stored near the end of the
// store move into free space lower down, a bounded amount per commit, and
// free space at the store end is cut off, so that a file rewritten in
// place stays near the size of a fresh pack of its content.
//
// Every change goes through the store like a block's own rewrite, under
// the same commit: a crash leaves the previous commit or this one. The
// rules are shared by both formats; each format gives the step its store
// and map through a CF_COMPACT_SIDE. Only handles of revaro_open give space
// back.
#ifndef REVARO_COMPRESSED_CF_COMPACT_STEP_H
#define REVARO_COMPRESSED_CF_COMPACT_STEP_H

#include <cstdint>

#include "compressed/cf_format.h"

namespace revaro {

// A commit moves at most one byte of blocks per this many bytes of blocks
// it stores: each move rewrites free-space tree nodes across the file, so
// a moved byte costs several times a stored one.
constexpr uint32_t CF_COMPACT_PART = 8;
// Blocks move while more than one part in this many of the store is free.
constexpr uint32_t CF_COMPACT_SHARE = 10;
// A record rewritten shorter keeps this many unused bytes for the block to
// grow into, and gives back the rest when that is as much again.
constexpr uint32_t CF_COMPACT_SLACK = 128;
// A store more than one part in this many free (as a truncation or a
// vacuum leaves it) may, where the format's side asks for it, move as many
// bytes of blocks as its commit stores, while more than one part in
// CF_COMPACT_SPARSE_SHARE is free.
constexpr uint32_t CF_COMPACT_SPARSE = 2;
constexpr uint32_t CF_COMPACT_SPARSE_SHARE = 20;
// Candidates gathered by one pass over the map.
constexpr uint16_t CF_COMPACT_BATCH = 64;
// Candidates a commit tries that no free chunk below takes, at most: each
// costs a search of the free-space tree, and the store's remaining holes
// may hold none of them.
constexpr uint32_t CF_COMPACT_MISSES = 8 * CF_COMPACT_BATCH;

// A record to move: its position, the bytes a move copies, and what names
// it (level 0: block number of a block; else the map page of that level
// and number).
struct CF_COMPACT_CANDIDATE {
  uint64_t record;
  uint64_t number;
  uint32_t length;
  uint8_t level;
};

// One format's side of the step, for the file it is given.
struct CF_COMPACT_SIDE {
  void* file;
  // Bytes of blocks the commit stored: an eighth of them may move.
  uint64_t stored;
  // Non-zero: all of them may move while the store is sparse.
  uint8_t sparse_moves;
  // Bytes the commit's truncations released: as many may move.
  uint64_t released;
  // Cuts a free last chunk off the store end: 0, or -1 after a report.
  int16_t (*trim)(void* file);
  // The store end and the sum of its free chunks: 0, or -1 after a report.
  int16_t (*space)(void* file, uint64_t* end, uint64_t* free_total);
  // Fills out (CF_COMPACT_BATCH) with records below limit to move, highest
  // first (see cf_compact_keep): the count, or -1 after a report.
  int32_t (*gather)(void* file, uint64_t limit, CF_COMPACT_CANDIDATE* out);
  // Moves a candidate's record into a free chunk below it, the name
  // following: 1 when moved, 0 when no chunk below takes it, -1 after a
  // report.
  int16_t (*move)(void* file, const CF_COMPACT_CANDIDATE& candidate);
};

// Inserts candidate into the *count candidates of out (CF_COMPACT_BATCH),
// kept highest record first; the lowest falls off a full batch.
void cf_compact_keep(CF_COMPACT_CANDIDATE* out, uint16_t* count,
                     const CF_COMPACT_CANDIDATE& candidate);

// The length a record of room bytes now holding stored bytes is cut to,
// keeping CF_COMPACT_SLACK to grow into; 0 when it stays as it is (it
// leaves no more than twice CF_COMPACT_SLACK unused).
uint64_t cf_compact_kept(uint64_t stored, uint64_t room);

// Moves the side's highest records into free chunks below them, highest
// first, while its budget lasts and the store's free space is above its
// share, trimming the store end before each: the budget is an eighth of
// the bytes stored, all of them with sparse_moves in a store found sparse
// at the start, and the bytes released; a commit with a sparse store or a
// release moves while more than one part in CF_COMPACT_SPARSE_SHARE is
// free. It stops after CF_COMPACT_MISSES candidates found no room. 0, or
// -1 after a report.
int16_t cf_compact_run(const CF_COMPACT_SIDE& side);

// A block rewritten in its record of room bytes, entry giving it now:
// gives the record's end back to the free space when the block leaves
// more than twice CF_COMPACT_SLACK of it unused. 0, or -1 after a report.
int16_t cf_compact_fit(CF_FILE* file, const CF_MAP_ENTRY& entry, uint32_t room);

// Moves the blocks with the highest records into free chunks below them
// (the smallest below that holds each), highest first, by the rules of
// cf_compact_run: the budget is an eighth of the bytes stored since the
// last commit, all of them in a store more than half free, and the bytes
// its truncations released. The map entries change with each move. 0, or
// -1 after a report.
int16_t cf_compact_move(CF_FILE* file);

// Cuts a free last chunk off the store end, marking the map for writing
// at the new end when the end moved. 0, or -1 after a report.
int16_t cf_compact_trim(CF_FILE* file);

// After the map is written: sets the file's length to the end of the map
// where the device below can; a device that cannot leaves the bytes past
// the map, which no reader looks at. Never fails.
void cf_compact_cut(CF_FILE* file);

}  // namespace revaro

#endif
