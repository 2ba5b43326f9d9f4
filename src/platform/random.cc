#include "platform/random.h"

namespace revaro {

namespace {

// Linear congruential generator; the high bits of the state are the output.
constexpr uint32_t RANDOM_MULTIPLIER = 214013;
constexpr uint32_t RANDOM_INCREMENT = 2531011;
constexpr int RANDOM_SHIFT = 16;

uint32_t g_state = 1;

}  // namespace

int16_t platform_random() {
  g_state = g_state * RANDOM_MULTIPLIER + RANDOM_INCREMENT;
  return static_cast<int16_t>((g_state >> RANDOM_SHIFT) & RANDOM_MAX);
}

void platform_seed(uint32_t seed) { g_state = seed; }

}  // namespace revaro
