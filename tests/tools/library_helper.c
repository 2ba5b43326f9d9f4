/* What the tool's tests need from the library and the tool cannot do:
 *
 *   library_helper overwrite FILE COUNT SEED [noise]
 *     COUNT overwrites of 4096 bytes at random places of FILE, each with
 *     bytes taken from elsewhere in the file (or, with noise, with bytes
 *     that do not compress), as an editor or a database rewrites a file in
 *     place; a compressed file is left with free space inside.
 *
 *   library_helper abandon FILE BYTES
 *     FILE made anew as a compressed file and BYTES bytes written to it,
 *     then the process ends without closing it, as a crash in the middle of
 *     a copy does: the written bytes and the rollback journal stay behind.
 *
 * Exit 0 when every call succeeded, 1 when one failed, 2 for wrong usage. */
#include <stdio.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>

#include "revaro/revaro.h"

#define PIECE 4096

/* A small generator of its own, the same on every system. */
static uint32_t next(uint32_t* state) {
  *state = *state * 1103515245u + 12345u;
  return *state >> 8;
}

static int overwrite(const char* path, long count, uint32_t state, int noise) {
  /* The noise has a generator of its own, so that the same seed overwrites
   * the same places with or without it. */
  uint32_t noise_state = state ^ 0x5bd1e995u;
  int16_t h = -1;
  int32_t length = 0;
  static char piece[PIECE];
  if (ZKW_OPEN(&h, path, ZKW_FLAG_WRITE, ZKW_COMPRESSED, 1024, 4096) != ZKW_OK ||
      ZKW_LENGTH(h, &length) != ZKW_OK || length <= PIECE) {
    fprintf(stderr, "library_helper: %s: cannot open it, or shorter than a piece\n",
            path);
    if (h >= 0) ZKW_CLOSE(h);
    return 1;
  }
  for (long i = 0; i < count; ++i) {
    const int32_t from = (int32_t)(next(&state) % (uint32_t)(length - PIECE));
    const int32_t at = (int32_t)(next(&state) % (uint32_t)(length - PIECE));
    int32_t done = PIECE;
    int ok = 1;
    if (noise) {
      for (int k = 0; k < PIECE; ++k) piece[k] = (char)next(&noise_state);
    } else {
      ok = ZKW_SEEK(h, from, ZKW_SEEK_SET, NULL) == ZKW_OK &&
           ZKW_READ(h, piece, PIECE, &done) == ZKW_OK && done == PIECE;
    }
    ok = ok && ZKW_SEEK(h, at, ZKW_SEEK_SET, NULL) == ZKW_OK &&
         ZKW_WRITE(h, piece, PIECE, &done) == ZKW_OK && done == PIECE;
    if (!ok) {
      fprintf(stderr, "library_helper: %s: a call failed\n", path);
      ZKW_CLOSE(h);
      return 1;
    }
  }
  return ZKW_CLOSE(h) == ZKW_OK ? 0 : 1;
}

static int abandon(const char* path, long bytes) {
  int16_t h = -1;
  static char piece[PIECE];
  if (ZKW_OPEN(&h, path, ZKW_FLAG_CREATE, ZKW_COMPRESSED, 16, 4096) != ZKW_OK) {
    fprintf(stderr, "library_helper: %s: cannot create it\n", path);
    return 1;
  }
  uint32_t state = 1;
  for (long at = 0; at < bytes; at += PIECE) {
    for (int k = 0; k < PIECE; ++k) piece[k] = (char)('a' + next(&state) % 4);
    int32_t done = 0;
    if (ZKW_WRITE(h, piece, PIECE, &done) != ZKW_OK || done != PIECE) {
      fprintf(stderr, "library_helper: %s: a write failed\n", path);
      return 1;
    }
  }
  _exit(0);
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "abandon") == 0)
    return abandon(argv[2], strtol(argv[3], NULL, 10));
  if ((argc == 5 || argc == 6) && strcmp(argv[1], "overwrite") == 0)
    return overwrite(argv[2], strtol(argv[3], NULL, 10),
                     (uint32_t)strtoul(argv[4], NULL, 10),
                     argc == 6 && strcmp(argv[5], "noise") == 0);
  fprintf(stderr, "usage: library_helper overwrite FILE COUNT SEED [noise]\n"
                  "       library_helper abandon FILE BYTES\n");
  return 2;
}
