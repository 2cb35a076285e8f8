// Procedural noise: permutation and feature tables, gradient, simplex and tiled Voronoi noise.
#pragma once

#include <array>

#include "misc/vecmath.h"

// A permutation of 0..255 in entries 0..255, repeated in 256..511 so a sum of two bytes indexes it unmasked.
extern unsigned char noise_perm[512];
// Feature-point offsets inside their unit cell: entry 2k is feature k's x offset, 2k + 1 its z offset.
extern std::array<float, 512> noise_frnd;

// Reshuffles noise_perm and refills noise_frnd from game_rnd_seed (1536 draws).
void reseed_noise();

// 1-D gradient noise, about -1..1, zero at every integer.
float noise1(float x);
// Older 2-D gradient noise with a power-of-two period of at most 256.
float old_tiled_noise2(float x, float z, int period);
// 4-D simplex noise, about -1..1.
float noise4(float x, float y, float z, float w);
// noise4 at four points at once, bit for bit the same as four calls.
void noise4_x4(const float x[4], const float y[4], const float z[4], const float w[4], float out[4]);
// 2-D noise periodic in x and y with period tile, sampled from a torus in 4-D.
float tiled_noise2(float x, float y, float tile);
// One coordinate's circle of tiled_noise2: r cos and r sin of its angle, r = tile / 2pi.
// tiled_noise2(x, y, tile) is noise4(rc(x), rc(y), rs(x), rs(y)).
void tiled_noise2_circle(float v, float tile, float &rc, float &rs);

// Feature points of tiled Voronoi noise of period 2^level cells; each output may be null.
// The four nearest, by ascending squared distance (ties keep the earlier candidate).
void tiled_voronoi_noise2_near4(float x, float z, int level, float dist2[4], int ids[4], Point2 offsets[4]);
// The nine features of the 3 x 3 cells around the point, z outer and x inner from -1 to 1.
void tiled_voronoi_noise2_all9(float x, float z, int level, Point2 offsets[9], int ids[9]);

// The candidates of lattice cell (i, j) in that order: feature offsets from the cell's corner and ids.
// A point's offsets are these minus its fraction inside the cell.
void tiled_voronoi_cell9(int i, int j, int level, float ox[9], float oz[9], int ids[9]);

// Helpers of the gradient noises.
float noise_grad1(int h);
float noise_grad2(int z, int x, float dx, float dz);
float noise_grad4(int gi, float x, float y, float z, float w);
