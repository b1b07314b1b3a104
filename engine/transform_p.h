// transform_p.h - the filtered rotation before its colours are reduced to a
// palette, for the cross-checks that judge the resampling itself. Private to
// the engine and its tests.
#ifndef PELLO_ENGINE_TRANSFORM_P_H
#define PELLO_ENGINE_TRANSFORM_P_H

#include "pello.h"

#include <vector>

// The picture turned clockwise by degrees through the kernel (not
// pelloFilterNearest), as nw x nh RGBA pixels in row order; false when the
// canvas cannot be had. May throw std::bad_alloc.
bool pello_turned_rgba(const pelloImage *im, double degrees, int filter, int background,
                       std::vector<unsigned char> &rgba, int &nw, int &nh);

#endif
