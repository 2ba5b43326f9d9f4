// The platform's pseudo-random generator. The library draws from it but
// never seeds it; its sequence starts the same in every process.
#ifndef REVARO_PLATFORM_RANDOM_H
#define REVARO_PLATFORM_RANDOM_H

#include <cstdint>

namespace revaro {

// Largest value platform_random gives.
constexpr int16_t RANDOM_MAX = 0x7FFF;

// The next number of the sequence, 0 to RANDOM_MAX.
int16_t platform_random();

// Restarts the sequence from seed (the sequence starts from seed 1). For
// applications and tests; the library never calls it.
void platform_seed(uint32_t seed);

}  // namespace revaro

#endif
