// Internal entry points of the GIF writer and reader, shared with the
// animation codec (gif_anim_write.cpp, gif_anim_read.cpp) so that every image
// of an animation is compressed and decompressed by the same LZW code as a
// single image. Not part of the public API.
#ifndef PELLO_CODECS_GIF_P_H
#define PELLO_CODECS_GIF_P_H

#include "pello.h"

#include <cstdio>

namespace pello_gif {

// Writes one image's data as pelloImageGif writes it after the image
// descriptor: the initial code size byte, the pixels of `im` in GIF order
// (interlaced when im->interlace is set) compressed into data sub-blocks, and
// the block terminator. Every pixel must be below 2^code_size; code_size is
// 2 to 8.
void write_image_data(const pelloImage *im, int code_size, FILE *out) noexcept;

// Reads one image's data (from the initial code size byte on) into the pixels
// of `im`, whose size is the image descriptor's, exactly as
// pelloImageCreateFromGif decodes its first image: pixels the data does not
// reach keep their value, and the palette fields of `im` are overwritten.
// Returns whether the data's block terminator was the last sub-block read;
// false when the data ended early (a bad code, more data than pixels) with
// sub-blocks left, or when the stream ran out.
bool read_image_data(FILE *in, pelloImage *im, bool interlaced) noexcept;

}  // namespace pello_gif

#endif
