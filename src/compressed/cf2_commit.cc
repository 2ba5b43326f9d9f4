// The commit of a format-2 file: the current block, the space given back
// (records moved down), the changed pages from the leaves up, the free
// store end cut off with the file, the header with the store's words and
// its seal, then the store device's commit.
#include "base/little_endian.h"
#include "compressed/cf2.h"
#include "compressed/cf2_block.h"
#include "compressed/cf2_compact.h"
#include "compressed/cf2_file.h"
#include "compressed/cf2_map.h"
#include "compressed/cf2_sites.h"
#include "compressed/cf_report.h"
#include "records/hf.h"

namespace revaro {

namespace {

// Bytes of the store's three words in the header.
constexpr uint16_t STORE_WORDS = 24;

// Writes the header with the store's words as the store left them: 0, or
// -1 after a report.
int16_t write_header(CF2_FILE* file) {
  uint8_t words[STORE_WORDS];
  if (hf_seek_wide(file->store, CF2_END_WORD) != CF2_END_WORD ||
      hf_read(file->store, STORE_WORDS, words) != STORE_WORDS) {
    return cf_report(CF2_HEADER_READ_FAILED);
  }
  CF2_HEADER& h = file->header;
  h.end_word = load_le64(words);
  h.free_total = load_le64(words + 8);
  h.root_word = load_le64(words + 16);
  uint8_t bytes[CF2_HEADER_SIZE];
  cf2_encode_header(h, bytes);
  if (hf_seek_wide(file->store, 0) != 0 ||
      hf_write(file->store, CF2_HEADER_SIZE, bytes) != CF2_HEADER_SIZE) {
    return cf_report(CF2_HEADER_WRITE_FAILED);
  }
  return 0;
}

}  // namespace

int16_t cf2_flush(int16_t handle) {
  CF2_FILE* file = cf2_file(handle);
  if (file == nullptr) return cf_report(CF2_NOT_OPEN);
  if (file->writable == 0 || file->store == -1) return 0;
  if (cf2_store_block(file) != 0 || cf2_settle_blocks(file) != 0) return -1;
  // Space is given back only by commits that change the file.
  const bool compacting = cf2_compact_due(file);
  if (compacting && cf2_compact_move(file) != 0) return -1;
  if (cf2_save_map(file) != 0) return -1;
  if (compacting && cf2_compact_trim(file) != 0) return -1;
  // The header is written after the cut: a cut that fails leaves it to
  // write, and the next commit cuts again.
  if (compacting && cf2_compact_cut(file) != 0) return -1;
  if (file->header_dirty != 0) {
    if (write_header(file) != 0) return -1;
    file->header_dirty = 0;
  }
  if (hf_flush(file->store) != 0) return cf_report(CF2_STORE_FLUSH_FAILED);
  file->stored_bytes = 0;
  file->released_bytes = 0;
  return 0;
}

}  // namespace revaro
