// image_p.h - internal to the engine: images whose every pixel the caller
// writes at once.
#ifndef PELLO_ENGINE_IMAGE_P_H
#define PELLO_ENGINE_IMAGE_P_H

#include "pello.h"

#include <memory>

// pelloImageCreate, but the pixel block is left as the allocator gives it
// (not zeroed): for a caller that writes every pixel before anyone reads one
// (the copies, mirrors and turns of engine/transform.cpp), which saves a pass
// over the block.
pelloImage *pello_image_create_for_overwrite(int sx, int sy) noexcept;

// An image owned by the code that made it, destroyed as it goes.
struct pello_image_deleter {
    void operator()(pelloImage *im) const noexcept { pelloImageDestroy(im); }
};
using pello_image_ptr = std::unique_ptr<pelloImage, pello_image_deleter>;

#endif
