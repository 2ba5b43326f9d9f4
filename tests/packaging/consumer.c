/* A program of another project: writes a compressed file through revaro,
 * reads it back, and checks what the library says about it. */
#include <stdio.h>
#include <string.h>

#include <revaro/revaro.h>
#include <revaro/window.h>

#define BLOCK_SIZE 1024
#define LENGTH 5000 /* several blocks */

int main(int argc, char** argv) {
  static char data[LENGTH];
  static char back[LENGTH];
  int16_t handle = -1;
  int16_t kind = 0;
  int32_t done = 0;
  int32_t logical = 0;
  int i;
  if (argc != 2) {
    fprintf(stderr, "usage: consumer FILE\n");
    return 2;
  }
  for (i = 0; i < LENGTH; ++i) data[i] = (char)('a' + i % 7);
  if (ZKW_OPEN(&handle, argv[1], ZKW_FLAG_CREATE, ZKW_COMPRESSED, 4,
               BLOCK_SIZE) != ZKW_OK ||
      ZKW_WRITE(handle, data, LENGTH, &done) != ZKW_OK || done != LENGTH ||
      ZKW_CLOSE(handle) != ZKW_OK) {
    fprintf(stderr, "consumer: writing %s failed\n", argv[1]);
    return 1;
  }
  if (ZKW_OPEN(&handle, argv[1], 0, 0, 4, BLOCK_SIZE) != ZKW_OK ||
      ZKW_READ(handle, back, LENGTH, &done) != ZKW_OK || done != LENGTH ||
      ZKW_CLOSE(handle) != ZKW_OK || memcmp(data, back, LENGTH) != 0) {
    fprintf(stderr, "consumer: reading %s back failed\n", argv[1]);
    return 1;
  }
  ZKW_EXISTS(argv[1], &kind, &logical, NULL);
  if (kind != ZKW_VERSION() || logical != LENGTH) {
    fprintf(stderr, "consumer: %s has kind %d, length %ld\n", argv[1],
            (int)kind, (long)logical);
    return 1;
  }
  /* The second header is there and links too. */
  revaro_window_destroy(0);
  printf("revaro %s (format %d): %ld bytes round trip\n", REVARO_VERSION_STRING,
         (int)ZKW_VERSION(),
         (long)logical);
  return 0;
}
