// The archive scrambler and the seeds of its archives.
#include "research/prng_crypt.h"

#include <chrono>
#include <mutex>

void prng_crypt_init(prng_crypt_t* generator, uint32_t seed) { generator->state = seed; }

uint8_t prng_crypt_next_byte(prng_crypt_t* generator) {
  generator->state = generator->state * prng_crypt::multiplier + prng_crypt::increment;
  return static_cast<uint8_t>(generator->state >> prng_crypt::byte_shift);
}

void prng_crypt_apply(uint32_t seed, unsigned char* data, size_t length) {
  prng_crypt_t generator;
  prng_crypt_init(&generator, seed);
  for (size_t i = 0; i < length; ++i) data[i] ^= prng_crypt_next_byte(&generator);
}

// Seeds come from a 64-bit mixing generator (splitmix64), started once from
// the wall clock in nanoseconds.
uint32_t prng_crypt_draw_seed() {
  static std::mutex mutex;
  static uint64_t state = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  std::lock_guard lock(mutex);
  uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}
