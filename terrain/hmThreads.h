// The terrain's worker threads: the fluid step and the generators split passes over rows among them.
#pragma once

#include "misc/workerPool.h"
#include "terrain/hmData.h"

extern WorkerPool terrain_pool;

namespace HeightmapData
{
// The fluid step's bands recompute this many rows above themselves (1 to 4, default 4) to start from the rows the
// band above leaves; fewer make a band run twice more often. The count of second runs since the last call. For tests.
void setFluidHaloRows(int rows);
int takeFluidRedoneBands();
// Pass 1 of the fluid step eight cells at a time where the processor has AVX2 (the default), or four; whether the
// eight are in use. For tests.
bool setFluidAvx2(bool on);
// Whether bands take the rows beside them after pass 1 from the bands that own them (the default) rather than
// compute them again. For tests.
void setFluidSharedEdges(bool on);
} // namespace HeightmapData

// f(z0, z1) for the rows z0..z1-1 of `bands` equal bands covering the grid, on the pool. The bands must be
// independent: each writes only its own rows and reads nothing another band writes.
template <class F>
void for_row_bands(int bands, F &&f)
{
    struct Ctx
    {
        F *f;
        int rows;
    } ctx{&f, HMAP_SIZE / bands};
    terrain_pool.run(
        [](void *c, int band) {
            Ctx &x = *static_cast<Ctx *>(c);
            (*x.f)(band * x.rows, (band + 1) * x.rows);
        },
        &ctx, bands);
}
