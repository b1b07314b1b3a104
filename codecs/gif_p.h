// Internal entry points of the GIF writer and reader, below the public
// one-image calls: the animation codec (gif_anim_write.cpp, gif_anim_read.cpp)
// compresses and decompresses every image of an animation through them, with
// the same LZW code as a single image, and the tests reach the compressor's
// two string tables through them. Not part of the public API.
#ifndef PELLO_CODECS_GIF_P_H
#define PELLO_CODECS_GIF_P_H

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

// Images of at least this many pixels are decoded on two threads: the
// caller's decodes the data while a second one puts the pixels into the
// columns. The pixels and bytes read are the same either way; the tests set
// it to compare both.
extern std::atomic<long long> threaded_decode_pixels;

// A new image of at least this many pixels whose data lies whole in memory
// (pelloImageCreateFromGifBuffer, or a source whose block holds all of it)
// is decoded side by side: the stretches between clear codes go to several
// threads, each painting its own pixels, when a first pass over the codes
// shows that the data paints every pixel. On at most pelloThreads() threads:
// as many as parallel_decode_threads says (the tests, to decode small
// pictures side by side), or else up to 8 and as many as the threads' tables
// and bands allow within a tenth of the picture (fewer than four: the
// sequential way), with as many of the process's helpers as are free. The
// image and bytes read are the same either way; the tests set both to
// compare.
extern std::atomic<long long> parallel_decode_pixels;
extern std::atomic<int> parallel_decode_threads;
// Interlaced rows go into the columns with byte-masked stores where the
// processor has them; the tests turn that off to compare both ways.
extern std::atomic<bool> masked_stores;
// Images decoded side by side so far, for the tests to see the way taken.
extern std::atomic<long long> side_by_side_decodes;

}  // namespace pello_gif

#endif
