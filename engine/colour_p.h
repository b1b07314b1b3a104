// colour_p.h - the checks on drawing colours and ranges that the engine's
// drawing files share. Private to the engine.
#ifndef PELLO_ENGINE_COLOUR_P_H
#define PELLO_ENGINE_COLOUR_P_H

#include "pello.h"

#include <climits>

namespace pello_colour {

// Brushed, tiled or styled: painted through pelloImageSetPixel, which applies
// the brush, the tile or the style point by point.
constexpr bool is_special(int color) noexcept
{
    return color == pelloStyled || color == pelloBrushed || color == pelloStyledBrushed ||
           color == pelloTiled;
}

// Any other value is a palette index: its low eight bits, as
// pelloImageSetPixel stores it, written directly wherever no observer can
// tell the difference.
constexpr bool is_palette_index(int color) noexcept { return !is_special(color); }

// Whether a coordinate computed in 64 bits is one an int can carry.
constexpr bool fits_int(long long v) noexcept { return v >= INT_MIN && v <= INT_MAX; }

}  // namespace pello_colour

#endif
