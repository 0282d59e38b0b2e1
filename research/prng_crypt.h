// The archive scrambler: a 32-bit linear congruential generator started from
// the archive's seed gives one byte per archive byte, XORed into it. The same
// call scrambles and unscrambles.
#pragma once

#include <cstddef>
#include <cstdint>

namespace prng_crypt {

// The generator's constants: state = state * multiplier + increment, and the
// byte is the state's top eight bits (the low bits of such a generator
// repeat with short periods).
inline constexpr uint32_t multiplier = 1664525u;
inline constexpr uint32_t increment = 1013904223u;
inline constexpr int byte_shift = 24;

}  // namespace prng_crypt

struct prng_crypt_t {
  uint32_t state;
};

void prng_crypt_init(prng_crypt_t* generator, uint32_t seed);
uint8_t prng_crypt_next_byte(prng_crypt_t* generator);
// XORs the generator's bytes, from the seed on, into `data`.
void prng_crypt_apply(uint32_t seed, unsigned char* data, size_t length);
// A fresh seed from the library's own generator, seeded once with the present
// time: the application's random sequence (rand) is left alone.
uint32_t prng_crypt_draw_seed();
