/* Random 4 KiB overwrites of a file through the library, and the judge of
 * what a crash left of them. Write i of a run with seed S goes to slot
 * slot_of(S, i) (a 4096-byte slot of the file's first length bytes) and
 * fills it with a line naming slot, write and seed, repeated: each slot says
 * which write made it. A commit after every E writes makes "write count N"
 * the whole state: the slots the first N writes touched hold their last one,
 * every other byte the original content.
 *
 *   format2_slots write FILE SEED FIRST COUNT EVERY
 *       writes FIRST to FIRST + COUNT - 1 through revaro_write64, flushing
 *       after every write whose count is a multiple of EVERY, and prints
 *       that count on its own line once the flush returned
 *   format2_slots judge FILE SEED LOW HIGH
 *       finds the one count N of LOW to HIGH whose state the touched slots
 *       show and prints it; exit status 1 when none fits
 *   format2_slots whole FILE SEED N ORIGINAL
 *       compares every byte of FILE with ORIGINAL patched by the first N
 *       writes; exit status 1 at the first difference
 *
 * FILE may be plain or compressed (through a mount: a plain file). The
 * slots span the length FILE has when a command starts. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "revaro/revaro.h"

#define SLOT 4096
#define STEP (1 << 20)

static uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

static uint64_t slot_of(uint64_t seed, uint64_t write, uint64_t slots) {
  return mix(seed * 1000000007ull + write) % slots;
}

/* The 4096 bytes write `write` puts in slot `slot`. */
static void fill(char* out, uint64_t seed, uint64_t write, uint64_t slot) {
  char line[96];
  const int n = snprintf(line, sizeof line,
                         "revaro slot %010" PRIu64 " write %08" PRIu64
                         " seed %08" PRIu64 "\n",
                         slot, write, seed);
  for (int at = 0; at < SLOT; at += n) {
    memcpy(out + at, line, (size_t)(SLOT - at < n ? SLOT - at : n));
  }
}

static int16_t open_file(const char* path, uint32_t flags) {
  REVARO_OPTIONS o;
  revaro_options_init(&o);
  o.flags = flags;
  int16_t h = -1;
  const ZKW_STATUS s = revaro_open(&h, path, &o);
  if (s != ZKW_OK) {
    fprintf(stderr, "%s: open failed, status %d\n", path, (int)s);
    exit(1);
  }
  return h;
}

static uint64_t slots_of(int16_t h) {
  int64_t length = 0;
  if (revaro_length64(h, &length) != ZKW_OK || length < SLOT) exit(1);
  return (uint64_t)length / SLOT;
}

static int read_at(int16_t h, int64_t at, char* buffer, size_t count) {
  size_t done = 0;
  return revaro_seek64(h, at, ZKW_SEEK_SET, NULL) == ZKW_OK &&
         revaro_read64(h, buffer, count, &done) == ZKW_OK && done == count;
}

static int run_write(const char* path, uint64_t seed, uint64_t first,
                     uint64_t count, uint64_t every) {
  const int16_t h = open_file(path, ZKW_FLAG_WRITE);
  const uint64_t slots = slots_of(h);
  char block[SLOT];
  for (uint64_t i = first; i < first + count; ++i) {
    const uint64_t slot = slot_of(seed, i, slots);
    fill(block, seed, i, slot);
    if (revaro_seek64(h, (int64_t)(slot * SLOT), ZKW_SEEK_SET, NULL) !=
            ZKW_OK ||
        revaro_write64(h, block, SLOT) != ZKW_OK) {
      fprintf(stderr, "write %" PRIu64 " failed\n", i);
      return 1;
    }
    if ((i + 1) % every == 0) {
      const ZKW_STATUS s = ZKW_FLUSH(h);
      if (s != ZKW_OK) {
        fprintf(stderr, "flush after write %" PRIu64 ": status %d\n", i, (int)s);
        return 1;
      }
      printf("%" PRIu64 "\n", i + 1);
      fflush(stdout);
    }
  }
  return ZKW_CLOSE(h) == ZKW_OK ? 0 : 1;
}

/* For each slot the writes below `high` touch, the write its bytes name
 * (-1: none, the original bytes or damage); then the count that fits. */
static int run_judge(const char* path, uint64_t seed, uint64_t low,
                     uint64_t high) {
  const int16_t h = open_file(path, 0);
  const uint64_t slots = slots_of(h);
  int64_t* seen = malloc(sizeof(int64_t) * high);
  char block[SLOT];
  char want[SLOT];
  for (uint64_t i = 0; i < high; ++i) {
    const uint64_t slot = slot_of(seed, i, slots);
    if (!read_at(h, (int64_t)(slot * SLOT), block, SLOT)) {
      fprintf(stderr, "slot %" PRIu64 ": read failed\n", slot);
      return 1;
    }
    seen[i] = -1;
    uint64_t named = 0;
    if (sscanf(block, "revaro slot %*u write %" SCNu64, &named) == 1 &&
        named < high) {
      fill(want, seed, named, slot);
      if (memcmp(want, block, SLOT) == 0) seen[i] = (int64_t)named;
    }
  }
  ZKW_CLOSE(h);
  /* Count n fits when each touched slot holds the last write below n to it,
   * and a slot only writes at or past n touch holds none of them. */
  int64_t* last = malloc(sizeof(int64_t) * slots);
  for (uint64_t s = 0; s < slots; ++s) last[s] = -1;
  for (uint64_t n = low; n <= high; ++n) {
    for (uint64_t j = 0; j < n; ++j) last[slot_of(seed, j, slots)] = (int64_t)j;
    int fits = 1;
    for (uint64_t i = 0; i < high && fits; ++i) {
      fits = seen[i] == last[slot_of(seed, i, slots)];
    }
    for (uint64_t j = 0; j < n; ++j) last[slot_of(seed, j, slots)] = -1;
    if (fits) {
      printf("%" PRIu64 "\n", n);
      free(last);
      free(seen);
      return 0;
    }
  }
  free(last);
  fprintf(stderr, "no write count from %" PRIu64 " to %" PRIu64 " fits\n",
          low, high);
  free(seen);
  return 1;
}

static int run_whole(const char* path, uint64_t seed, uint64_t n,
                     const char* original) {
  const int16_t h = open_file(path, 0);
  const uint64_t slots = slots_of(h);
  FILE* in = fopen(original, "rb");
  if (in == NULL) return 1;
  /* The last write to each slot, looked up by slot when a step holds it. */
  int64_t* last = malloc(sizeof(int64_t) * slots);
  for (uint64_t s = 0; s < slots; ++s) last[s] = -1;
  for (uint64_t i = 0; i < n; ++i) last[slot_of(seed, i, slots)] = (int64_t)i;
  char* got = malloc(STEP);
  char* want = malloc(STEP);
  int64_t at = 0;
  for (;;) {
    size_t done = 0;
    if (revaro_read64(h, got, STEP, &done) != ZKW_OK) {
      fprintf(stderr, "read at %" PRId64 " failed\n", at);
      return 1;
    }
    const size_t expected = fread(want, 1, STEP, in);
    if (done != expected) {
      fprintf(stderr, "length differs after %" PRId64 "\n", at);
      return 1;
    }
    if (done == 0) break;
    for (size_t off = 0; off + SLOT <= done; off += SLOT) {
      const uint64_t slot = (uint64_t)(at + (int64_t)off) / SLOT;
      if (slot < slots && last[slot] >= 0) {
        fill(want + off, seed, (uint64_t)last[slot], slot);
      }
    }
    if (memcmp(got, want, done) != 0) {
      fprintf(stderr, "bytes differ in %" PRId64 " to %" PRId64 "\n", at,
              at + (int64_t)done);
      return 1;
    }
    at += (int64_t)done;
  }
  printf("%" PRId64 " bytes as expected\n", at);
  ZKW_CLOSE(h);
  fclose(in);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 7 && strcmp(argv[1], "write") == 0) {
    return run_write(argv[2], strtoull(argv[3], NULL, 10),
                     strtoull(argv[4], NULL, 10), strtoull(argv[5], NULL, 10),
                     strtoull(argv[6], NULL, 10));
  }
  if (argc == 6 && strcmp(argv[1], "judge") == 0) {
    return run_judge(argv[2], strtoull(argv[3], NULL, 10),
                     strtoull(argv[4], NULL, 10), strtoull(argv[5], NULL, 10));
  }
  if (argc == 6 && strcmp(argv[1], "whole") == 0) {
    return run_whole(argv[2], strtoull(argv[3], NULL, 10),
                     strtoull(argv[4], NULL, 10), argv[5]);
  }
  fprintf(stderr,
          "usage: format2_slots write FILE SEED FIRST COUNT EVERY\n"
          "       format2_slots judge FILE SEED LOW HIGH\n"
          "       format2_slots whole FILE SEED N ORIGINAL\n");
  return 2;
}
