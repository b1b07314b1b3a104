// The JPEG reader with its limits given, for the fuzz target (see jpeg_read.cpp).
#ifndef PELLO_CODECS_JPEG_READ_P_H
#define PELLO_CODECS_JPEG_READ_P_H

#include "pello.h"
#include "photo_p.h"

#include <cstddef>
#include <vector>

namespace pello_jpeg {

// The truecolour decode: RGBA pixels, the orientation applied when asked, at
// the size the decoder's own shrinking gives for the fit box; fit_w x fit_h
// is the size the fit box asks for (the stored size as shown, without one).
struct decoded {
    pello_photo::pixel_buffer rgba;
    int w = 0, h = 0;
    int fit_w = 0, fit_h = 0;
};

// False with the reason when the file cannot be read.
bool decode(const unsigned char *data, std::size_t size, const pelloPhotoOptions &options, decoded &out, char *why,
            std::size_t why_size, long long max_pixels, long max_memory) noexcept;

// pelloImageCreateFromJpegPtr with at most max_pixels in the stored picture
// and at most max_memory bytes of the decoder's own working memory.
pelloImage *read(const unsigned char *data, std::size_t size, const pelloPhotoOptions &options, char *why,
                 std::size_t why_size, long long max_pixels, long max_memory) noexcept;

}  // namespace pello_jpeg

#endif
