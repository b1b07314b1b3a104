// alpha_p.h - palette entries with alpha: an entry's alpha as every reader
// of it must see it, and matching a colour with its alpha in a palette.
// Private to the engine and codecs.
#ifndef PELLO_ENGINE_ALPHA_P_H
#define PELLO_ENGINE_ALPHA_P_H

#include "pello.h"

#include <algorithm>

namespace pello_alpha {

// The alpha of slot i as written to files and blended with: 0 for the
// transparent index, the stored alpha otherwise (kept to 0-255, whatever a
// caller wrote into the record).
inline int entry_alpha(const pelloImage *im, int i) noexcept
{
    return i == im->transparent ? 0 : std::clamp(im->alpha[i], 0, 255);
}

// The index for colour (r, g, b) at alpha a: the transparent index for alpha
// 0 when there is one; else the lowest entry of that colour and alpha, else a
// new entry while one is free, else the nearest colour and alpha.
inline int match(pelloImage *im, int r, int g, int b, int a) noexcept
{
    if (a == 0 && im->transparent >= 0 && im->transparent < pelloMaxColors)
        return im->transparent;
    int c = pelloImageColorExactAlpha(im, r, g, b, a);
    if (c < 0)
        c = pelloImageColorAllocateAlpha(im, r, g, b, a);
    if (c < 0)
        c = pelloImageColorClosestAlpha(im, r, g, b, a);
    return c;
}

}  // namespace pello_alpha

#endif
