// The game's 64-bit linear congruential generator; one step per draw so a seed reproduces a world.
#pragma once

#include <cstdint>

// The game-wide state, exported for the game-object module; 12345 until start-up reseeds it.
extern uint64_t game_rnd_seed;

// seed = seed * 0x5851F42D4C957F2D + 0x14057B7EF767814F (mod 2^64); the new seed's high 32 bits.
inline unsigned rnd_next(uint64_t &seed)
{
    seed = seed * 0x5851F42D4C957F2DULL + 0x14057B7EF767814FULL;
    return unsigned(seed >> 32);
}

// rnd_next * 2^-32 in [0, 1), exact in double; stored as a float the largest draws become 1.0.
inline double rnd_float(uint64_t &seed) { return rnd_next(seed) * (1.0 / 4294967296.0); }

// In [-1, 1).
inline double rnd_signed(uint64_t &seed) { return rnd_float(seed) * 2.0 - 1.0; }
