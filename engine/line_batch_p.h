// line_batch_p.h - internal to the engine: one-pixel lines in palette indices
// drawn many at a time (engine/draw.cpp), and the lines an image keeps
// pending until it is flushed (engine/line_batch.cpp).
#ifndef PELLO_ENGINE_LINE_BATCH_P_H
#define PELLO_ENGINE_LINE_BATCH_P_H

#include "pello.h"

// Draws n one-pixel lines whose colours are palette indices, in order: xy
// holds x1, y1, x2, y2 for each (4 n integers), and line i takes values[i],
// or value for all of them when values is null. The pixels of n
// pelloImageLine calls at line width 1. Large batches are drawn by several
// threads, each on its own stripe of columns; PELLO_LINE_THREADS in the
// environment fixes their number (1: the caller's thread alone).
void pello_plain_segments(pelloImage *im, const int *xy, const unsigned char *values /* n, or null */,
                          unsigned char value, int n) noexcept;

// Frees the pending lines of an image being destroyed, undrawn.
void pello_line_batch_free(pelloImage *im) noexcept;

// Draws the pending lines of an image that becomes another's brush or tile,
// and keeps it from gathering lines from then on: painting with it reads its
// pixels through the other image, which has no way to flush it.
void pello_line_batch_lend(pelloImage *im) noexcept;

#endif
