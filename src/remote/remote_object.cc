#include "remote/remote_object.h"

#include <algorithm>
#include <cstring>

#include "base/memory.h"

namespace revaro {

namespace {

// The magic's first bytes, common to both formats of compressed file: at
// the start of a file of format 2, at its header record in one of format 1.
constexpr char COMPRESSED_PREFIX[] = "ZKW0";
constexpr size_t PREFIX_BYTES = 4;
// A file of format 2 gives its block count at FORMAT2_COUNT_AT; its map
// is a tree of pages of MAP_FANOUT entries, each page a record of about
// MAP_PAGE_ROOM bytes.
constexpr int64_t FORMAT2_COUNT_AT = 40;
constexpr uint64_t MAP_FANOUT = 256;
constexpr int64_t MAP_PAGE_ROOM = 4096 + 64;
// Where a file of format 1 keeps what its open reads: the client word (the
// header record's store position) at 0; in the header record the block
// count, and in its trailer the checksum record's position; the map of 6
// bytes a block at the file's end; a checksum of 4 bytes a block. Store
// position p is file offset p + 4.
constexpr int64_t STORE_ORIGIN = 4;
constexpr int64_t HEADER_COUNT_AT = 14;
constexpr int64_t TRAILER_MAGIC_AT = 16;
constexpr char TRAILER_MAGIC[] = "ZKC1";
constexpr int64_t TRAILER_SUMS_AT = 20;
constexpr int64_t TRAILER_END = 28;
constexpr int64_t MAP_ENTRY_BYTES = 6;
constexpr int64_t SUM_BYTES = 4;
// Room for the chunk heads and spare bytes around those records.
constexpr int64_t RECORD_SLACK = 4096;

uint32_t word_at(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 |
         uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// Where the tail the open fetches starts: for a file of format 1 whose
// header the head holds, the start of its map, or of its checksum record
// where that lies nearer the end than REMOTE_TAIL_MAX; for one whose header
// lies past the head, room for the checksums of as many blocks as the
// bytes after the header could map, before it; for one of format 2,
// room for its whole map before the end. -1 when the head shows no
// compressed file.
int64_t tail_start(const REMOTE_RANGE& head, int64_t size) {
  const uint8_t* bytes = head.bytes;
  if (head.length >= FORMAT2_COUNT_AT + 8 &&
      std::memcmp(bytes, COMPRESSED_PREFIX, PREFIX_BYTES) == 0) {
    // A fresh file's map pages follow its blocks: room for every page.
    uint64_t count = 0;
    for (int i = 7; i >= 0; --i) count = count << 8 | bytes[FORMAT2_COUNT_AT + i];
    int64_t pages = 0;
    for (uint64_t level = count; level > 1 && pages < REMOTE_TAIL_MAX;) {
      level = (level + MAP_FANOUT - 1) / MAP_FANOUT;
      pages += static_cast<int64_t>(level);
    }
    const int64_t map = std::min(pages, REMOTE_TAIL_MAX) * MAP_PAGE_ROOM;
    return size - std::clamp(map, REMOTE_TAIL_MIN, REMOTE_TAIL_MAX);
  }
  if (head.length < STORE_ORIGIN) return -1;
  const int64_t header = int64_t{word_at(bytes)} + STORE_ORIGIN;
  if (header >= head.length && header < size) {
    // A header past the head, as a commit leaves it: just before the map,
    // after the checksum record. The bytes past it bound the block count.
    // The checksum record keeps room to grow: half as much again.
    const int64_t count = (size - header) / MAP_ENTRY_BYTES;
    return header - SUM_BYTES * count * 3 / 2 - RECORD_SLACK;
  }
  if (header + TRAILER_END > head.length ||
      std::memcmp(bytes + header, COMPRESSED_PREFIX, PREFIX_BYTES) != 0) {
    return -1;
  }
  const int64_t count = bytes[header + HEADER_COUNT_AT] |
                        bytes[header + HEADER_COUNT_AT + 1] << 8;
  int64_t start = size - MAP_ENTRY_BYTES * count - STORE_ORIGIN;
  if (std::memcmp(bytes + header + TRAILER_MAGIC_AT, TRAILER_MAGIC,
                  PREFIX_BYTES) == 0) {
    const int64_t sums =
        int64_t{word_at(bytes + header + TRAILER_SUMS_AT)} + STORE_ORIGIN;
    if (sums < start && sums + SUM_BYTES * count <= size &&
        size - sums <= REMOTE_TAIL_MAX) {
      start = sums;
    }
  }
  return start;
}

void drop(REMOTE_RANGE* range) {
  if (range->bytes != nullptr) mem_free(range->bytes);
  *range = REMOTE_RANGE{-1, 0, 0, nullptr, false, false, 0};
}

// Frees least recently used ranges, never newest nor those the open kept,
// until the reused ones hold at most REMOTE_REUSED_KEEP bytes, the others
// at most keep, and a slot is free.
void make_room(REMOTE_OBJECT* object, const REMOTE_RANGE* newest) {
  for (;;) {
    int64_t held[2] = {0, 0};
    REMOTE_RANGE* oldest[2] = {nullptr, nullptr};
    bool free_slot = false;
    for (REMOTE_RANGE& range : object->ranges) {
      if (range.start < 0) {
        free_slot = true;
        continue;
      }
      if (&range == newest || range.kept) continue;
      const int kind = range.reused ? 1 : 0;
      held[kind] += range.length;
      if (oldest[kind] == nullptr || range.used < oldest[kind]->used) {
        oldest[kind] = &range;
      }
    }
    REMOTE_RANGE* victim = nullptr;
    if (held[1] > REMOTE_REUSED_KEEP) {
      victim = oldest[1];
    } else if (held[0] > object->keep || !free_slot) {
      victim = oldest[0] != nullptr ? oldest[0] : oldest[1];
    }
    if (victim == nullptr) return;
    drop(victim);
  }
}

REMOTE_RANGE* free_slot(REMOTE_OBJECT* object) {
  for (REMOTE_RANGE& range : object->ranges) {
    if (range.start < 0) return &range;
  }
  return nullptr;
}

// Fetches [start, start + length) into a range of its own; null with
// object->fault set on failure.
REMOTE_RANGE* fetch(REMOTE_OBJECT* object, int64_t start, int64_t length) {
  make_room(object, nullptr);
  REMOTE_RANGE* range = free_slot(object);
  auto* bytes = static_cast<uint8_t*>(mem_alloc_wide(static_cast<size_t>(length)));
  if (range == nullptr || bytes == nullptr) {
    if (bytes != nullptr) mem_free(bytes);
    object->fault = REMOTE_RESULT::NO_MEMORY;
    return nullptr;
  }
  int64_t got = 0;
  const REMOTE_RESULT result = remote_fetch(object->link, start,
                                            start + length - 1, bytes, &got,
                                            &object->pin);
  if (result == REMOTE_RESULT::EMPTY) {
    mem_free(bytes);
    return range;  // an empty object: nothing is held
  }
  if (result != REMOTE_RESULT::OK) {
    mem_free(bytes);
    object->fault = result;
    return nullptr;
  }
  *range = REMOTE_RANGE{start, got, ++object->clock, bytes, false, false,
                        ++object->fetches};
  make_room(object, range);
  return range;
}

const REMOTE_RANGE* holding(const REMOTE_OBJECT* object, int64_t at) {
  for (const REMOTE_RANGE& range : object->ranges) {
    if (range.start >= 0 && at >= range.start &&
        at < range.start + range.length) {
      return &range;
    }
  }
  return nullptr;
}

// Where the first held range after at starts; the object's end when none.
int64_t next_held(const REMOTE_OBJECT* object, int64_t at) {
  int64_t next = object->pin.size;
  for (const REMOTE_RANGE& range : object->ranges) {
    if (range.start > at && range.start < next) next = range.start;
  }
  return next;
}

// The request for a read missing at, which needs up to need: at least the
// minimum, more for a reader that carries on just past bytes held, at most
// REMOTE_MAX_FETCH,
// never past the object's end, and not into bytes already held beyond what
// the read needs.
int64_t fetch_length(REMOTE_OBJECT* object, int64_t at, int64_t need) {
  if (at > 0 && holding(object, at - 1) != nullptr) {
    object->next_fetch = std::min(object->next_fetch * 2, REMOTE_MAX_FETCH);
  } else {
    object->next_fetch = REMOTE_MIN_FETCH;
  }
  // A long read is served by several requests, none past the bound.
  int64_t length =
      std::min(std::max(need, object->next_fetch), REMOTE_MAX_FETCH);
  const int64_t held = next_held(object, at);
  if (at + need <= held) length = std::min(length, held - at);
  return std::min(length, object->pin.size - at);
}

}  // namespace

REMOTE_OBJECT* remote_object_open(const char* name, int64_t keep,
                                  REMOTE_RESULT* result) {
  auto* object =
      static_cast<REMOTE_OBJECT*>(mem_alloc_wide(sizeof(REMOTE_OBJECT)));
  if (object == nullptr) {
    *result = REMOTE_RESULT::NO_MEMORY;
    return nullptr;
  }
  std::memset(object, 0, sizeof *object);
  for (REMOTE_RANGE& range : object->ranges) drop(&range);
  object->pin.size = -1;
  object->keep = keep;
  object->next_fetch = REMOTE_MIN_FETCH;
  object->link = remote_link_open(name, result);
  if (object->link == nullptr) {
    mem_free(object);
    return nullptr;
  }
  REMOTE_RANGE* head = fetch(object, 0, REMOTE_HEAD_BYTES);
  if (head == nullptr) {
    *result = object->fault;
    remote_object_close(object);
    return nullptr;
  }
  head->kept = true;
  const int64_t size = object->pin.size;
  const int64_t wanted = head->start == 0 ? tail_start(*head, size) : -1;
  if (wanted >= 0 && size > REMOTE_HEAD_BYTES) {
    // Never more than the bound, whatever a damaged header says.
    const int64_t start =
        std::max({REMOTE_HEAD_BYTES, wanted, size - REMOTE_TAIL_MAX});
    REMOTE_RANGE* tail = fetch(object, start, size - start);
    if (tail == nullptr) {
      *result = object->fault;
      remote_object_close(object);
      return nullptr;
    }
    tail->kept = true;
  }
  *result = REMOTE_RESULT::OK;
  return object;
}

void remote_object_close(REMOTE_OBJECT* object) {
  if (object == nullptr) return;
  for (REMOTE_RANGE& range : object->ranges) drop(&range);
  remote_link_close(object->link);
  mem_free(object);
}

int64_t remote_object_read(REMOTE_OBJECT* object, void* buffer, uint64_t count,
                           int64_t offset) {
  if (offset < 0) return -1;
  if (offset >= object->pin.size) return 0;
  const int64_t total = std::min(static_cast<int64_t>(count),
                                 object->pin.size - offset);
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  ++object->clock;
  while (done < total) {
    const int64_t at = offset + done;
    auto* range = const_cast<REMOTE_RANGE*>(holding(object, at));
    if (range == nullptr) {
      range = fetch(object, at, fetch_length(object, at, total - done));
      if (range == nullptr) return -1;
      if (range->start != at) return -1;  // the object ended early
    } else if (object->fetches > range->fetched) {
      range->reused = true;
    }
    const int64_t n =
        std::min(total - done, range->start + range->length - at);
    std::memcpy(out + done, range->bytes + (at - range->start),
                static_cast<size_t>(n));
    range->used = object->clock;
    done += n;
  }
  return done;
}

}  // namespace revaro
