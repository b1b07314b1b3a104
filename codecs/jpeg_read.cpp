// JPEG reader: libjpeg-turbo decodes, the photo path (photo.cpp) fits and
// quantises.
//
// libjpeg reports a fatal error by calling its error handler, which here
// longjmps back to the setjmp in the step that called into the library. Those
// steps (read_header, choose_output, decode) are plain functions whose frames
// hold no object with a destructor, and the frames the jump skips are the
// library's own C frames; every C++ object (the pixel buffer among them) lives
// in the caller, outside the jump.
//
// The file's header is read first; the stored size is checked against the
// pixel limit before anything of the picture's size is allocated, and the
// decoder's working memory (a progressive file keeps every coefficient) is
// bounded as well. Warnings that mean the data is cut or damaged (the file
// ends early, a bad Huffman code, a marker inside the entropy data) fail the
// read; other warnings (stray bytes between markers) are let through, as
// other decoders do.
//
// Output: greyscale, YCbCr and RGB files are decoded straight to RGBA;
// four-component files (CMYK, YCCK) to CMYK, which becomes RGB as
// R = (255 - C)(255 - K) / 255 and so on, the stored values taken as inverted
// when the file has an Adobe marker (Adobe's writers store them so).
//
// Orientation: the first APP1 Exif segment's IFD0 orientation tag (0x0112),
// read with every offset checked; a value outside 1-8 or any doubt is 1.
//
// Fit: the box is applied to the picture as shown (after the orientation);
// the decoder then shrinks by the largest of its factors m/8 (m = 1..8) that
// still leaves at least four times the fitted size (Pillow's thumbnail
// leaves twice), so a large photo is never decoded at full size, and the
// resampler makes the exact size from that.
#include "jpeg_read_p.h"

#include "photo_p.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace {

struct error_state {
    jpeg_error_mgr mgr;  // first: libjpeg sees a pointer to it
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr c)
{
    auto *e = reinterpret_cast<error_state *>(c->err);
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}

void on_message(j_common_ptr c, int level)
{
    if (level >= 0)
        return;  // trace messages
    const int code = c->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HUFF_BAD_CODE || code == JWRN_HIT_MARKER) {
        on_error(c);
        return;
    }
    c->err->num_warnings++;
}

// The steps that call into libjpeg. No C++ object with a destructor lives in
// these frames (see the top of the file).
int read_header(jpeg_decompress_struct *c, error_state *e, const unsigned char *data, unsigned long size,
                long max_memory)
{
    if (setjmp(e->jump))
        return -1;
    jpeg_create_decompress(c);
    c->mem->max_memory_to_use = max_memory;
    jpeg_mem_src(c, data, size);
    jpeg_save_markers(c, JPEG_APP0 + 1, 0xFFFF);
    if (jpeg_read_header(c, TRUE) != JPEG_HEADER_OK) {
        std::snprintf(e->message, sizeof e->message, "no image in the file");
        return -1;
    }
    return 0;
}

int choose_output(jpeg_decompress_struct *c, error_state *e, unsigned scale_num, J_COLOR_SPACE space)
{
    if (setjmp(e->jump))
        return -1;
    c->scale_num = scale_num;
    c->scale_denom = 8;
    c->out_color_space = space;
    jpeg_calc_output_dimensions(c);
    return 0;
}

int decode(jpeg_decompress_struct *c, error_state *e, unsigned char *out, std::size_t stride)
{
    if (setjmp(e->jump))
        return -1;
    jpeg_start_decompress(c);
    while (c->output_scanline < c->output_height) {
        JSAMPROW row = out + stride * c->output_scanline;
        if (jpeg_read_scanlines(c, &row, 1) != 1) {
            std::snprintf(e->message, sizeof e->message, "the image data ends early");
            return -1;
        }
    }
    jpeg_finish_decompress(c);
    return 0;
}

unsigned get16(const unsigned char *p, bool little)
{
    return little ? p[0] | p[1] << 8 : p[0] << 8 | p[1];
}

unsigned long get32(const unsigned char *p, bool little)
{
    return little ? static_cast<unsigned long>(p[0]) | static_cast<unsigned long>(p[1]) << 8 |
                        static_cast<unsigned long>(p[2]) << 16 | static_cast<unsigned long>(p[3]) << 24
                  : static_cast<unsigned long>(p[0]) << 24 | static_cast<unsigned long>(p[1]) << 16 |
                        static_cast<unsigned long>(p[2]) << 8 | static_cast<unsigned long>(p[3]);
}

// The orientation in one APP1 segment's bytes, or 0 when it has none.
int exif_orientation(const unsigned char *data, std::size_t size)
{
    static const unsigned char exif[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (size < 6 + 8 || std::memcmp(data, exif, 6) != 0)
        return 0;
    const unsigned char *t = data + 6;
    const std::size_t n = size - 6;
    bool little;
    if (t[0] == 'I' && t[1] == 'I')
        little = true;
    else if (t[0] == 'M' && t[1] == 'M')
        little = false;
    else
        return 0;
    if (get16(t + 2, little) != 42)
        return 0;
    const unsigned long ifd = get32(t + 4, little);
    if (ifd < 8 || ifd > n - 2)
        return 0;
    const unsigned count = get16(t + ifd, little);
    for (unsigned i = 0; i < count; i++) {
        const std::size_t at = ifd + 2 + 12 * static_cast<std::size_t>(i);
        if (at + 12 > n)
            break;
        if (get16(t + at, little) != 0x0112)
            continue;
        if (get16(t + at + 2, little) != 3 || get32(t + at + 4, little) < 1)
            return 0;
        const unsigned v = get16(t + at + 8, little);
        return v >= 1 && v <= 8 ? static_cast<int>(v) : 0;
    }
    return 0;
}

int orientation_of(const jpeg_decompress_struct &c)
{
    for (jpeg_saved_marker_ptr m = c.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1)
            if (const int v = exif_orientation(m->data, m->data_length))
                return v;
    return 1;
}

inline unsigned char muldiv255(int a, int b)
{
    const int t = a * b + 128;
    return static_cast<unsigned char>((t + (t >> 8)) >> 8);
}

// CMYK (as stored, inverted or not) to RGBA, in place.
void cmyk_to_rgba(unsigned char *p, std::size_t pixels, bool inverted)
{
    for (std::size_t i = 0; i < pixels; i++, p += 4) {
        const int c = inverted ? 255 - p[0] : p[0], m = inverted ? 255 - p[1] : p[1];
        const int y = inverted ? 255 - p[2] : p[2], k = inverted ? 255 - p[3] : p[3];
        const int nk = 255 - k;
        p[0] = static_cast<unsigned char>(nk - muldiv255(c, nk));
        p[1] = static_cast<unsigned char>(nk - muldiv255(m, nk));
        p[2] = static_cast<unsigned char>(nk - muldiv255(y, nk));
        p[3] = 255;
    }
}

struct decompressor {
    jpeg_decompress_struct c{};
    error_state e{};
    decompressor()
    {
        c.err = jpeg_std_error(&e.mgr);
        e.mgr.error_exit = on_error;
        e.mgr.emit_message = on_message;
    }
    ~decompressor() { jpeg_destroy_decompress(&c); }
    decompressor(const decompressor &) = delete;
    decompressor &operator=(const decompressor &) = delete;
};

}  // namespace

bool pello_jpeg::decode(const unsigned char *data, std::size_t size, const pelloPhotoOptions &o, decoded &out,
                        char *why, std::size_t why_size, long long max_pixels, long max_memory) noexcept
{
    using pello_photo::say;
    try {
        if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) {
            say(why, why_size, "not a JPEG file");
            return false;
        }
        decompressor d;
        if (read_header(&d.c, &d.e, data, static_cast<unsigned long>(std::min<std::size_t>(size, ~0ul >> 1)),
                        max_memory) != 0) {
            say(why, why_size, "damaged JPEG data: %s", d.e.message);
            return false;
        }
        const long long sw = d.c.image_width, sh = d.c.image_height;
        if (!pello_photo::pixels_allowed(sw, sh) || sw * sh > max_pixels) {
            say(why, why_size, "over the pixel limit");
            return false;
        }
        const int orientation = o.orient ? orientation_of(d.c) : 1;
        const bool swapped = orientation >= 5;
        // The size as shown, and what the fit box makes of it.
        const int show_w = static_cast<int>(swapped ? sh : sw), show_h = static_cast<int>(swapped ? sw : sh);
        int fit_w = show_w, fit_h = show_h;
        if (o.fitWidth > 0 && o.fitHeight > 0)
            pelloFitSize(show_w, show_h, o.fitWidth, o.fitHeight, &fit_w, &fit_h);
        // The decoder shrinks by averaging blocks in sRGB; leaving four times
        // the fitted size for the resampler keeps its filter in charge of
        // the result (at exactly the fitted size the thumbnail would be a box
        // filter's, in the wrong light; at twice, a 4000 x 2700 photo's
        // thumbnail within 200 x 150 is 37.5 dB from Lanczos of the full
        // decode in linear light, at four times 55.5 dB, for 4 ms more).
        const long long need_w = std::min<long long>(4LL * (swapped ? fit_h : fit_w), sw);
        const long long need_h = std::min<long long>(4LL * (swapped ? fit_w : fit_h), sh);
        unsigned scale = 8;
        for (unsigned m = 1; m < 8; m++)
            if ((sw * m + 7) / 8 >= need_w && (sh * m + 7) / 8 >= need_h) {
                scale = m;
                break;
            }
        const bool four = d.c.num_components == 4;
        const J_COLOR_SPACE space = four ? JCS_CMYK : JCS_EXT_RGBA;
        if (choose_output(&d.c, &d.e, scale, space) != 0) {
            say(why, why_size, "damaged JPEG data: %s", d.e.message);
            return false;
        }
        int w = static_cast<int>(d.c.output_width), h = static_cast<int>(d.c.output_height);
        if (d.c.output_components != 4 || w < 1 || h < 1) {
            say(why, why_size, "unsupported JPEG colour space");
            return false;
        }
        pello_photo::pixel_buffer rgba(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        if (decode(&d.c, &d.e, rgba.data(), static_cast<std::size_t>(w) * 4) != 0) {
            say(why, why_size, "damaged JPEG data: %s", d.e.message);
            return false;
        }
        if (four)
            cmyk_to_rgba(rgba.data(), rgba.size() / 4, d.c.saw_Adobe_marker != 0);
        pello_photo::orient(rgba, w, h, orientation);
        out.rgba.swap(rgba);
        out.w = w;
        out.h = h;
        out.fit_w = fit_w;
        out.fit_h = fit_h;
        return true;
    } catch (...) {
        say(why, why_size, "out of memory");
        return false;
    }
}

pelloImage *pello_jpeg::read(const unsigned char *data, std::size_t size, const pelloPhotoOptions &o, char *why,
                             std::size_t why_size, long long max_pixels, long max_memory) noexcept
{
    decoded d;
    if (!decode(data, size, o, d, why, why_size, max_pixels, max_memory))
        return nullptr;
    return pello_photo::finish(d.rgba.data(), d.w, d.h, d.fit_w, d.fit_h, o, why, why_size);
}

pelloImage *pelloImageCreateFromJpegPtr(std::size_t size, const void *data, const pelloPhotoOptions *options,
                                        char *why, std::size_t why_size) noexcept
{
    // The decoder's working memory: a progressive picture at the pixel limit
    // keeps about 6 bytes of coefficients a pixel.
    constexpr long long max_pixels = 1LL << 28;
    constexpr long max_memory = 2L << 30;
    return pello_jpeg::read(static_cast<const unsigned char *>(data), size,
                            pello_photo::options_or_default(options), why, why_size, max_pixels, max_memory);
}
