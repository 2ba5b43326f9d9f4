#include "compressed/cf_flush.h"

#include "compressed/cf.h"
#include "compressed/cf_block.h"
#include "compressed/cf_compact_step.h"
#include "compressed/cf_map.h"
#include "compressed/cf_records.h"
#include "compressed/cf_report.h"
#include "compressed/cf_sites.h"
#include "compressed/cf_state.h"
#include "compressed/cf_sums.h"
#include "records/hf.h"

namespace revaro {

namespace {

// Writes the header into its record, creating the record and pointing the
// client word at it when the file has none yet: 0, or -1 after a report.
int16_t write_header(CF_FILE* file) {
  uint32_t record = hf_get_client_word(file->store);
  if (record == HF_FAILED) {
    return cf_report(CF_FLUSH_WORD_READ_FAILED);
  }
  if (record == 0) {
    record = cf_record_alloc(file->store, cf_header_record_size(file));
    if (record == HF_FAILED) {
      return cf_report(CF_HEADER_ALLOC_FAILED);
    }
    if (hf_set_client_word(file->store, record) == HF_FAILED) {
      return cf_report(CF_HEADER_WORD_WRITE_FAILED);
    }
  }
  if (hf_seek(file->store, record, DEVICE_SEEK_SET) != record) {
    return cf_report(CF_HEADER_WRITE_SEEK_FAILED);
  }
  uint8_t bytes[CF_HEADER_SIZE + CF_SUMS_TRAILER_SIZE];
  cf_encode_header(file->header, bytes);
  const uint16_t size = cf_header_record_size(file);
  if (size > CF_HEADER_SIZE) cf_sums_encode_trailer(file, bytes + CF_HEADER_SIZE);
  if (hf_write(file->store, size, bytes) != size) {
    return cf_report(CF_HEADER_WRITE_FAILED);
  }
  return 0;
}

}  // namespace

int16_t cf_flush_file(CF_FILE* file) {
  if (file->store == -1 || file->accepted == 0) return 0;
  if (cf_store_block(file) != 0 || cf_settle_blocks(file) != 0) return -1;
  // Space is given back only by commits that change the file.
  const bool compacting = file->compacting != 0 && file->map_dirty != 0;
  if (compacting && cf_compact_move(file) != 0) return -1;
  // With checksums the header record is sealed anew whenever anything
  // changed: the sums first (their record may move), then the header with
  // its trailer, then the map.
  const bool sealed = cf_sums_pending(file);
  if (sealed && cf_sums_commit(file) != 0) return -1;
  if ((sealed || cf_headers_differ(file->header, file->header_copy)) &&
      write_header(file) != 0) {
    return -1;
  }
  if (compacting && cf_compact_trim(file) != 0) return -1;
  if (cf_save_map(file) != 0) return -1;
  if (compacting) cf_compact_cut(file);
  if (hf_flush(file->store) != 0) {
    return cf_report(CF_STORE_FLUSH_FAILED);
  }
  cf_sums_committed(file);
  file->stored_bytes = 0;
  file->released_bytes = 0;
  // What is on disk now: a later header equal to the one accepted at open
  // but not to this one still has to be written.
  file->header_copy = file->header;
  return 0;
}

int16_t cf_flush(int16_t handle) {
  CF_FILE* file = cf_file(handle);
  if (file == nullptr) return cf_report(CF_FLUSH_NOT_OPEN);
  return cf_flush_file(file);
}

}  // namespace revaro
