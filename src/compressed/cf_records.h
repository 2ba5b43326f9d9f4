// Record allocation and release for the compressed layer, each one step:
// when the record store fails inside one, its bytes are put back as they
// were before the call (through the savepoint of the store's device; one
// without savepoints keeps what the store wrote).
#ifndef REVARO_COMPRESSED_CF_RECORDS_H
#define REVARO_COMPRESSED_CF_RECORDS_H

#include <cstdint>

namespace revaro {

// hf_alloc_below under a savepoint of the store's device.
uint32_t cf_record_alloc_below(int16_t store, uint32_t length, uint32_t limit);

// hf_alloc(store, 0, length) and hf_free(store, record); HF_FAILED with the
// store unchanged on failure.
uint32_t cf_record_alloc(int16_t store, uint32_t length);
uint32_t cf_record_free(int16_t store, uint32_t record);
// hf_shrink(store, record, length), the same way.
uint32_t cf_record_shrink(int16_t store, uint32_t record, uint32_t length);

}  // namespace revaro

#endif
