// Internal to the GIF codecs: the pieces of a GIF file that more than one
// writer (or a test) needs, below the public one-image calls.
#ifndef PELLO_CODECS_GIF_P_H
#define PELLO_CODECS_GIF_P_H

#include "pello.h"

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

}  // namespace pello_gif

#endif
