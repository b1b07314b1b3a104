// line_batch_p.h - internal to the engine: one-pixel lines in palette indices
// drawn many at a time (engine/draw.cpp), and the lines an image keeps
// pending until it is flushed (engine/line_batch.cpp).
#ifndef PELLO_ENGINE_LINE_BATCH_P_H
#define PELLO_ENGINE_LINE_BATCH_P_H

#include "tuning_p.h"
#include "pello.h"

#include <cstdint>
#include <memory>
#include <vector>

// Draws n one-pixel lines whose colours are palette indices, in order: xy
// holds x1, y1, x2, y2 for each (4 n integers), and line i takes values[i],
// or value for all of them when values is null. The pixels of n
// pelloImageLine calls at line width 1. Large batches are drawn on up to
// pelloThreads() threads (the process's helpers), each on its own stripe of
// columns (their sizes are knobs of tuning_p.h: the tests set them low to cut
// small batches).
void pello_plain_segments(pelloImage *im, const int *xy, const unsigned char *values /* n, or null */,
                          unsigned char value, int n) noexcept;

// An image's pending paths (engine/path_batch.cpp).
struct pello_path_batch;
struct pello_path_batch_free {
    void operator()(pello_path_batch *b) const noexcept;
};

// What an image holds pending: lines or paths, never both (a line that comes
// while paths are pending draws them first, and so does a path after lines),
// so that drawing first the one kind and then the other keeps call order.
struct pelloLineBatch {
    std::vector<int> xy;                // x1, y1, x2, y2 of each pending line
    std::vector<unsigned char> values;  // the index of each
    int clip, x1, y1, x2, y2;           // the clip rectangle they came under
    std::unique_ptr<pello_path_batch, pello_path_batch_free> paths;  // created with the first path
    std::size_t pending_paths = 0;      // paths in it
};

// The image's batch, created if need be; null for an image that never
// gathers (a brush or a tile) or without memory.
pelloLineBatch *pello_line_batch_of(pelloImage *im) noexcept;

// Paints the pending paths of the batch of im, if any (engine/path_batch.cpp).
void pello_path_batch_draw(pelloImage *im, pelloLineBatch &b) noexcept;

// Draws the image's pending lines and paths, if it has any: the first thing every
// function of pello.h that reads or paints the image's pixels does, so that
// nothing ever sees the image without them. Pending lines are part of the
// image's content, not yet in its pixels: drawing them changes no content,
// which is why a function taking a const image may do it too.
inline void pello_settle(const pelloImage *im) noexcept
{
    if (im && im->pendingLines && (!im->pendingLines->values.empty() || im->pendingLines->pending_paths))
        pelloImageFlush(const_cast<pelloImage *>(im));
}

// Frees the pending lines of an image being destroyed, undrawn.
void pello_line_batch_free(pelloImage *im) noexcept;

// Draws the pending lines of an image that becomes another's brush or tile,
// and keeps it from gathering lines from then on: painting with it reads its
// pixels through the other image, which has no way to flush it.
void pello_line_batch_lend(pelloImage *im) noexcept;

#endif
