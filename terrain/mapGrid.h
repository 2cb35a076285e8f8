// Visitors over the map at a chosen grid resolution, and the scatterer of random points per grid cell.
#pragma once

struct IWalkMapGrid
{
    // Once per grid cell: its lower corner and edge length.
    virtual void on_map_grid_walk(float x, float z, float size) = 0;
};

// Whatever receives the scattered points: its first virtual operation takes (x, z).
struct IMapCellPointReceiver
{
    virtual void on_map_cell_point(float x, float z) = 0;
};

// count random points inside every visited cell, two draws of game_rnd_seed per point.
struct GenMapCellPoints : IWalkMapGrid
{
    IMapCellPointReceiver *receiver = nullptr;
    int count = 0;

    void on_map_grid_walk(float x, float z, float size) override;
};

// Cells of edge 2^level (levels above 8 count as 8); a negative level -k splits every unit cell into 2^k x 2^k.
void walk_map_grid(int level, IWalkMapGrid &walker);
