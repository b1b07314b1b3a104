// The WebP reader with its pixel limit given, for the fuzz target (see webp_read.cpp).
#ifndef PELLO_CODECS_WEBP_READ_P_H
#define PELLO_CODECS_WEBP_READ_P_H

#include "pello.h"
#include "photo_p.h"

#include <cstddef>
#include <vector>

namespace pello_webp {

// The truecolour decode, as pello_jpeg::decode gives it: RGBA at the size
// libwebp's scaler gives for the fit box, and the size the box asks for.
struct decoded {
    pello_photo::pixel_buffer rgba;
    int w = 0, h = 0;
    int fit_w = 0, fit_h = 0;
};

bool decode(const unsigned char *data, std::size_t size, const pelloPhotoOptions &options, decoded &out, char *why,
            std::size_t why_size, long long max_pixels) noexcept;

pelloImage *read(const unsigned char *data, std::size_t size, const pelloPhotoOptions &options, char *why,
                 std::size_t why_size, long long max_pixels) noexcept;

}  // namespace pello_webp

#endif
