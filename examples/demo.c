/* A small program that uses only the public interface. */
#include <stdio.h>

#include "revaro/revaro.h"

int main(void) {
  int16_t kind = 0;
  int32_t logical = 0;
  int32_t physical = 0;
  printf("revaro library version %d\n", (int)ZKW_VERSION());
  ZKW_EXISTS("/etc/hostname", &kind, &logical, &physical);
  printf("/etc/hostname: kind %d\n", (int)kind);
  return ZKW_VERSION() == ZKW_LIBRARY_VERSION ? 0 : 1;
}
