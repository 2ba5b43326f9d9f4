// The compressed layer's report wrapper.
#ifndef REVARO_COMPRESSED_CF_REPORT_H
#define REVARO_COMPRESSED_CF_REPORT_H

#include <cstdint>

#include "base/report.h"

namespace revaro {

// Failure kinds of the compressed layer.
constexpr int16_t CF_KIND_MEMORY = 1;
constexpr int16_t CF_KIND_PARAM = 2;
constexpr int16_t CF_KIND_STORE = 3;
constexpr int16_t CF_KIND_OPEN = 4;
constexpr int16_t CF_KIND_CLOSE = 5;
constexpr int16_t CF_KIND_SEEK = 6;
constexpr int16_t CF_KIND_READ = 7;
constexpr int16_t CF_KIND_WRITE = 8;
constexpr int16_t CF_KIND_FORMAT = 9;
// A file of a later version, or one using what this build does not read.
constexpr int16_t CF_KIND_VERSION = 10;

// Reports site with the tag "CF" and returns 16-bit -1.
int16_t cf_report(REPORT_SITE site);

}  // namespace revaro

#endif
