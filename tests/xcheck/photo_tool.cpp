// Helper for the photo cross-check (photo_pillow.py): prints what the photo
// readers make of a file before quantising, or what resampling a palette
// image gives, as "W H\n" and then W * H RGBA pixels in row order.
//   photo_tool decode jpeg|webp FILE ORIENT FIT_W FIT_H   the decoder's output
//                                                        (shrunk by the decoder
//                                                        for the fit box)
//   photo_tool fit jpeg|webp FILE ORIENT FIT_W FIT_H      that, resampled to the
//                                                        fitted size
//   photo_tool resampled FILE.png W H FILTER COLORS       pelloImageResampled's image
//                                                        (FILTER 0-3: nearest, box,
//                                                        triangle, lanczos3)
#include "jpeg_read_p.h"
#include "pello.h"
#include "resample_p.h"
#include "webp_read_p.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> slurp(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void emit(const unsigned char *rgba, int w, int h)
{
    std::printf("%d %d\n", w, h);
    std::fwrite(rgba, 1, static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, stdout);
}

int fail(const char *why)
{
    std::fprintf(stderr, "photo_tool: %s\n", why);
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 7 && (!std::strcmp(argv[1], "decode") || !std::strcmp(argv[1], "fit"))) {
        const std::vector<unsigned char> file = slurp(argv[3]);
        pelloPhotoOptions o;
        pelloPhotoOptionsInit(&o);
        o.orient = std::atoi(argv[4]);
        o.fitWidth = std::atoi(argv[5]);
        o.fitHeight = std::atoi(argv[6]);
        char why[256] = "";
        pello_photo::pixel_buffer rgba;
        int w = 0, h = 0, fw = 0, fh = 0;
        if (!std::strcmp(argv[2], "jpeg")) {
            pello_jpeg::decoded d;
            if (!pello_jpeg::decode(file.data(), file.size(), o, d, why, sizeof why, 1LL << 28, 2L << 30))
                return fail(why);
            rgba.swap(d.rgba), w = d.w, h = d.h, fw = d.fit_w, fh = d.fit_h;
        } else {
            pello_webp::decoded d;
            if (!pello_webp::decode(file.data(), file.size(), o, d, why, sizeof why, 1LL << 28))
                return fail(why);
            rgba.swap(d.rgba), w = d.w, h = d.h, fw = d.fit_w, fh = d.fit_h;
        }
        if (!std::strcmp(argv[1], "decode") || (fw == w && fh == h)) {
            emit(rgba.data(), w, h);
            return 0;
        }
        std::vector<unsigned char> small(static_cast<std::size_t>(fw) * static_cast<std::size_t>(fh) * 4);
        if (!pello_resample::rgba(rgba.data(), w, h, small.data(), fw, fh, pello_filters::Filter::lanczos3))
            return fail("out of memory");
        emit(small.data(), fw, fh);
        return 0;
    }
    if (argc == 7 && !std::strcmp(argv[1], "resampled")) {
        const std::vector<unsigned char> file = slurp(argv[2]);
        pelloImage *im = pelloImageCreateFromPngPtr(static_cast<int>(file.size()), file.data());
        if (!im)
            return fail("cannot read the PNG file");
        pelloPhotoOptions o;
        pelloPhotoOptionsInit(&o);
        o.colors = std::atoi(argv[6]);
        pelloImage *out = pelloImageResampled(im, std::atoi(argv[3]), std::atoi(argv[4]),
                                              static_cast<pelloFilter>(std::atoi(argv[5])), &o);
        pelloImageDestroy(im);
        if (!out)
            return fail("resampling failed");
        std::vector<unsigned char> rgba(static_cast<std::size_t>(out->sx) * static_cast<std::size_t>(out->sy) * 4);
        pelloImageRGBA(out, rgba.data());
        emit(rgba.data(), out->sx, out->sy);
        pelloImageDestroy(out);
        return 0;
    }
    std::fprintf(stderr, "usage: photo_tool decode|fit jpeg|webp FILE ORIENT FIT_W FIT_H\n"
                         "       photo_tool resampled FILE.png W H FILTER COLORS\n");
    return 2;
}
