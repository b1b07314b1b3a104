// The PNG reader's two decoders, for the fuzz target that checks them
// against each other (see png_read.cpp).
#ifndef PELLO_CODECS_PNG_READ_P_H
#define PELLO_CODECS_PNG_READ_P_H

#include "pello.h"

#include <cstddef>

namespace pello_png {

// The plain palette file's own decoder: the image, or nullptr for any file it
// does not take (which is not to say the file is bad).
pelloImage *read_fast(const unsigned char *data, std::size_t size) noexcept;
// libspng: the image, or nullptr when the file cannot be read. With options,
// a truecolour file goes the photos' way (fit, then quantise) and a palette
// file is refitted after it is read.
pelloImage *read_general(const unsigned char *data, std::size_t size,
                         const pelloPhotoOptions *options = nullptr) noexcept;

}  // namespace pello_png

#endif
