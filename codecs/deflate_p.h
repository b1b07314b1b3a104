// deflate_p.h - internal to the codecs: the PNG writer's deflate encoder.
//
// A piece of a raw deflate stream (RFC 1951) made of `size` bytes that
// follow `history` bytes of window (at most 32 KiB, which matches may reach
// into, as a preset dictionary): hash chains find the longest match at each
// point, with one step of lazy matching; blocks of up to 16 Ki symbols are
// written with their own Huffman codes, the fixed codes or stored, whichever
// is shortest. The piece ends with the stream's final block (`last`) or else
// with an empty stored block, so that it ends on a byte and the next piece
// follows it directly (zlib's sync flush). After a long stretch without a
// match the search looks at fewer and fewer positions until it finds one
// again, so that noise costs little. The bytes depend only on the input, the
// history, the level and the row length given.
#ifndef PELLO_CODECS_DEFLATE_P_H
#define PELLO_CODECS_DEFLATE_P_H

#include <cstddef>
#include <vector>

namespace pello_deflate {

// Bytes compress may write for `size` bytes of input, at most.
std::size_t bound(std::size_t size) noexcept;

// Writes the piece to `out`, which must have room for bound(size) bytes;
// returns the bytes written. Level 0 writes stored blocks only; 1 to 9
// search longer chains as they rise. `row`, when not 0, is the length of the
// rows the bytes are made of: the row above is always looked at. May throw
// std::bad_alloc.
std::size_t compress(const unsigned char *data, std::size_t history, std::size_t size, bool last, int level,
                     std::size_t row, unsigned char *out);

}  // namespace pello_deflate

#endif
