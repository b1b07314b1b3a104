// Animated GIF writer: a GIF89a file of several images on one logical screen,
// with a graphic control extension per frame (delay, disposal, transparent
// index), an optional NETSCAPE2.0 loop block and a local colour table for
// each frame whose colours differ from the global table.
//
// Order of the bytes: the first pelloGifAnimAdd writes the header, the
// logical screen, the global table and the loop block, then its frame; every
// later call writes one frame; pelloGifAnimFinish writes the trailer. Each
// frame's pixels go through the single-image writer's LZW encoder
// (pello_gif::write_image_data), so a frame is compressed exactly as an image
// of the same pixels would be.
//
// Without optimisation each frame is written as given: its image clipped to
// the screen, its palette, its disposal, its transparent index.
//
// With optimisation (every frame after the first) the writer keeps the
// canvas a decoder shows before the frame, as colours (24-bit RGB, or
// "clear"), and writes a frame that leaves the decoder's canvas exactly as
// the given frame would:
//  * The rectangle shrinks to the bounding box of the pixels whose colour
//    changes (an opaque pixel of the frame whose colour differs from the
//    canvas under it). For disposal "background" it also covers every pixel
//    of the frame's rectangle that is opaque after drawing, since clearing
//    the smaller rectangle must clear all of them; pixels of the frame's
//    rectangle outside it are transparent both before and after. For
//    "previous" the restore of the smaller rectangle brings back the same
//    pixels, because nothing outside it changed.
//  * The disposal stays the frame's own, so what the next frame is drawn on is
//    the same canvas as without optimisation; only the frame's own pixels
//    (all in its palette) ever need painting.
//  * Two versions of the pixels are compressed and the shorter kept: the
//    frame's own pixels in the smaller rectangle, and the same with every
//    unchanged pixel replaced by a transparent index T (the frame's own
//    transparent index, else the lowest index no changed pixel uses, else a
//    new slot one past the table, which doubles it). Unchanged pixels show the
//    canvas either way, and changed pixels never hold T, so both versions
//    display the same picture.
//  * A frame that changes nothing is written as one pixel of itself at its
//    top-left corner, keeping its delay.
// The canvas is the only state kept between frames (4 bytes per screen pixel).
#include "gif_p.h"
#include "pello.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr std::uint32_t clear_pixel = 0xFFFFFFFFu;  // no colour: what lies beneath shows

struct image_deleter {
    void operator()(pelloImage *im) const noexcept { pelloImageDestroy(im); }
};
using image_ptr = std::unique_ptr<pelloImage, image_deleter>;

// Bits of a colour table of at least `count` entries (2 at least).
int bits_for(int count)
{
    int bits = 1;
    while (bits < 8 && (1 << bits) < count)
        bits++;
    return bits;
}

std::uint32_t rgb_of(const pelloImage *im, int i)
{
    return static_cast<std::uint32_t>(im->red[i] & 0xFF) << 16 |
           static_cast<std::uint32_t>(im->green[i] & 0xFF) << 8 | static_cast<std::uint32_t>(im->blue[i] & 0xFF);
}

// A rectangle of screen pixels, [x0, x1) x [y0, y1).
struct rect {
    int x0, y0, x1, y1;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// Bytes gathered in memory (a frame's data, to be measured before it goes out).
struct memory_stream {
    char *buf = nullptr;
    std::size_t size = 0;
    FILE *f = nullptr;
    memory_stream() { f = open_memstream(&buf, &size); }
    ~memory_stream()
    {
        if (f)
            std::fclose(f);
        std::free(buf);
    }
    memory_stream(const memory_stream &) = delete;
    memory_stream &operator=(const memory_stream &) = delete;
    // Closes the stream; buf and size then hold the bytes. False without memory.
    bool close()
    {
        if (!f)
            return false;
        const bool ok = std::fclose(f) == 0;
        f = nullptr;
        return ok && (buf != nullptr || size == 0);
    }
};

void put_word(FILE *out, int value)
{
    std::fputc(value & 0xFF, out);
    std::fputc((value / 256) & 0xFF, out);
}

void put_table(FILE *out, const std::array<std::uint32_t, 256> &table, int bits)
{
    unsigned char bytes[768];
    const int n = 1 << bits;
    for (int i = 0; i < n; i++) {
        bytes[3 * i] = static_cast<unsigned char>(table[static_cast<std::size_t>(i)] >> 16);
        bytes[3 * i + 1] = static_cast<unsigned char>(table[static_cast<std::size_t>(i)] >> 8);
        bytes[3 * i + 2] = static_cast<unsigned char>(table[static_cast<std::size_t>(i)]);
    }
    std::fwrite(bytes, 1, static_cast<std::size_t>(3 * n), out);
}

// One image of a frame, ready to be written.
struct frame_record {
    int left, top;
    const pelloImage *pixels;  // its size is the rectangle's
    int code_size;
    bool local;                // a local colour table of local_bits
    int local_bits;
    std::array<std::uint32_t, 256> table;
    int delay, disposal, transparent;  // transparent: -1 or 0-255
};

}  // namespace

struct pelloGifAnimWriter {
    pelloGifAnimOptions options{};
    int width = 0, height = 0;  // the screen, once the first frame has come
    int frames = 0;
    std::array<std::uint32_t, 256> global{};
    int global_bits = 1;
    std::vector<std::uint32_t> canvas;  // row by row, what a decoder shows now
    bool optimising = false;
    bool has_palette = false;  // the global table came with the options

    void write_header(FILE *out) const;
    void write_frame(const frame_record &f, FILE *out) const;
    void write_frame_data(const frame_record &f, const unsigned char *data, std::size_t n, FILE *out) const;
    int add(const pelloImage *im, const pelloGifFrame &frame, FILE *out);
    int add_optimised(const pelloImage *im, const pelloGifFrame &frame, rect r, int transparent, FILE *out);
    void draw(const pelloImage *im, rect r, int left, int top, int transparent, int disposal);
};

void pelloGifAnimWriter::write_header(FILE *out) const
{
    std::fwrite("GIF89a", 1, 6, out);
    put_word(out, width);
    put_word(out, height);
    std::fputc(0x80 | ((global_bits - 1) << 4) | (global_bits - 1), out);
    std::fputc(0, out);  // background colour index
    std::fputc(0, out);  // pixel aspect ratio
    put_table(out, global, global_bits);
    if (options.loop >= 0) {
        static const unsigned char netscape[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A',
                                                 'P',  'E',  '2',  '.', '0', 0x03, 0x01};
        std::fwrite(netscape, 1, sizeof netscape, out);
        put_word(out, std::min(options.loop, 65535));
        std::fputc(0, out);
    }
}

// Everything of a frame before its image data: the graphic control
// extension (when the frame has a delay, a disposal or a transparent index),
// the image descriptor and the local table.
static void write_frame_head(const frame_record &f, FILE *out)
{
    if (f.delay != 0 || f.disposal != pelloDisposalNone || f.transparent >= 0) {
        const unsigned char gce[] = {0x21, 0xF9, 0x04,
                                     static_cast<unsigned char>((f.disposal & 7) << 2 | (f.transparent >= 0 ? 1 : 0)),
                                     static_cast<unsigned char>(f.delay & 0xFF),
                                     static_cast<unsigned char>((f.delay >> 8) & 0xFF),
                                     static_cast<unsigned char>(f.transparent >= 0 ? f.transparent : 0), 0x00};
        std::fwrite(gce, 1, sizeof gce, out);
    }
    std::fputc(0x2C, out);
    put_word(out, f.left);
    put_word(out, f.top);
    put_word(out, f.pixels->sx);
    put_word(out, f.pixels->sy);
    std::fputc((f.local ? 0x80 | (f.local_bits - 1) : 0) | (f.pixels->interlace ? 0x40 : 0), out);
    if (f.local)
        put_table(out, f.table, f.local_bits);
}

void pelloGifAnimWriter::write_frame(const frame_record &f, FILE *out) const
{
    write_frame_head(f, out);
    pello_gif::write_image_data(f.pixels, f.code_size, out);
}

// The highest index among the pixels of `im`, 0 for an image without pixels.
static int highest_index(const pelloImage *im)
{
    unsigned char top = 0;
    for (int x = 0; x < im->sx && top < 255; x++)
        for (int y = 0; y < im->sy; y++)
            top = std::max(top, im->pixels[x][y]);
    return top;
}

// A new image holding the pixels of `im` from (sx, sy), w x h of them.
static image_ptr crop(const pelloImage *im, int sx, int sy, int w, int h)
{
    image_ptr c(pelloImageCreate(w, h));
    if (!c)
        return c;
    for (int x = 0; x < w; x++)
        std::memcpy(c->pixels[x], im->pixels[sx + x] + sy, static_cast<std::size_t>(h));
    c->interlace = im->interlace;
    return c;
}

// Paints the frame into the canvas as a decoder does, then disposes of it.
void pelloGifAnimWriter::draw(const pelloImage *im, rect r, int left, int top, int transparent, int disposal)
{
    if (disposal == pelloDisposalPrevious)
        return;  // the canvas comes back as it was
    for (int y = r.y0; y < r.y1; y++) {
        std::uint32_t *row = canvas.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (int x = r.x0; x < r.x1; x++) {
            if (disposal == pelloDisposalBackground) {
                row[x] = clear_pixel;
                continue;
            }
            const int v = im->pixels[x - left][y - top];
            if (v != transparent)
                row[x] = rgb_of(im, v);
        }
    }
}

int pelloGifAnimWriter::add(const pelloImage *im, const pelloGifFrame &frame, FILE *out)
{
    const int disposal = frame.disposal == pelloDisposalBackground || frame.disposal == pelloDisposalPrevious
                             ? frame.disposal
                             : pelloDisposalNone;
    const int transparent = frame.transparent >= 0 ? frame.transparent & 0xFF : -1;
    if (frames == 0) {
        // The screen and the global table come with the first frame.
        const long long w = options.width > 0 ? options.width : static_cast<long long>(frame.left) + im->sx;
        const long long h = options.height > 0 ? options.height : static_cast<long long>(frame.top) + im->sy;
        width = static_cast<int>(std::clamp<long long>(w, 0, 65535));
        height = static_cast<int>(std::clamp<long long>(h, 0, 65535));
        if (!has_palette) {
            global_bits = bits_for(std::max(im->colorsTotal, highest_index(im) + 1));
            for (int i = 0; i < 256; i++)
                global[static_cast<std::size_t>(i)] = rgb_of(im, i);
        }
    }
    // The part of the image on the screen.
    rect r{std::max(frame.left, 0), std::max(frame.top, 0),
           static_cast<int>(std::min<long long>(static_cast<long long>(frame.left) + im->sx, width)),
           static_cast<int>(std::min<long long>(static_cast<long long>(frame.top) + im->sy, height))};
    if (r.empty())
        return pelloGifAnimOutside;

    if (frames == 0) {
        optimising = options.optimize != 0;
        if (optimising) {
            try {
                canvas.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), clear_pixel);
            } catch (...) {
                return pelloGifAnimNoMemory;
            }
        }
        write_header(out);
    } else if (optimising) {
        const int status = add_optimised(im, frame, r, transparent, out);
        if (status == 0)
            frames++;
        return status;
    }

    image_ptr clipped;
    const pelloImage *pixels = im;
    if (r.x0 != frame.left || r.y0 != frame.top || r.width() != im->sx || r.height() != im->sy) {
        clipped = crop(im, r.x0 - frame.left, r.y0 - frame.top, r.width(), r.height());
        if (!clipped)
            return pelloGifAnimNoMemory;
        pixels = clipped.get();
    }
    frame_record f{};
    f.left = r.x0;
    f.top = r.y0;
    f.pixels = pixels;
    f.delay = std::clamp(frame.delay, 0, 65535);
    f.disposal = disposal;
    f.transparent = transparent;
    // The table must hold every slot in use and every index a pixel holds,
    // as in the single-image writer.
    const int needed = std::max(im->colorsTotal, highest_index(pixels) + 1);
    const int bits = bits_for(needed);
    f.code_size = bits <= 1 ? 2 : bits;
    f.local = frames > 0 || has_palette;
    if (f.local && needed <= (1 << global_bits)) {
        f.local = false;
        for (int i = 0; i < needed && !f.local; i++)
            f.local = rgb_of(im, i) != global[static_cast<std::size_t>(i)];
    }
    f.local_bits = bits;
    for (int i = 0; i < 256; i++)
        f.table[static_cast<std::size_t>(i)] = rgb_of(im, i);
    write_frame(f, out);
    if (optimising)
        draw(im, r, frame.left, frame.top, transparent, disposal);
    frames++;
    return 0;
}

// A frame after the first, reduced to what changes; see the top of the file.
int pelloGifAnimWriter::add_optimised(const pelloImage *im, const pelloGifFrame &frame, rect r, int transparent,
                                      FILE *out)
{
    const int disposal = frame.disposal == pelloDisposalBackground || frame.disposal == pelloDisposalPrevious
                             ? frame.disposal
                             : pelloDisposalNone;
    std::array<std::uint32_t, 256> colours;
    for (int i = 0; i < 256; i++)
        colours[static_cast<std::size_t>(i)] = rgb_of(im, i);
    const auto stride = static_cast<std::size_t>(width);

    // The pixels that change, and the rectangle that must be written.
    std::vector<unsigned char> changed;
    try {
        changed.assign(static_cast<std::size_t>(r.width()) * static_cast<std::size_t>(r.height()), 0);
    } catch (...) {
        return pelloGifAnimNoMemory;
    }
    rect box{r.x1, r.y1, r.x0, r.y0};
    std::array<bool, 256> used_by_changes{};
    int highest_changed = 0;
    for (int x = r.x0; x < r.x1; x++) {
        const unsigned char *column = im->pixels[x - frame.left];
        for (int y = r.y0; y < r.y1; y++) {
            const int v = column[y - frame.top];
            const std::uint32_t under = canvas[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)];
            const bool opaque = v != transparent;
            const bool change = opaque && colours[static_cast<std::size_t>(v)] != under;
            const bool keep = change || (disposal == pelloDisposalBackground && (opaque || under != clear_pixel));
            if (change) {
                changed[static_cast<std::size_t>(x - r.x0) * static_cast<std::size_t>(r.height()) +
                        static_cast<std::size_t>(y - r.y0)] = 1;
                used_by_changes[static_cast<std::size_t>(v)] = true;
                highest_changed = std::max(highest_changed, v);
            }
            if (keep) {
                box.x0 = std::min(box.x0, x);
                box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x + 1);
                box.y1 = std::max(box.y1, y + 1);
            }
        }
    }
    const bool nothing = box.empty();
    if (nothing)
        box = rect{r.x0, r.y0, r.x0 + 1, r.y0 + 1};  // one pixel of the frame itself

    const int needed = std::max(im->colorsTotal, highest_index(im) + 1);
    const int bits = bits_for(needed);
    bool fits_global = needed <= (1 << global_bits);
    for (int i = 0; i < needed && fits_global; i++)
        fits_global = colours[static_cast<std::size_t>(i)] == global[static_cast<std::size_t>(i)];

    // The transparent index for unchanged pixels.
    int t = transparent;
    if (t < 0 && !nothing) {
        for (int i = 0; i < (1 << bits) && t < 0; i++)
            if (!used_by_changes[static_cast<std::size_t>(i)])
                t = i;
        if (t < 0 && bits < 8)
            t = 1 << bits;  // one slot past the table: the table doubles
    }

    // Version A: the frame's own pixels; version B: unchanged pixels become t.
    image_ptr a = crop(im, box.x0 - frame.left, box.y0 - frame.top, box.width(), box.height());
    if (!a)
        return pelloGifAnimNoMemory;
    image_ptr b;
    if (t >= 0 && !nothing) {
        b.reset(pelloImageCreate(box.width(), box.height()));
        if (!b)
            return pelloGifAnimNoMemory;
        b->interlace = im->interlace;
        for (int x = 0; x < box.width(); x++) {
            const unsigned char *from = a->pixels[x];
            const unsigned char *mark = changed.data() + static_cast<std::size_t>(box.x0 - r.x0 + x) * static_cast<std::size_t>(r.height()) +
                                        static_cast<std::size_t>(box.y0 - r.y0);
            unsigned char *to = b->pixels[x];
            for (int y = 0; y < box.height(); y++)
                to[y] = mark[y] ? from[y] : static_cast<unsigned char>(t);
        }
    }

    auto record_for = [&](const pelloImage *pixels, int highest, int tindex) {
        frame_record f{};
        f.left = box.x0;
        f.top = box.y0;
        f.pixels = pixels;
        f.delay = std::clamp(frame.delay, 0, 65535);
        f.disposal = disposal;
        f.transparent = tindex;
        const int data_bits = bits_for(highest + 1);
        f.code_size = data_bits <= 1 ? 2 : data_bits;
        f.local_bits = std::max(bits, bits_for(tindex + 1));
        f.local = !(fits_global && tindex < (1 << global_bits) && highest < (1 << global_bits));
        f.table = colours;
        if (tindex >= needed && tindex < 256)
            f.table[static_cast<std::size_t>(tindex)] = 0;
        return f;
    };
    frame_record fa = record_for(a.get(), highest_index(a.get()), transparent);

    if (b) {
        frame_record fb = record_for(b.get(), std::max(highest_changed, t), t);
        memory_stream sa, sb;
        if (!sa.f || !sb.f)
            return pelloGifAnimNoMemory;
        pello_gif::write_image_data(a.get(), fa.code_size, sa.f);
        pello_gif::write_image_data(b.get(), fb.code_size, sb.f);
        if (!sa.close() || !sb.close())
            return pelloGifAnimNoMemory;
        const std::size_t cost_a = sa.size + (fa.local ? 3u << fa.local_bits : 0) + (fa.transparent >= 0 ? 8 : 0);
        const std::size_t cost_b = sb.size + (fb.local ? 3u << fb.local_bits : 0) + 8;
        if (cost_b < cost_a) {
            write_frame_head(fb, out);
            std::fwrite(sb.buf, 1, sb.size, out);
        } else {
            write_frame_head(fa, out);
            std::fwrite(sa.buf, 1, sa.size, out);
        }
    } else {
        write_frame(fa, out);
    }

    // The canvas the next frame is drawn on.
    if (disposal == pelloDisposalBackground)
        draw(im, box, frame.left, frame.top, transparent, disposal);
    else
        draw(im, r, frame.left, frame.top, transparent, disposal);
    return 0;
}

pelloGifAnimWriter *pelloGifAnimWriterCreate(const pelloGifAnimOptions *options) noexcept
{
    auto *w = new (std::nothrow) pelloGifAnimWriter;
    if (w && options) {
        w->options = *options;
        if (const pelloImage *p = options->palette) {
            // Copied now: the image need not outlive this call.
            w->global_bits = bits_for(p->colorsTotal);
            for (int i = 0; i < 256; i++)
                w->global[static_cast<std::size_t>(i)] = rgb_of(p, i);
            w->has_palette = true;
            w->options.palette = nullptr;
        }
    }
    return w;
}

int pelloGifAnimAdd(pelloGifAnimWriter *w, const pelloImage *im, const pelloGifFrame *frame, FILE *out) noexcept
{
    try {
        return w->add(im, *frame, out);
    } catch (...) {
        return pelloGifAnimNoMemory;
    }
}

void pelloGifAnimFinish(pelloGifAnimWriter *w, FILE *out) noexcept
{
    if (w->frames > 0)
        std::fputc(0x3B, out);
}

int pelloGifAnimFrames(const pelloGifAnimWriter *w) noexcept { return w->frames; }

void pelloGifAnimWriterDestroy(pelloGifAnimWriter *w) noexcept { delete w; }
