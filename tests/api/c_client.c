/* Built as C99 against the shared library: the header is plain C. */
#include <stddef.h>
#include <stdio.h>

#include "revaro/revaro.h"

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
  return 0;
}
