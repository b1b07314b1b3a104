// The JPEG reader with its limits given, for the fuzz target (see jpeg_read.cpp).
#ifndef PELLO_CODECS_JPEG_READ_P_H
#define PELLO_CODECS_JPEG_READ_P_H

#include "pello.h"

#include <cstddef>

namespace pello_jpeg {

// pelloImageCreateFromJpegPtr with at most max_pixels in the stored picture
// and at most max_memory bytes of the decoder's own working memory.
pelloImage *read(const unsigned char *data, std::size_t size, const pelloPhotoOptions &options, char *why,
                 std::size_t why_size, long long max_pixels, long max_memory) noexcept;

}  // namespace pello_jpeg

#endif
