// Colour matching into a palette: shared by brushes, tiles, copies and
// antialiased blending.
#ifndef PELLO_ENGINE_PALETTE_MATCH_H
#define PELLO_ENGINE_PALETTE_MATCH_H

#include "pello.h"

// The index in im for the colour (r, g, b): an exact match, else a newly
// allocated slot, else the nearest colour, exactly as pelloImageColorExact,
// pelloImageColorAllocate and pelloImageColorClosest called in turn would
// answer, in one pass over the palette. Sets *allocated (when given) to
// whether a slot was allocated. Returns -1 only for a palette with no colour
// in use and no slot free.
int pello_match_color(pelloImage *im, int r, int g, int b, bool *allocated = nullptr) noexcept;

#endif
