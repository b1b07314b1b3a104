// Internal entry points of the GIF writer and reader, below the public
// one-image calls: the animation codec (gif_anim_write.cpp, gif_anim_read.cpp)
// compresses and decompresses every image of an animation through them, with
// the same LZW code as a single image, and the tests reach the compressor's
// two string tables through them. Not part of the public API.
#ifndef PELLO_CODECS_GIF_P_H
#define PELLO_CODECS_GIF_P_H

#include "tuning_p.h"
#include "pello.h"

#include <atomic>
#include <cstdio>

namespace pello_gif {

// How the compressor looks its strings up. Both give the same codes:
// `fastest` takes the direct table (the hash table when its memory cannot be
// had), `hashed` always the 5003-entry hash table.
enum class string_table { fastest, hashed };

// The image's pixels in GIF order (interlaced when im->interlace is set) as
// LZW data sub-blocks: everything after the initial code size byte, up to
// and not including the block terminator. Pixels must lie below 2^code_size
// (code_size 2 to 8).
void write_image_data(const pelloImage *im, int code_size, FILE *out, string_table table) noexcept;

// Writes one image's data as it follows the image descriptor: the initial
// code size byte, the data sub-blocks above and the block terminator (what
// the animation writer puts after each frame's descriptor).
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
