// The world map: a 512 x 512 picture of the whole world kept up to date by the terrain renderer.
#pragma once

// HeightmapRenderer::mapTex, initMap, renderMap and releaseMap are declared with the terrain renderer.
#include "terrain/hmRender.h"
