#include "compressed/cf2_check.h"

#include <cstring>

#include "base/crc32c.h"
#include "base/memory.h"
#include "codec/block_codec.h"
#include "compressed/cf2.h"
#include "compressed/cf2_block.h"
#include "compressed/cf2_file.h"
#include "compressed/cf2_header.h"
#include "compressed/cf2_map.h"
#include "compressed/cf_format.h"
#include "records/hf.h"
#include "records/hf_walk.h"

namespace revaro {

namespace {

// The word before a record: a record position less this is its chunk's.
constexpr uint64_t CHUNK_WORD = 8;

// An order-free sum of a multiset of record positions: equal sums for the
// records the map names and the in-use chunks mean each is named once.
uint64_t mix(uint64_t v) {
  v ^= v >> 33;
  v *= 0xFF51AFD7ED558CCDull;
  v ^= v >> 33;
  v *= 0xC4CEB9FE1A85EC53ull;
  return v ^ (v >> 33);
}

struct RUN {
  int16_t store;
  CF2_HEADER header;
  CF2_REPORT report;
  void* context;
  int32_t problems;
  bool stopped;
  bool failed;                        // a read failed: stop
  uint8_t* pages[CF2_MAX_DEPTH + 1];  // one buffer a level
  uint8_t* packed;
  uint8_t* block;
  uint64_t named_sum;   // of records the map names
  uint64_t in_use_sum;  // of in-use chunks' records
};

bool going(const RUN* run) { return !run->stopped && !run->failed; }

void problem(RUN* run, CF2_PROBLEM what, int64_t offset, int64_t block) {
  ++run->problems;
  if (!run->stopped && !run->report(run->context, what, offset, block)) {
    run->stopped = true;
  }
}

// Passes on the blocks examined so far, at most the block count.
void progress(RUN* run, uint64_t done) {
  const uint64_t count = run->header.block_count;
  if (!run->stopped &&
      !run->report(run->context, CF2_PROGRESS,
                   static_cast<int64_t>(done < count ? done : count),
                   static_cast<int64_t>(count))) {
    run->stopped = true;
  }
}

void visit_chunk(void* context, uint64_t position, uint64_t, bool in_use) {
  auto* run = static_cast<RUN*>(context);
  if (in_use) run->in_use_sum += mix(position + CHUNK_WORD);
}

// The store, chunk by chunk and its tree.
void check_store(RUN* run, uint64_t file_size) {
  if ((run->header.end_word >> 2) != file_size) {
    problem(run, CF2_PROBLEM_STORE_END, CF2_END_WORD, -1);
  }
  uint64_t at = 0;
  const int16_t walked = hf_walk(run->store, visit_chunk, run, &at);
  if (walked < 0) {
    run->failed = true;
    return;
  }
  static const CF2_PROBLEM FAULTS[] = {
      CF2_PROBLEM_CHUNK,           CF2_PROBLEM_CHUNK,
      CF2_PROBLEM_PREVIOUS_BIT,    CF2_PROBLEM_FOOTER,
      CF2_PROBLEM_FREE_NEIGHBOURS, CF2_PROBLEM_LAST_IN_USE,
      CF2_PROBLEM_FREE_TOTAL};
  if (walked != HF_WALK_SOUND) {
    problem(run, FAULTS[walked], static_cast<int64_t>(at), -1);
    return;
  }
  if (hf_check(run->store) != 0) problem(run, CF2_PROBLEM_TREE, -1, -1);
}

// Reads a page (level's buffer) named by named: false after a problem or
// a failure.
bool read_page(RUN* run, uint32_t level, const CF2_ENTRY& named) {
  uint64_t length = 0;
  const int16_t found = hf_record_at_wide(run->store, named.record, &length);
  if (found < 0) {
    run->failed = true;
    return false;
  }
  if (found == 0 || length < CF2_PAGE_BYTES) {
    problem(run, CF2_PROBLEM_PAGE, static_cast<int64_t>(named.record), -1);
    return false;
  }
  uint8_t* bytes = run->pages[level];
  if (hf_seek_wide(run->store, named.record) != named.record ||
      hf_read(run->store, CF2_PAGE_BYTES, bytes) != CF2_PAGE_BYTES) {
    run->failed = true;
    return false;
  }
  if (crc32c(0, bytes, CF2_PAGE_BYTES) != named.crc) {
    problem(run, CF2_PROBLEM_PAGE, static_cast<int64_t>(named.record), -1);
    return false;
  }
  run->named_sum += mix(named.record);
  return true;
}

// One stored block: its entry against the rules, its bytes against their
// sum, its expansion against the block size.
void check_block(RUN* run, uint64_t n, const CF2_ENTRY& entry) {
  const uint32_t size = run->header.block_size;
  const auto offset = static_cast<int64_t>(entry.record);
  const auto block = static_cast<int64_t>(n);
  uint64_t room = 0;
  const int16_t found = hf_record_at_wide(run->store, entry.record, &room);
  if (found < 0) {
    run->failed = true;
    return;
  }
  if (found == 0) {
    problem(run, CF2_PROBLEM_ENTRY_RECORD, offset, block);
    return;
  }
  run->named_sum += mix(entry.record);
  const bool raw = (entry.stored & CF2_RAW) != 0;
  const uint32_t stored = entry.stored & ~CF2_RAW;
  if ((raw ? stored != size : stored == 0 || stored >= size) || stored > room) {
    problem(run, CF2_PROBLEM_ENTRY_LENGTH, offset, block);
    return;
  }
  if (hf_seek_wide(run->store, entry.record) != entry.record ||
      hf_read_wide(run->store, stored, run->packed) != stored) {
    run->failed = true;
    return;
  }
  if (crc32c(0, run->packed, stored) != entry.crc) {
    problem(run, CF2_PROBLEM_CHECKSUM, offset, block);
    return;
  }
  if (raw) return;
  const int16_t r = cf2_unpack(run->header, run->packed, stored, run->block);
  if (r == BC_E_MEMORY) {
    run->failed = true;
  } else if (r != BC_OK) {
    problem(run, CF2_PROBLEM_DECODE, offset, block);
  }
}

// The page named (at level, covering blocks from first) and all below it.
void check_page(RUN* run, uint32_t level, uint64_t first,
                const CF2_ENTRY& named) {
  if (!going(run) || !read_page(run, level, named)) return;
  const uint64_t span = uint64_t{1} << (8 * (level - 1));
  const uint64_t count = run->header.block_count;
  for (uint32_t i = 0; i < CF2_PAGE_ENTRIES && going(run); ++i) {
    // The level's buffer is read again below only by pages of this one's
    // subtree, which lie at lower levels.
    const CF2_ENTRY entry =
        cf2_decode_entry(run->pages[level] + i * CF2_ENTRY_SIZE);
    const uint64_t start = first + i * span;
    if (start >= count) {
      if (entry.record != 0 || entry.stored != 0 || entry.crc != 0) {
        problem(run, CF2_PROBLEM_PAGE, static_cast<int64_t>(named.record), -1);
        return;
      }
      continue;
    }
    if (entry.record == 0) continue;
    if (level == 1) {
      check_block(run, start, entry);
    } else {
      check_page(run, level - 1, start, entry);
    }
  }
  if (level == 1) progress(run, first + CF2_PAGE_ENTRIES);
}

bool allocate(RUN* run) {
  const uint32_t size = run->header.block_size;
  run->packed = static_cast<uint8_t*>(mem_alloc_wide(cf2_packed_room(size)));
  run->block = static_cast<uint8_t*>(mem_alloc_wide(cf2_block_room(size)));
  if (run->packed == nullptr || run->block == nullptr) return false;
  for (uint32_t k = 1; k <= run->header.depth; ++k) {
    run->pages[k] = static_cast<uint8_t*>(mem_alloc(CF2_PAGE_BYTES));
    if (run->pages[k] == nullptr) return false;
  }
  return true;
}

void release(RUN* run) {
  if (run->packed != nullptr) mem_free(run->packed);
  if (run->block != nullptr) mem_free(run->block);
  for (uint8_t* page : run->pages) {
    if (page != nullptr) mem_free(page);
  }
}

}  // namespace

int32_t cf2_check(const char* path, const DEVICE_OPS* device,
                  CF2_REPORT report, void* context) {
  RUN run;
  std::memset(&run, 0, sizeof run);
  run.report = report;
  run.context = context;
  run.store = hf_open_wide(path, MODE_OPEN_READ, 0, device, 0);
  if (run.store < 0) return -1;
  const uint64_t size = hf_file_length_wide(run.store);
  uint8_t bytes[CF2_HEADER_SIZE];
  bool sound = false;
  if (size == HF_FAILED) {
    run.failed = true;
  } else if (size < CF2_HEADER_SIZE) {
    // Cut short inside its header.
    problem(&run, CF2_PROBLEM_HEADER, 0, -1);
  } else if (hf_seek_wide(run.store, 0) == 0 &&
             hf_read(run.store, CF2_HEADER_SIZE, bytes) == CF2_HEADER_SIZE) {
    sound = cf2_decode_header(bytes, size, &run.header) == CF2_SOUND;
    if (!sound) problem(&run, CF2_PROBLEM_HEADER, 0, -1);
  } else {
    run.failed = true;
  }
  if (sound && run.header.block_size > CF2_MAX_HELD_BLOCK) {
    problem(&run, CF2_PROBLEM_HEADER, 12, -1);
    sound = false;
  }
  if (sound && !allocate(&run)) run.failed = true;
  if (sound && going(&run)) check_store(&run, size);
  if (sound && going(&run) && run.header.map_root != 0) {
    check_page(&run, run.header.depth, 0,
               CF2_ENTRY{run.header.map_root, 0, run.header.root_crc});
  }
  // Compared only when the whole map was seen.
  if (sound && going(&run) && run.named_sum != run.in_use_sum) {
    problem(&run, CF2_PROBLEM_SHARED, -1, -1);
  }
  if (sound && going(&run)) progress(&run, run.header.block_count);
  release(&run);
  hf_close(run.store);
  return run.failed ? -1 : run.problems;
}

}  // namespace revaro
