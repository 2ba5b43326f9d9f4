/* Built as C99 against the shared library: the header is plain C. */
#include <stddef.h>
#include <stdio.h>

#include "revaro/revaro.h"
#include "revaro/window.h"

/* A plain C program that exercises the shared library through its public headers. main compares
   the version, the layout of ZKW_PROGRESS, the creation of a window and the REVARO_OPTIONS
   defaults in turn. The first mismatch prints a line to stderr and exits with 1, so later checks
   do not run; 0 means they all held. */
static int32_t ignore(uint16_t window, uint16_t message, uint16_t wParam,
                      int32_t lParam, void* context) {
  (void)window;
  (void)message;
  (void)wParam;
  (void)lParam;
  (void)context;
  {
    uint16_t window = revaro_window_create(ignore, NULL);
    if (window == 0) {
      fprintf(stderr, "revaro_window_create gave no window\n");
      return 1;
    }
    revaro_window_destroy(window);
  }
  return 0;
}

int main(void) {
  int16_t version = ZKW_VERSION();
  if (version != 110) {
    fprintf(stderr, "ZKW_VERSION gave %d\n", (int)version);
    return 1;
  }
  if (sizeof(ZKW_PROGRESS) != 24 || offsetof(ZKW_PROGRESS, done) != 20) {
    fprintf(stderr, "ZKW_PROGRESS layout is wrong\n");
    return 1;
  }
  {
    uint16_t window = revaro_window_create(ignore, NULL);
    if (window == 0) {
      fprintf(stderr, "revaro_window_create gave no window\n");
      return 1;
    }
    revaro_window_destroy(window);
  }
  {
    REVARO_OPTIONS options;
    revaro_options_init(&options);
    /* The library fills in size itself, so comparing it with this compiler's sizeof shows whether
       both sides agree on the struct. */
    if (options.size != sizeof options ||
        offsetof(REVARO_OPTIONS, threads) != 24 ||
        options.file_block_size != REVARO_DEFAULT_FILE_BLOCK_SIZE) {
      fprintf(stderr, "REVARO_OPTIONS layout or defaults are wrong\n");
      return 1;
    }
  }
  return 0;
}
