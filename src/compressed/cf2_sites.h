// Every report site of the format-2 compressed layer: the failure kind and
// the fixed line number each one reports.
#ifndef REVARO_COMPRESSED_CF2_SITES_H
#define REVARO_COMPRESSED_CF2_SITES_H

#include "base/report.h"
#include "compressed/cf_report.h"

namespace revaro {

// Open, close.
constexpr REPORT_SITE CF2_NO_HANDLE_SLOT = {CF_KIND_MEMORY, 700};
constexpr REPORT_SITE CF2_STORE_OPEN_FAILED = {CF_KIND_OPEN, 701};
constexpr REPORT_SITE CF2_HEADER_READ_FAILED = {CF_KIND_READ, 702};
// A header that fails its seal or a field check.
constexpr REPORT_SITE CF2_BAD_HEADER = {CF_KIND_FORMAT, 703};
// A block size the format allows and this build does not hold.
constexpr REPORT_SITE CF2_BLOCK_TOO_LARGE = {CF_KIND_FORMAT, 704};
// A sound header naming a codec, level or dictionary this build does not
// read.
constexpr REPORT_SITE CF2_UNKNOWN_CODEC = {CF_KIND_VERSION, 710};
// The dictionary's record: not one that holds it, failing its sum, or bytes
// its codec refuses.
constexpr REPORT_SITE CF2_BAD_DICTIONARY = {CF_KIND_FORMAT, 711};
constexpr REPORT_SITE CF2_DICTIONARY_READ_FAILED = {CF_KIND_READ, 712};
constexpr REPORT_SITE CF2_NO_DICTIONARY_MEMORY = {CF_KIND_MEMORY, 713};
constexpr REPORT_SITE CF2_DICTIONARY_WRITE_FAILED = {CF_KIND_WRITE, 714};
// A dictionary given to a file that is read-only, has content or one
// already, or whose codec takes none; or bytes its codec refuses.
constexpr REPORT_SITE CF2_DICTIONARY_REFUSED = {CF_KIND_PARAM, 715};
constexpr REPORT_SITE CF2_NO_BLOCK_BUFFER = {CF_KIND_MEMORY, 705};
constexpr REPORT_SITE CF2_NO_PAGE_BUFFER = {CF_KIND_MEMORY, 706};
constexpr REPORT_SITE CF2_STORE_CLOSE_FAILED = {CF_KIND_CLOSE, 707};
constexpr REPORT_SITE CF2_NOT_OPEN = {CF_KIND_PARAM, 708};
constexpr REPORT_SITE CF2_FILE_LENGTH_FAILED = {CF_KIND_SEEK, 709};
// Positions.
constexpr REPORT_SITE CF2_BAD_SEEK_ORIGIN = {CF_KIND_PARAM, 720};
constexpr REPORT_SITE CF2_SEEK_OUT_OF_RANGE = {CF_KIND_SEEK, 721};
constexpr REPORT_SITE CF2_POSITION_TOO_WIDE = {CF_KIND_SEEK, 722};
constexpr REPORT_SITE CF2_READ_PAST_END = {CF_KIND_READ, 723};
constexpr REPORT_SITE CF2_WRITE_PAST_LIMIT = {CF_KIND_PARAM, 724};
constexpr REPORT_SITE CF2_READ_ONLY = {CF_KIND_WRITE, 725};
constexpr REPORT_SITE CF2_BAD_LENGTH = {CF_KIND_PARAM, 726};
// The map.
constexpr REPORT_SITE CF2_BAD_PAGE = {CF_KIND_FORMAT, 740};
constexpr REPORT_SITE CF2_PAGE_SUM_MISMATCH = {CF_KIND_FORMAT, 741};
constexpr REPORT_SITE CF2_PAGE_READ_FAILED = {CF_KIND_READ, 742};
constexpr REPORT_SITE CF2_PAGE_ALLOC_FAILED = {CF_KIND_STORE, 743};
constexpr REPORT_SITE CF2_PAGE_WRITE_FAILED = {CF_KIND_WRITE, 744};
constexpr REPORT_SITE CF2_PAGE_FREE_FAILED = {CF_KIND_STORE, 745};
constexpr REPORT_SITE CF2_PATH_BROKEN = {CF_KIND_FORMAT, 746};
// Blocks.
constexpr REPORT_SITE CF2_BAD_ENTRY = {CF_KIND_FORMAT, 760};
constexpr REPORT_SITE CF2_BLOCK_READ_FAILED = {CF_KIND_READ, 761};
constexpr REPORT_SITE CF2_BLOCK_SUM_MISMATCH = {CF_KIND_FORMAT, 762};
constexpr REPORT_SITE CF2_BAD_PACKED_BLOCK = {CF_KIND_FORMAT, 763};
constexpr REPORT_SITE CF2_RECORD_ALLOC_FAILED = {CF_KIND_STORE, 764};
constexpr REPORT_SITE CF2_RECORD_FREE_FAILED = {CF_KIND_STORE, 765};
constexpr REPORT_SITE CF2_BLOCK_WRITE_FAILED = {CF_KIND_WRITE, 766};
// No work area of the file's codec could be had.
constexpr REPORT_SITE CF2_NO_CODEC_WORK = {CF_KIND_MEMORY, 767};
// Commit.
constexpr REPORT_SITE CF2_HEADER_WRITE_FAILED = {CF_KIND_WRITE, 780};
constexpr REPORT_SITE CF2_STORE_FLUSH_FAILED = {CF_KIND_WRITE, 781};
// A read-only handle following the store's commits.
constexpr REPORT_SITE CF2_FOLLOW_FAILED = {CF_KIND_READ, 790};

}  // namespace revaro

#endif
