// What the readers of photos share, and the bridges between palette images
// and truecolour pixels: RGBA in and out, resampling a palette image.
//
// A truecolour picture is fitted first (engine/resample.cpp, Lanczos 3 in
// linear light) and only then quantised (quantize.cpp), so the thumbnail of a
// photo is made from every colour the decoder gave. Resampling a palette image
// turns its pixels into the palette's colours (the transparent index as alpha
// 0), resamples those and quantises again; nearest instead copies by the
// scaled copy's rule and keeps the palette (the pixels that copy leaves
// unpainted take the source pixel nearest their centre).
#include "image_p.h"
#include "photo_p.h"

#include "line_batch_p.h"
#include "pello.h"
#include "quantize.h"
#include "resample_p.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

using image_ptr = pello_image_ptr;

pello_quantize::Options quantize_options(const pelloPhotoOptions &o)
{
    pello_quantize::Options q;
    q.colors = std::clamp(o.colors, 2, pelloMaxColors);
    q.dither = o.dither != 0;
    q.palette = o.palette;
    return q;
}

pelloImage *quantised(const unsigned char *rgba, int w, int h, const pelloPhotoOptions &o)
{
    image_ptr im(pelloImageCreate(w, h));
    if (!im || !pello_quantize::to_palette(rgba, w, h, im.get(), quantize_options(o)))
        return nullptr;
    return im.release();
}

bool has_partial_alpha(const unsigned char *rgba, int w, int h) noexcept
{
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    for (std::size_t i = 0; i < n; i++)
        if (rgba[4 * i + 3] != 0 && rgba[4 * i + 3] != 255)
            return true;
    return false;
}

}  // namespace

bool pello_photo::pixels_allowed(long long w, long long h) noexcept
{
    return w >= 1 && h >= 1 && pelloLimitsAllow(w, h);
}

void pello_photo::say(char *why, std::size_t why_size, const char *format, ...) noexcept
{
    if (!why || why_size == 0)
        return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(why, why_size, format, args);
    va_end(args);
}

void pelloPhotoOptionsInit(pelloPhotoOptions *o) noexcept
{
    if (!o)
        return;
    o->colors = pelloMaxColors;
    o->dither = 0;
    o->palette = nullptr;
    o->fitWidth = 0;
    o->fitHeight = 0;
    o->orient = 1;
}

pelloPhotoOptions pello_photo::options_or_default(const pelloPhotoOptions *options) noexcept
{
    pelloPhotoOptions o;
    pelloPhotoOptionsInit(&o);
    return options ? *options : o;
}

void pello_photo::orient(pixel_buffer &rgba, int &w, int &h, int orientation)
{
    if (orientation < 2 || orientation > 8)
        return;
    const bool swap = orientation >= 5;
    const int ow = swap ? h : w, oh = swap ? w : h;
    pixel_buffer out(rgba.size());
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Where stored pixel (x, y) is shown.
            int dx = x, dy = y;
            switch (orientation) {
            case 2: dx = w - 1 - x; break;
            case 3: dx = w - 1 - x; dy = h - 1 - y; break;
            case 4: dy = h - 1 - y; break;
            case 5: dx = y; dy = x; break;
            case 6: dx = h - 1 - y; dy = x; break;
            case 7: dx = h - 1 - y; dy = w - 1 - x; break;
            case 8: dx = y; dy = w - 1 - x; break;
            default: break;
            }
            std::memcpy(&out[(static_cast<std::size_t>(dy) * static_cast<std::size_t>(ow) + static_cast<std::size_t>(dx)) * 4],
                        &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4], 4);
        }
    rgba.swap(out);
    w = ow;
    h = oh;
}

pelloImage *pello_photo::finish(const unsigned char *rgba, int w, int h, int fw, int fh, const pelloPhotoOptions &o,
                                char *why, std::size_t why_size) noexcept
{
    try {
        pelloImage *im = nullptr;
        if (fw != w || fh != h) {
            std::vector<unsigned char> small(static_cast<std::size_t>(fw) * static_cast<std::size_t>(fh) * 4);
            if (pello_resample::rgba(rgba, w, h, small.data(), fw, fh, pello_filters::Filter::lanczos3))
                im = quantised(small.data(), fw, fh, o);
        } else {
            im = quantised(rgba, w, h, o);
        }
        if (!im)
            say(why, why_size, "out of memory");
        return im;
    } catch (...) {
        say(why, why_size, "out of memory");
        return nullptr;
    }
}

pelloImage *pelloImageCreateFromRGBA(int w, int h, const unsigned char *rgba, const pelloPhotoOptions *options) noexcept
{
    if (!rgba || !pello_photo::pixels_allowed(w, h))
        return nullptr;
    const pelloPhotoOptions o = pello_photo::options_or_default(options);
    // Partial alphas become entries with alpha, unless the caller asks for a
    // palette of its own making (a given palette, fewer colours, dithering).
    if (!o.palette && !o.dither && o.colors >= pelloMaxColors && has_partial_alpha(rgba, w, h))
        return pelloImageCreateFromRGBAAlpha(rgba, w, h);
    try {
        return quantised(rgba, w, h, o);
    } catch (...) {
        return nullptr;
    }
}

void pelloImageRGBA(const pelloImage *im, unsigned char *out) noexcept
{
    pello_settle(im);
    if (!im || !out)
        return;
    unsigned char colour[pelloMaxColors][4];
    for (int i = 0; i < pelloMaxColors; i++) {
        colour[i][0] = static_cast<unsigned char>(im->red[i]);
        colour[i][1] = static_cast<unsigned char>(im->green[i]);
        colour[i][2] = static_cast<unsigned char>(im->blue[i]);
        colour[i][3] = static_cast<unsigned char>(pelloImageGetAlpha(im, i));
    }
    for (int x = 0; x < im->sx; x++) {
        const unsigned char *column = im->pixels[x];
        unsigned char *p = out + 4 * static_cast<std::size_t>(x);
        const std::size_t stride = 4 * static_cast<std::size_t>(im->sx);
        for (int y = 0; y < im->sy; y++, p += stride)
            std::memcpy(p, colour[column[y]], 4);
    }
}

namespace {

// A w x h image with `im`'s palette and transparent index, every pixel the
// source pixel nearest its centre. (The scaled copy that is made over it
// leaves a few of them where it paints no pixel, as when shrinking it
// reaches no pixel of the last column, and where the source is transparent.)
pelloImage *same_palette(const pelloImage *im, int w, int h)
{
    pelloImage *out = pelloImageCreate(w, h);
    if (!out)
        return nullptr;
    std::memcpy(out->red, im->red, sizeof out->red);
    std::memcpy(out->green, im->green, sizeof out->green);
    std::memcpy(out->blue, im->blue, sizeof out->blue);
    std::memcpy(out->open, im->open, sizeof out->open);
    out->colorsTotal = im->colorsTotal;
    out->transparent = im->transparent;
    std::vector<int> rows(static_cast<std::size_t>(h));
    for (int y = 0; y < h; y++)
        rows[static_cast<std::size_t>(y)] =
            static_cast<int>(std::min<long long>((2LL * y + 1) * im->sy / (2LL * h), im->sy - 1));
    for (int x = 0; x < w; x++) {
        const int sx = static_cast<int>(std::min<long long>((2LL * x + 1) * im->sx / (2LL * w), im->sx - 1));
        const unsigned char *column = im->pixels[sx];
        for (int y = 0; y < h; y++)
            out->pixels[x][y] = column[rows[static_cast<std::size_t>(y)]];
    }
    return out;
}

bool asks_for_colours(const pelloPhotoOptions &o)
{
    return o.palette || o.dither || o.colors < pelloMaxColors;
}

}  // namespace

pelloImage *pelloImageResampled(const pelloImage *im, int w, int h, pelloFilter filter,
                                const pelloPhotoOptions *options) noexcept
{
    pello_settle(im);
    if (!im || im->sx < 1 || im->sy < 1 || !pello_photo::pixels_allowed(w, h))
        return nullptr;
    try {
        const pelloPhotoOptions o = pello_photo::options_or_default(options);
        if (filter == pelloFilterNearest) {
            image_ptr out(same_palette(im, w, h));
            if (!out)
                return nullptr;
            pelloImageCopyResized(out.get(), const_cast<pelloImage *>(im), 0, 0, 0, 0, w, h, im->sx, im->sy);
            if (!asks_for_colours(o))
                return out.release();
            std::vector<unsigned char> rgba(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
            pelloImageRGBA(out.get(), rgba.data());
            return quantised(rgba.data(), w, h, o);
        }
        std::vector<unsigned char> src(static_cast<std::size_t>(im->sx) * static_cast<std::size_t>(im->sy) * 4);
        pelloImageRGBA(im, src.data());
        std::vector<unsigned char> dst(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        const pello_filters::Filter f = filter == pelloFilterBox        ? pello_filters::Filter::box
                                        : filter == pelloFilterTriangle ? pello_filters::Filter::triangle
                                                                        : pello_filters::Filter::lanczos3;
        if (!pello_resample::rgba(src.data(), im->sx, im->sy, dst.data(), w, h, f))
            return nullptr;
        return quantised(dst.data(), w, h, o);
    } catch (...) {
        return nullptr;
    }
}

pelloImage *pello_photo::refit_palette(pelloImage *im, const pelloPhotoOptions &o) noexcept
{
    image_ptr own(im);
    if (!im)
        return nullptr;
    int fw = im->sx, fh = im->sy;
    if (o.fitWidth > 0 && o.fitHeight > 0)
        pelloFitSize(im->sx, im->sy, o.fitWidth, o.fitHeight, &fw, &fh);
    if (fw != im->sx || fh != im->sy)
        return pelloImageResampled(im, fw, fh, pelloFilterLanczos3, &o);
    if (!asks_for_colours(o))
        return own.release();
    try {
        std::vector<unsigned char> rgba(static_cast<std::size_t>(im->sx) * static_cast<std::size_t>(im->sy) * 4);
        pelloImageRGBA(im, rgba.data());
        return quantised(rgba.data(), im->sx, im->sy, o);
    } catch (...) {
        return nullptr;
    }
}
