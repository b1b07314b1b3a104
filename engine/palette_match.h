// Colour matching between images, shared by brushes, tiles and copies.
#ifndef PELLO_ENGINE_PALETTE_MATCH_H
#define PELLO_ENGINE_PALETTE_MATCH_H

#include "pello.h"

// The index in dst for the colour (r, g, b) of another image's slot: an exact
// match, else a newly allocated slot, else the nearest colour. Allocation fails
// only when all 256 slots are in use, so the last step always finds a slot.
inline int pello_match_color(pelloImage *dst, int r, int g, int b) noexcept
{
    int c = pelloImageColorExact(dst, r, g, b);
    if (c == -1)
        c = pelloImageColorAllocate(dst, r, g, b);
    if (c == -1)
        c = pelloImageColorClosest(dst, r, g, b);
    return c;
}

#endif
