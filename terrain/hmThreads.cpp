// The terrain's worker pool and its settings.
#include "terrain/hmThreads.h"

// Holds the one pool that simWater and for_row_bands both run on.
WorkerPool terrain_pool;

// With 0 workers simWater runs a single band, otherwise 8.
void HeightmapData::setTerrainThreads(int workers)
{
    terrain_pool.setWorkers(workers);
}

int HeightmapData::terrainThreads()
{
    return terrain_pool.workers();
}

void HeightmapData::closeTerrainThreads()
{
    terrain_pool.close();
}

void HeightmapData::wakeTerrainThreads()
{
    terrain_pool.wake();
}
