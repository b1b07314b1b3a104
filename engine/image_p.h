// image_p.h - internal to the engine: images whose every pixel the caller
// writes at once.
#ifndef PELLO_ENGINE_IMAGE_P_H
#define PELLO_ENGINE_IMAGE_P_H

#include "pello.h"

// pelloImageCreate, but the pixel block is left as the allocator gives it
// (not zeroed): for a caller that writes every pixel before anyone reads one
// (the copies, mirrors and turns of engine/transform.cpp), which saves a pass
// over the block.
pelloImage *pello_image_create_for_overwrite(int sx, int sy) noexcept;

#endif
