// The WebP reader with its pixel limit given, for the fuzz target (see webp_read.cpp).
#ifndef PELLO_CODECS_WEBP_READ_P_H
#define PELLO_CODECS_WEBP_READ_P_H

#include "pello.h"

#include <cstddef>

namespace pello_webp {

pelloImage *read(const unsigned char *data, std::size_t size, const pelloPhotoOptions &options, char *why,
                 std::size_t why_size, long long max_pixels) noexcept;

}  // namespace pello_webp

#endif
