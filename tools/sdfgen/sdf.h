// sdfgen's shared pieces: signed distance fields from supersampled masks, shelf packing of an atlas, encoding.
#pragma once

#include <cstdint>
#include <vector>

namespace sdfgen
{

// A binary mask w x h, row-major, true inside.
struct Mask
{
    int w = 0, h = 0;
    std::vector<uint8_t> in;
};

// A field of signed distances in output texels (positive inside), one per output texel.
struct Field
{
    int w = 0, h = 0;
    std::vector<float> d;
};

// The mask is at ss samples per output texel (w and h multiples of ss); each output texel takes the mean
// distance of its ss x ss samples, divided by ss.
Field distance_field(const Mask &m, int ss);
// 0.5 at the edge, 0.5 + d / (2 x spread) elsewhere, clamped to 0..1, as a byte.
uint8_t encode_distance(float d, int spread);

struct Rect
{
    int x = 0, y = 0, w = 0, h = 0;
};
// Places the boxes (w, h given) in rows on a page of the given width, pad texels apart and from the borders;
// returns the page height used (a multiple of 4).
int pack_shelves(std::vector<Rect> &boxes, int page_width, int pad);

// Icons: names and shapes drawn on a unit square (-1..1, y down).
struct IconShape
{
    const char *name;
    bool (*inside)(float x, float y);
};
const std::vector<IconShape> &icon_shapes();

} // namespace sdfgen
