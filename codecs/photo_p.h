// photo_p.h - what the readers of truecolour pictures share (see photo.cpp).
// Private to the codecs.
#ifndef PELLO_CODECS_PHOTO_P_H
#define PELLO_CODECS_PHOTO_P_H

#include "pello.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace pello_photo {

// Allocates without zeroing: a decoder's output buffer is written whole
// before it is read, and a forged header that announces a large picture in a
// short file fails before its pages are ever touched.
template <class T>
struct uninitialised : std::allocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = uninitialised<U>;
    };
    uninitialised() = default;
    template <class U>
    uninitialised(const uninitialised<U> &) noexcept
    {
    }
    template <class U>
    void construct(U *p) noexcept
    {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... A>
    void construct(U *p, A &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<A>(args)...);
    }
};

// RGBA pixels as the decoders give them.
using pixel_buffer = std::vector<unsigned char, uninitialised<unsigned char>>;

// Whether a picture of w x h pixels may be decoded: the one place the
// readers of photos ask, before anything of that size is allocated.
bool pixels_allowed(long long w, long long h) noexcept;

// Writes a formatted reason into `why` (when not null), cut to fit.
void say(char *why, std::size_t why_size, const char *format, ...) noexcept
    __attribute__((format(printf, 3, 4)));

// The options, defaults where null.
pelloPhotoOptions options_or_default(const pelloPhotoOptions *options) noexcept;

// Turns w x h RGBA pixels (row order) by an EXIF orientation, 1 to 8 (others
// leave it): w and h are swapped for 5 to 8. Throws std::bad_alloc.
void orient(pixel_buffer &rgba, int &w, int &h, int orientation);

// The palette image of w x h RGBA pixels under the options: resampled to
// fit_w x fit_h when that differs (the readers work it out from the stored
// size, which a decoder's own shrinking does not keep), then quantised.
// nullptr with a reason when memory runs out.
pelloImage *finish(const unsigned char *rgba, int w, int h, int fit_w, int fit_h, const pelloPhotoOptions &options,
                   char *why, std::size_t why_size) noexcept;

// What the options ask of a palette image that was read exactly: the image
// itself when nothing, otherwise a new one (resampled to the fit, reduced or
// mapped), `im` destroyed either way. nullptr when memory runs out.
pelloImage *refit_palette(pelloImage *im, const pelloPhotoOptions &options) noexcept;

}  // namespace pello_photo

#endif
