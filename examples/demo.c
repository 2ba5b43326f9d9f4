/* A small program that uses only the public interface: it creates a
 * compressed file, writes to it, seeks, reads back, closes it and asks the
 * library what kind of file it left. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "revaro/revaro.h"

#define CACHE_KB 16
#define BLOCK_SIZE 4096
#define LINES 200
#define LINE_LENGTH 32

static int check(ZKW_STATUS status, const char* what) {
  if (status != ZKW_OK) fprintf(stderr, "%s failed with status %d\n", what,
                                (int)status);
  return status == ZKW_OK;
}

static int run(const char* path) {
  int16_t handle = -1;
  int32_t done = 0;
  int32_t position = 0;
  int32_t length = 0;
  char line[64];
  char back[64];
  int i;

  /* Create the file compressed, with a 16 KB cache of 4096-byte blocks. */
  if (!check(ZKW_OPEN(&handle, path, ZKW_FLAG_CREATE, ZKW_COMPRESSED,
                      CACHE_KB, BLOCK_SIZE), "ZKW_OPEN")) return 0;
  for (i = 0; i < LINES; ++i) {
    int n = snprintf(line, sizeof line, "line %03d: the same words, again\n", i);
    if (!check(ZKW_WRITE(handle, line, n, &done), "ZKW_WRITE")) return 0;
  }

  /* Overwrite the start of line 100 in place, then read that line back. */
  snprintf(line, sizeof line, "LINE 100");
  if (!check(ZKW_SEEK(handle, 100 * LINE_LENGTH, ZKW_SEEK_SET, &position),
             "ZKW_SEEK") ||
      !check(ZKW_WRITE(handle, line, 8, &done), "ZKW_WRITE") ||
      !check(ZKW_SEEK(handle, -8, ZKW_SEEK_CUR, &position), "ZKW_SEEK") ||
      !check(ZKW_READ(handle, back, LINE_LENGTH, &done), "ZKW_READ")) {
    return 0;
  }
  back[done] = '\0';
  printf("at %ld: %s", (long)position, back);
  if (!check(ZKW_LENGTH(handle, &length), "ZKW_LENGTH") ||
      !check(ZKW_CLOSE(handle), "ZKW_CLOSE")) {
    return 0;
  }

  {
    int16_t kind = 0;
    int32_t logical = 0;
    int32_t physical = 0;
    ZKW_EXISTS(path, &kind, &logical, &physical);
    printf("%s: kind %d (library version %d), %ld bytes of content in %ld "
           "bytes on disk\n",
           path, (int)kind, (int)ZKW_VERSION(), (long)logical,
           (long)physical);
    return kind == ZKW_LIBRARY_VERSION && logical == length &&
           strncmp(back, "LINE 100", 8) == 0;
  }
}

int main(void) {
  char directory[] = "/tmp/revaro-demo-XXXXXX";
  char path[sizeof directory + 16];
  int ok;
  if (mkdtemp(directory) == NULL) {
    perror("mkdtemp");
    return 1;
  }
  snprintf(path, sizeof path, "%s/notes.zkw", directory);
  ok = run(path);
  remove(path);
  rmdir(directory);
  return ok ? 0 : 1;
}
