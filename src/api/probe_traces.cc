#include "api/probe_traces.h"

#include <cstring>

#include "base/little_endian.h"
#include "base/memory.h"
#include "compressed/cf_format.h"
#include "platform/positioned_io.h"
#include "records/hf_layout.h"

namespace revaro {

namespace {

// The largest chunk of a record the library makes: a block's record or the
// checksums' record (4 bytes a block), with the allocator's slack.
constexpr uint32_t RECORD_CHUNK_MOST = 1u << 19;
// Where a header record is looked for: the first bytes (a file created
// empty and flushed early) and the last ones (a copy writes it after the
// blocks, before the checksums and the map: at most 10 bytes a block).
constexpr int64_t HEAD_WINDOW = 64 * 1024;
constexpr int64_t TAIL_WINDOW = 1024 * 1024;
// Bytes read at once while looking.
constexpr uint16_t SCAN_PIECE = 32768;
constexpr uint16_t MAP_PIECE_ENTRIES = 4096;
// Damage to the first bytes reaches this far at most (one page); records
// whose chunk word lies within it are not asked about.
constexpr int64_t DAMAGE_REACH = 4096;
// Map entries whose records are asked about, at most.
constexpr uint32_t RECORDS_ASKED = 4096;
// The magic as it stands in a header: seven characters and a zero byte.
constexpr uint16_t MAGIC_BYTES = sizeof CF_MAGIC;

int64_t file_offset(uint32_t position) {
  return static_cast<int64_t>(position) + HF_ORIGIN;
}

// One chunk header word, decoded.
struct CHUNK {
  uint32_t size;
  bool in_use;
  bool previous_in_use;
};

CHUNK decode_chunk(uint32_t word) {
  return CHUNK{hf_word_size(word), (word & HF_IN_USE) != 0,
               (word & HF_PREV_IN_USE) != 0};
}

// The store header's words as read: the client word (header record), the
// store end, the free total and the root.
struct STORE_WORDS {
  uint32_t header;
  uint32_t end_word;
  uint32_t free_total;
  uint32_t root;
};

TRACE read_store_words(const RAW_FILE& raw, STORE_WORDS* words) {
  uint32_t* const fields[] = {&words->header, &words->end_word,
                              &words->free_total, &words->root};
  for (uint32_t i = 0; i < 4; ++i) {
    const TRACE got = read_raw_word(raw, i * HF_WORD, fields[i]);
    if (got != TRACE::FOUND) return got;
  }
  return TRACE::FOUND;
}

// Whether the store header's words hold together as the library writes
// them: a header record inside the store, a free total and a root that
// agree, nothing set that the library keeps clear.
bool words_agree(const STORE_WORDS& w) {
  const uint32_t end = hf_word_size(w.end_word);
  if ((w.end_word & HF_PREV_IN_USE) != 0) return false;
  if (end < HF_HEADER_SIZE + HF_MIN_CHUNK) return false;
  if (w.header < CF_FIRST_RECORD ||
      static_cast<uint64_t>(w.header) + CF_HEADER_SIZE > end) {
    return false;
  }
  if (w.free_total > end - HF_HEADER_SIZE) return false;
  if ((w.root & HF_BALANCE_BIT) != 0) return false;
  if ((w.root == 0) != (w.free_total == 0)) return false;
  return w.root == 0 ||
         (w.root >= HF_HEADER_SIZE && w.root + HF_MIN_CHUNK <= end);
}

// The walk over the chunks from the first one: every chunk met must be of a
// possible size within end, carry the previous-in-use bit its neighbour
// calls for, not follow a free chunk when free, and have its footer when
// free; the header record, at header when not 0, must start an in-use
// chunk. The walk ends at end or where the file's bytes end. FOUND when it
// met no fault; *reached receives the position where it stopped.
TRACE walk_chunks(const RAW_FILE& raw, uint32_t end, uint32_t header,
                  uint32_t free_total, uint32_t* reached) {
  uint32_t q = HF_HEADER_SIZE;
  bool previous_in_use = true;
  uint64_t free_seen = 0;
  const uint32_t header_chunk = header == 0 ? 0 : header - HF_WORD;
  while (q < end) {
    uint32_t word = 0;
    const TRACE got = read_raw_word(raw, file_offset(q), &word);
    if (got == TRACE::FAILED) return got;
    if (got == TRACE::NONE) break;
    const CHUNK chunk = decode_chunk(word);
    if (chunk.size < HF_MIN_CHUNK || chunk.size > end - q) return TRACE::NONE;
    if (chunk.previous_in_use != previous_in_use) return TRACE::NONE;
    if (header != 0 && header_chunk > q && header_chunk < q + chunk.size) {
      return TRACE::NONE;
    }
    if (header != 0 && header_chunk == q && !chunk.in_use) return TRACE::NONE;
    if (chunk.in_use) {
      if (chunk.size > RECORD_CHUNK_MOST) return TRACE::NONE;
    } else {
      if (!previous_in_use) return TRACE::NONE;
      free_seen += chunk.size;
      if (free_seen > free_total) return TRACE::NONE;
      uint32_t footer = 0;
      const TRACE foot =
          read_raw_word(raw, file_offset(q + chunk.size - HF_WORD), &footer);
      // A free chunk the file's end cuts off tells nothing either way.
      if (foot != TRACE::FOUND) return foot;
      if (footer != q) return TRACE::NONE;
    }
    previous_in_use = chunk.in_use;
    q += chunk.size;
  }
  *reached = q;
  return TRACE::FOUND;
}

// Whether the header bytes at file offset at describe a file whose block
// map fills the file's last bytes: a possible block size and length, a
// block count that matches, and the header record inside the store that
// ends where the map begins. *end receives that store end.
bool header_holds(const uint8_t* bytes, int64_t at, int64_t file_size,
                  CF_HEADER* header, uint32_t* end) {
  *header = cf_decode_header(bytes);
  const CF_HEADER& h = *header;
  if (h.block_size == 0 || h.block_size > CF_MAX_BLOCK_SIZE) return false;
  if (h.length < 0) return false;
  const int64_t blocks =
      (static_cast<int64_t>(h.length) + h.block_size - 1) / h.block_size;
  if (blocks != h.block_count) return false;
  const int64_t store_end =
      file_size - HF_ORIGIN - static_cast<int64_t>(h.block_count) * CF_ENTRY_SIZE;
  const int64_t record = at - HF_ORIGIN;
  if (record < CF_FIRST_RECORD || record + CF_HEADER_SIZE > store_end ||
      store_end > HF_MAX_END) {
    return false;
  }
  *end = static_cast<uint32_t>(store_end);
  return true;
}

// Whether the map at the file's end holds together with a store ending at
// end: every record inside the store, every stored length within the block
// size, and the chunk words of the records beyond the damage in use and
// large enough. A map that stores no block at all is no evidence.
TRACE map_holds(const RAW_FILE& raw, const CF_HEADER& header, uint32_t end) {
  uint8_t* piece = static_cast<uint8_t*>(
      mem_alloc(static_cast<uint16_t>(MAP_PIECE_ENTRIES * CF_ENTRY_SIZE)));
  if (piece == nullptr) return TRACE::NO_MEMORY;
  TRACE verdict = TRACE::FOUND;
  uint32_t stored_blocks = 0;
  uint32_t asked = 0;
  const int64_t map_at = file_offset(end);
  for (uint32_t first = 0; first < header.block_count && verdict == TRACE::FOUND;
       first += MAP_PIECE_ENTRIES) {
    uint32_t n = header.block_count - first;
    if (n > MAP_PIECE_ENTRIES) n = MAP_PIECE_ENTRIES;
    const int64_t at = map_at + static_cast<int64_t>(first) * CF_ENTRY_SIZE;
    if (file_read_at(raw.fd, piece, n * CF_ENTRY_SIZE, at) !=
        static_cast<int32_t>(n * CF_ENTRY_SIZE)) {
      verdict = TRACE::FAILED;
      break;
    }
    for (uint32_t i = 0; i < n && verdict == TRACE::FOUND; ++i) {
      const CF_MAP_ENTRY entry = cf_decode_entry(piece + i * CF_ENTRY_SIZE);
      if (entry.record == 0) continue;
      ++stored_blocks;
      if (entry.record < CF_FIRST_RECORD || entry.stored == 0 ||
          entry.stored > header.block_size ||
          static_cast<uint64_t>(entry.record) + entry.stored > end) {
        verdict = TRACE::NONE;
        break;
      }
      const int64_t word_at = file_offset(entry.record - HF_WORD);
      if (word_at < DAMAGE_REACH || asked == RECORDS_ASKED) continue;
      ++asked;
      uint32_t word = 0;
      const TRACE got = read_raw_word(raw, word_at, &word);
      const CHUNK chunk = decode_chunk(word);
      if (got != TRACE::FOUND) {
        verdict = got == TRACE::NONE ? TRACE::NONE : got;
      } else if (!chunk.in_use || chunk.size < entry.stored + HF_WORD) {
        verdict = TRACE::NONE;
      }
    }
  }
  mem_free(piece);
  if (verdict == TRACE::FOUND && stored_blocks == 0 && header.block_count != 0) {
    return TRACE::NONE;
  }
  return verdict;
}

// Whether a header record at file offset at fits the file as one whose
// first bytes were damaged: the header holds, its chunk word is that of an
// in-use chunk inside the store, and the map holds.
TRACE header_fits(const RAW_FILE& raw, const uint8_t* bytes, int64_t at) {
  CF_HEADER header;
  uint32_t end = 0;
  if (!header_holds(bytes, at, raw.size, &header, &end)) return TRACE::NONE;
  uint32_t word = 0;
  const TRACE got = read_raw_word(raw, at - HF_WORD, &word);
  if (got != TRACE::FOUND) return got;
  const CHUNK chunk = decode_chunk(word);
  const uint32_t chunk_at = static_cast<uint32_t>(at - HF_ORIGIN - HF_WORD);
  if (!chunk.in_use || chunk.size < CF_HEADER_SIZE + HF_WORD ||
      chunk.size > end - chunk_at) {
    return TRACE::NONE;
  }
  return map_holds(raw, header, end);
}

// Looks for a fitting header in the file's bytes from first to last
// (exclusive), a piece at a time; a magic that straddles two pieces is
// found in the second. *at receives its offset.
TRACE scan_for_header(const RAW_FILE& raw, int64_t first, int64_t last,
                      uint8_t* piece, int32_t* at) {
  int64_t from = first;
  while (from < last) {
    int64_t count = last - from;
    if (count > SCAN_PIECE) count = SCAN_PIECE;
    const int32_t got =
        file_read_at(raw.fd, piece, static_cast<uint32_t>(count), from);
    if (got != count) return TRACE::FAILED;
    for (int64_t i = 0; i + CF_HEADER_SIZE <= count; ++i) {
      if (piece[i] != static_cast<uint8_t>(CF_MAGIC[0]) ||
          std::memcmp(piece + i, CF_MAGIC, MAGIC_BYTES) != 0) {
        continue;
      }
      const TRACE fits = header_fits(raw, piece + i, from + i);
      if (fits == TRACE::NONE) continue;
      if (fits == TRACE::FOUND) *at = static_cast<int32_t>(from + i);
      return fits;
    }
    if (from + count >= last) break;
    from += count - (CF_HEADER_SIZE - 1);
  }
  return TRACE::NONE;
}

}  // namespace

TRACE read_raw_word(const RAW_FILE& raw, int64_t at, uint32_t* value) {
  if (at < 0 || at + HF_WORD > raw.size) return TRACE::NONE;
  uint8_t bytes[HF_WORD];
  if (file_read_at(raw.fd, bytes, HF_WORD, at) != static_cast<int32_t>(HF_WORD)) {
    return TRACE::FAILED;
  }
  *value = load_le32(bytes);
  return TRACE::FOUND;
}

TRACE trace_cut_short(const RAW_FILE& raw, int32_t* expected) {
  // The store header and the first chunk's word, at the least.
  if (raw.size < file_offset(HF_HEADER_SIZE) + HF_WORD) return TRACE::NONE;
  STORE_WORDS words;
  const TRACE got = read_store_words(raw, &words);
  if (got != TRACE::FOUND) return got;
  if (!words_agree(words)) return TRACE::NONE;
  const uint32_t end = hf_word_size(words.end_word);
  // A store that ends within the file holds its header record within it,
  // where the file's classification has read it already.
  if (file_offset(end) <= raw.size) return TRACE::NONE;
  uint32_t reached = 0;
  const TRACE walked =
      walk_chunks(raw, end, words.header, words.free_total, &reached);
  if (walked != TRACE::FOUND) return walked;
  *expected = static_cast<int32_t>(file_offset(end));
  return TRACE::FOUND;
}

TRACE trace_header_further_in(const RAW_FILE& raw, int32_t* at) {
  if (raw.size < file_offset(CF_FIRST_RECORD) + CF_HEADER_SIZE) {
    return TRACE::NONE;
  }
  uint8_t* piece = static_cast<uint8_t*>(mem_alloc(SCAN_PIECE));
  if (piece == nullptr) return TRACE::NO_MEMORY;
  const int64_t head_end = raw.size < HEAD_WINDOW ? raw.size : HEAD_WINDOW;
  int64_t tail_start = raw.size - TAIL_WINDOW;
  if (tail_start < head_end) tail_start = head_end;
  TRACE found = scan_for_header(raw, 0, head_end, piece, at);
  if (found == TRACE::NONE) {
    found = scan_for_header(raw, tail_start, raw.size, piece, at);
  }
  mem_free(piece);
  return found;
}

TRACE trace_store_tiles(const RAW_FILE& raw, uint32_t end, bool cut) {
  uint32_t reached = 0;
  const TRACE walked = walk_chunks(raw, end, 0, HF_MAX_END, &reached);
  if (walked != TRACE::FOUND) return walked;
  return reached == end || cut ? TRACE::FOUND : TRACE::NONE;
}

}  // namespace revaro
