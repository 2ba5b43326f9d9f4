// CRC-32C (the Castagnoli polynomial, reflected, initial value and final
// complement all ones): through the processor's instruction when it has
// one, else through a table.
#ifndef REVARO_BASE_CRC32C_H
#define REVARO_BASE_CRC32C_H

#include <cstddef>
#include <cstdint>

namespace revaro {

// The CRC-32C of length bytes at data continued from crc, the CRC of the
// bytes before (0 for none): crc32c(crc32c(0, a), b) is the CRC of a then b.
uint32_t crc32c(uint32_t crc, const void* data, size_t length);

// The same through the table alone, whatever the processor offers.
uint32_t crc32c_table(uint32_t crc, const void* data, size_t length);

// Whether crc32c uses the processor's instruction.
bool crc32c_accelerated();

// For tests: crc32c uses at most cap of what the processor offers (0 the
// table, 1 the CRC instruction, 2 that and carry-less products of 512-bit
// registers; 2 is the default); returns the cap before.
int8_t crc32c_cap(int8_t cap);

}  // namespace revaro

#endif
