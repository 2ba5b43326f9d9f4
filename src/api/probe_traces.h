// Traces of a compressed file in a file that does not open as one: a
// store cut short by the file's end, or a header record further in that
// the damaged first bytes no longer lead to. Read-only looks at the raw
// bytes, for revaro_probe.
#ifndef REVARO_API_PROBE_TRACES_H
#define REVARO_API_PROBE_TRACES_H

#include <cstdint>

namespace revaro {

// A file open for the looks: its descriptor and its size.
struct RAW_FILE {
  int32_t fd;
  int64_t size;
};

// What a look found.
enum class TRACE : uint8_t {
  NONE,    // nothing of a compressed file
  FOUND,   // the trace the look is for
  FAILED,     // a read failed: no answer
  NO_MEMORY,  // an allocation failed: no answer
};

// A look that could not answer: a read or an allocation failed.
inline bool no_answer(TRACE trace) {
  return trace == TRACE::FAILED || trace == TRACE::NO_MEMORY;
}

// A record store whose header words hold together, whose chunks tile the
// file from the first one to the file's end without a fault, and whose
// store end or header record lies past that end. FOUND with the least
// length the whole file would have in *expected.
TRACE trace_cut_short(const RAW_FILE& raw, int32_t* expected);

// A header record carrying the magic, within the first or the last bytes
// of the file, whose block map, laid at the file's end, holds together with
// it and points at records of the store. FOUND with its byte offset in *at.
TRACE trace_header_further_in(const RAW_FILE& raw, int32_t* at);

// Whether the chunks from the first one tile the store exactly up to end,
// each of a possible size and in order with its neighbours; with cut, the
// file may end before end, and the chunks need only hold together as far
// as it goes.
TRACE trace_store_tiles(const RAW_FILE& raw, uint32_t end, bool cut);

// Reads the little-endian word at file offset at into *value: FOUND, NONE
// past the file's end, FAILED when the read failed.
TRACE read_raw_word(const RAW_FILE& raw, int64_t at, uint32_t* value);

}  // namespace revaro

#endif
