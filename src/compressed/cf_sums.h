// Block checksums of a compressed file: read and sealed at open, checked at
// every block load, noted at every block store and written at every commit.
#ifndef REVARO_COMPRESSED_CF_SUMS_H
#define REVARO_COMPRESSED_CF_SUMS_H

#include <cstdint>

#include "compressed/cf_format.h"

namespace revaro {

// Makes the checksums of a new file: none, or valid and empty when files
// are created with checksums. 0, or -1 after a report.
int16_t cf_sums_create(CF_FILE* file);

// Reads the trailer of the header record at record, after the map was
// loaded: no trailer gives none, a trailer whose checksum record or seal
// does not match the file gives stale, else the sums are loaded and valid.
// 0, or -1 after a report (a failed read or allocation).
int16_t cf_sums_load(CF_FILE* file, uint32_t record);

// Checks the length stored bytes of block n read from the file: 0 when the
// file has no valid checksums or they match, else -1 after a report.
int16_t cf_sums_verify(const CF_FILE* file, int32_t n, const uint8_t* data,
                       uint16_t length);

// Notes the stored bytes of block n about to be written: 0, or -1 after a
// report (no page for the sum).
int16_t cf_sums_note(CF_FILE* file, int32_t n, const uint8_t* data,
                     uint16_t length);

// Whether the header record must be written with a new trailer at this
// commit.
bool cf_sums_pending(const CF_FILE* file);

// Before the header and the map are written: gives the checksum record
// room for every block (moving it when needed), writes the changed sums
// and computes the seal. 0, or -1 after a report.
int16_t cf_sums_commit(CF_FILE* file);

// Moves valid sums' checksum record into a free chunk below it (see
// cf_record_alloc_below), all their pages to be written there by the
// commit: 1 when moved, 0 when not (no valid sums, or no chunk below
// holds the record), -1 after a report.
int16_t cf_sums_move_down(CF_FILE* file);

// The commit is complete: nothing is pending.
void cf_sums_committed(CF_FILE* file);

// The bytes of the header record: 16, and the trailer with valid sums.
uint16_t cf_header_record_size(const CF_FILE* file);

// Writes the trailer of the state cf_sums_commit sealed.
void cf_sums_encode_trailer(const CF_FILE* file, uint8_t* out);

// Releases the pages.
void cf_sums_release(CF_FILE* file);

}  // namespace revaro

#endif
