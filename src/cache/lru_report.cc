#include "cache/lru_report.h"

#include "base/report.h"

namespace revaro {

int16_t lru_report(int16_t kind, int16_t line) {
  report_error("LRU", kind, line, "lru");
  return -1;
}

int32_t lru_report32(int16_t kind, int16_t line) {
  report_error("LRU", kind, line, "lru");
  return -1;
}

void* lru_report_null(int16_t kind, int16_t line) {
  report_error("LRU", kind, line, "lru");
  return nullptr;
}

}  // namespace revaro
