// The whole-file check behind revaro_check, over any device.
#ifndef REVARO_API_CHECK_FILE_H
#define REVARO_API_CHECK_FILE_H

#include <cstdint>

#include "base/device.h"
#include "revaro/revaro.h"

namespace revaro {

// Checks path, read through device, as a compressed file (compressed true)
// or as a plain one, passing each problem to callback (may be null): ZKW_OK
// when sound, ZKW_E_FORMAT after a problem, else the status of what kept it
// from reading the file. Nothing is written. With progress the callback
// also receives REVARO_PROBLEM_PROGRESS reports.
int16_t check_file(const char* path, const DEVICE_OPS* device, bool compressed,
                   bool progress, REVARO_CHECK_CALLBACK callback,
                   void* context);

}  // namespace revaro

#endif
