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
//  * Unchanged pixels inside the rectangle may show the canvas through a
//    transparent index T (the frame's own transparent index, else the
//    lowest index the frame does not use on the screen, else the lowest no
//    changed pixel holds, else a new slot one past the table, which doubles
//    it). Changed pixels never hold T, and an unchanged pixel shows the same
//    colour whether it holds T or its own value, so any mix displays the
//    same picture; choose_transparent picks the mix (runs of equal values
//    in row order, which is what LZW strings grow from).
//  * A frame that changes nothing is written as one pixel of itself at its
//    top-left corner, keeping its delay.
//  * Fast path: while every frame covers the whole screen opaquely with
//    disposal "none", the canvas is the last frame itself, kept by index, and
//    a frame is compared with it index by index when the two palettes are
//    equal (colour by colour otherwise); the colour canvas is filled in from
//    it when another kind of frame comes. Equal indices are equal colours; a
//    different index of the same colour (a palette holding a colour twice)
//    only counts a pixel as changed, and a changed pixel keeps its own value,
//    which shows the same colour.
// The canvas is the only state kept between frames (4 bytes per screen pixel,
// column by column like an image's pixels).
#include "image_p.h"
#include "line_batch_p.h"
#include "gif_p.h"
#include "pello.h"
#include "transpose.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr std::uint32_t clear_pixel = 0xFFFFFFFFu;  // no colour: what lies beneath shows
constexpr std::size_t short_stretch = 20;           // see plan_transparent

using image_ptr = pello_image_ptr;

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
    std::vector<std::uint32_t> canvas;  // column by column, what a decoder shows now
    // Scratch of the optimiser, kept between frames.
    std::vector<unsigned char> changed, own_rows, fixed_rows;
    // While frames cover the whole screen opaquely with disposal "none", the
    // canvas is simply the last frame: its indices and colours are kept and
    // the colour canvas is only filled in (settle) when another kind of
    // frame comes.
    bool by_index = false;
    std::vector<unsigned char> last_pixels;  // column by column, the screen's size
    std::array<std::uint32_t, 256> last_colours{};
    std::vector<std::pair<std::size_t, std::size_t>> stretches;
    bool optimising = false;
    bool has_palette = false;  // the global table came with the options
    int last_disposal = pelloDisposalNone;  // of the frame written last

    void write_header(FILE *out) const;
    void write_frame(const frame_record &f, FILE *out);
    int add(const pelloImage *im, const pelloGifFrame &frame, FILE *out);
    int add_optimised(const pelloImage *im, const pelloGifFrame &frame, rect r, int transparent, FILE *out);
    // The steps of add_optimised.
    unsigned mark_column(const unsigned char *column, int x, rect r, int transparent, int disposal, bool fast,
                         bool same_palette, const std::array<std::uint32_t, 256> &colours);
    rect mark_changes(const pelloImage *im, const pelloGifFrame &frame, rect r, int transparent, int disposal,
                      bool fast, const std::array<std::uint32_t, 256> &colours);
    int clear_unchanged(rect box, rect r, int transparent, int bits);
    void draw(const pelloImage *im, rect r, int left, int top, int transparent, int disposal);
    bool covers_screen(rect r, int transparent, int disposal) const
    {
        return r.x0 == 0 && r.y0 == 0 && r.x1 == width && r.y1 == height && transparent < 0 &&
               disposal == pelloDisposalNone;
    }
    void remember(const pelloImage *im, int left, int top, const std::array<std::uint32_t, 256> &colours);
    void settle();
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
// the image descriptor and the local table. Disposal "none" is stored as 0,
// as the single-image writer stores it, except after a frame with another
// disposal: it is then stored as 1 ("do not dispose"), in a control block of
// its own if need be, because some readers (Pillow 9) keep the previous
// frame's disposal for a frame whose block says 0 or that has none.
static void write_frame_head(const frame_record &f, int previous_disposal, FILE *out)
{
    const bool after_other = previous_disposal != pelloDisposalNone;
    if (f.delay != 0 || f.disposal != pelloDisposalNone || f.transparent >= 0 || after_other) {
        const int stored = f.disposal == pelloDisposalNone && after_other ? 1 : f.disposal;
        const unsigned char gce[] = {0x21, 0xF9, 0x04,
                                     static_cast<unsigned char>((stored & 7) << 2 | (f.transparent >= 0 ? 1 : 0)),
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

void pelloGifAnimWriter::write_frame(const frame_record &f, FILE *out)
{
    write_frame_head(f, last_disposal, out);
    last_disposal = f.disposal;
    pello_gif::write_image_data(f.pixels, f.code_size, out);
}

// The OR of every byte: the same highest set bit as the highest value.
static int or_of(const unsigned char *p, std::size_t n)
{
    std::uint64_t any = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, sizeof word);
        any |= word;
    }
    for (; i < n; i++)
        any |= p[i];
    any |= any >> 32;
    any |= any >> 16;
    any |= any >> 8;
    return static_cast<int>(any & 0xFF);
}

// The highest index among the pixels of `im`, 0 for an image without
// pixels. The columns lie one after another in one block; the OR of all
// bytes has the highest index's top bit, so the exact maximum is only
// looked for when the OR says that some pixel lies at or beyond `below`.
static int highest_index(const pelloImage *im, int below = 0)
{
    if (im->sx <= 0 || im->sy <= 0)
        return 0;
    const unsigned char *p = im->pixels[0];
    const std::size_t n = static_cast<std::size_t>(im->sx) * static_cast<std::size_t>(im->sy);
    const int top = or_of(p, n);
    if (top < below)
        return top;  // no more than the OR
    unsigned char highest = 0;
    for (std::size_t i = 0; i < n; i++)
        highest = std::max(highest, p[i]);
    return highest;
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
    for (int x = r.x0; x < r.x1; x++) {
        std::uint32_t *column = canvas.data() + static_cast<std::size_t>(x) * static_cast<std::size_t>(height);
        if (disposal == pelloDisposalBackground) {
            std::fill(column + r.y0, column + r.y1, clear_pixel);
            continue;
        }
        const unsigned char *from = im->pixels[x - left] + (r.y0 - top);
        for (int y = r.y0; y < r.y1; y++, from++)
            if (*from != transparent)
                column[y] = rgb_of(im, *from);
    }
}

// Keeps a frame that covers the screen as the canvas, by index.
void pelloGifAnimWriter::remember(const pelloImage *im, int left, int top, const std::array<std::uint32_t, 256> &colours)
{
    const auto h = static_cast<std::size_t>(height);
    last_pixels.resize(static_cast<std::size_t>(width) * h);
    for (int x = 0; x < width; x++)
        std::memcpy(last_pixels.data() + static_cast<std::size_t>(x) * h, im->pixels[x - left] - top, h);
    last_colours = colours;
    by_index = true;
}

// Fills in the colour canvas from the frame kept by index.
void pelloGifAnimWriter::settle()
{
    if (!by_index)
        return;
    for (std::size_t i = 0; i < canvas.size(); i++)
        canvas[i] = last_colours[last_pixels[i]];
    by_index = false;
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
            global_bits = bits_for(std::max(im->colorsTotal, highest_index(im, im->colorsTotal) + 1));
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
    const int needed = std::max(im->colorsTotal, highest_index(pixels, im->colorsTotal) + 1);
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
    if (optimising) {
        if (covers_screen(r, transparent, disposal))
            remember(im, frame.left, frame.top, f.table);
        else
            draw(im, r, frame.left, frame.top, transparent, disposal);
    }
    frames++;
    return 0;
}

// Chooses, for each unchanged pixel of a frame's rectangle, the transparent
// index or its own value. Taken in row order (the order the compressor
// reads), the unchanged pixels form stretches between changed ones; each
// stretch becomes all transparent or keeps all its own values, whichever
// makes fewer changes of value along the row order, counting against the
// changed pixels on either side (runs are what LZW strings grow from). On a
// tie a stretch of short_stretch pixels or more becomes transparent, a
// shorter one keeps its values (measured on bench/bench_gif_anim's chart:
// 0.6 % smaller than either rule alone). No changed pixel holds that index, so the
// choice does not depend on which index it is: the stretches to make
// transparent are listed (start, length), and the values the changed pixels
// hold are marked in `used`. `own` holds the frame's values in row order,
// `fixed` flags the changed pixels.
static void plan_transparent(const unsigned char *own, const unsigned char *fixed, std::size_t n,
                             std::vector<std::pair<std::size_t, std::size_t>> &stretches,
                             std::array<bool, 256> &used)
{
    stretches.clear();
    int before = -1;  // the changed pixel before the stretch (-1: none)
    std::size_t i = 0;
    while (i < n) {
        if (fixed[i]) {
            used[own[i]] = true;
            before = own[i++];
            continue;
        }
        const std::size_t start = i;
        int inner = 0;
        unsigned char last = own[i];
        // Eight pixels at a time while none of them is changed: the changes
        // of value are the non-zero bytes of the word against itself moved
        // on by one pixel.
        for (i++; i + 8 <= n; i += 8) {
            if (pello_transpose::load_word(fixed + i) != 0)
                break;
            const std::uint64_t w = pello_transpose::load_word(own + i);
            std::uint64_t d = w ^ (w << 8 | last);
            d |= d >> 4;
            d |= d >> 2;
            d |= d >> 1;
            // One bit per byte; the multiplication adds them up in the top byte.
            inner += static_cast<int>(((d & 0x0101010101010101ull) * 0x0101010101010101ull) >> 56);
            last = static_cast<unsigned char>(w >> 56);
        }
        for (; i < n && !fixed[i]; i++) {
            inner += own[i] != last;
            last = own[i];
        }
        const int after = i < n ? own[i] : -1;  // the changed pixel that ends it
        const int with_own = inner + (before >= 0 && before != own[start]) + (after >= 0 && after != last);
        const int with_t = (before >= 0) + (after >= 0);
        if (with_own > with_t || (with_own == with_t && i - start >= short_stretch))
            stretches.emplace_back(start, i - start);
    }
}

// One column of r compared with the canvas: the changed pixels marked in
// `changed`, the canvas painted when the disposal is "none". Returns non-zero
// when the column must be in the rectangle. With `fast` the canvas is the
// last frame's indices (compared as colours when the palettes differ).
unsigned pelloGifAnimWriter::mark_column(const unsigned char *column, int x, rect r, int transparent, int disposal,
                                         bool fast, bool same_palette, const std::array<std::uint32_t, 256> &colours)
{
    const auto screen_height = static_cast<std::size_t>(height);
    const auto rh = static_cast<std::size_t>(r.height());
    std::uint32_t *under = canvas.data() + static_cast<std::size_t>(x) * screen_height + static_cast<std::size_t>(r.y0);
    unsigned char *mark = changed.data() + static_cast<std::size_t>(x - r.x0) * rh;
    const bool background = disposal == pelloDisposalBackground;
    // With disposal "none" the canvas takes the frame as the pixels are
    // compared: it is what the next frame is drawn on.
    const bool paint = disposal == pelloDisposalNone;
    unsigned any = 0;
    if (fast) {
        const unsigned char *before = last_pixels.data() + static_cast<std::size_t>(x) * screen_height;
        if (same_palette) {
            for (std::size_t y = 0; y < rh; y++) {
                const unsigned change = column[y] != before[y];
                mark[y] = static_cast<unsigned char>(change);
                any |= change;
            }
        } else {
            for (std::size_t y = 0; y < rh; y++) {
                const unsigned change = colours[column[y]] != last_colours[before[y]];
                mark[y] = static_cast<unsigned char>(change);
                any |= change;
            }
        }
    } else if (paint && transparent < 0) {
        for (std::size_t y = 0; y < rh; y++) {
            const unsigned v = column[y];
            const std::uint32_t c = colours[v];
            const unsigned change = c != under[y];
            under[y] = c;
            mark[y] = static_cast<unsigned char>(change);
            any |= change;
        }
    } else {
        for (std::size_t y = 0; y < rh; y++) {
            const unsigned v = column[y];
            const bool opaque = static_cast<int>(v) != transparent;
            const std::uint32_t c = colours[v];
            const unsigned change = opaque && c != under[y];
            mark[y] = static_cast<unsigned char>(change);
            any |= change;
            if (background)
                any |= opaque || under[y] != clear_pixel;  // cleared afterwards: in the rectangle
            if (paint && opaque)
                under[y] = c;
        }
    }
    return any;
}

// The pixels that change (marked in `changed`, column by column over r),
// and the rectangle that must be written (empty when nothing changes).
rect pelloGifAnimWriter::mark_changes(const pelloImage *im, const pelloGifFrame &frame, rect r, int transparent,
                                      int disposal, bool fast, const std::array<std::uint32_t, 256> &colours)
{
    const auto screen_height = static_cast<std::size_t>(height);
    const auto rh = static_cast<std::size_t>(r.height());
    changed.resize(static_cast<std::size_t>(r.width()) * rh);  // every mark is written below
    rect box{r.x1, r.y1, r.x0, r.y0};
    const bool background = disposal == pelloDisposalBackground;
    const bool same_palette = fast && colours == last_colours;
    for (int x = r.x0; x < r.x1; x++) {
        const unsigned char *column = im->pixels[x - frame.left] + (r.y0 - frame.top);
        if (!mark_column(column, x, r, transparent, disposal, fast, same_palette, colours))
            continue;
        // The rows of this column that must be in the rectangle.
        const std::uint32_t *under =
            canvas.data() + static_cast<std::size_t>(x) * screen_height + static_cast<std::size_t>(r.y0);
        const unsigned char *mark = changed.data() + static_cast<std::size_t>(x - r.x0) * rh;
        std::size_t first = 0, last = rh;
        auto needs = [&](std::size_t y) {
            return mark[y] || (background && (column[y] != transparent || under[y] != clear_pixel));
        };
        if (!background) {
            while (first + 8 <= rh && pello_transpose::load_word(mark + first) == 0)
                first += 8;
            while (last >= first + 8 && pello_transpose::load_word(mark + last - 8) == 0)
                last -= 8;
        }
        while (!needs(first))
            first++;
        while (!needs(last - 1))
            last--;
        box.x0 = std::min(box.x0, x);
        box.x1 = std::max(box.x1, x + 1);
        box.y0 = std::min(box.y0, r.y0 + static_cast<int>(first));
        box.y1 = std::max(box.y1, r.y0 + static_cast<int>(last));
    }
    return box;
}

// The unchanged pixels of own_rows (the frame over box, in row order) that
// become transparent, and the transparent index: the frame's own, else the
// lowest index of the table that no changed pixel holds, else one slot past
// the table (which doubles it). Returns the index, -1 when there is none.
int pelloGifAnimWriter::clear_unchanged(rect box, rect r, int transparent, int bits)
{
    const auto rh = static_cast<std::size_t>(r.height());
    const int bw = box.width(), bh = box.height();
    const std::size_t n = static_cast<std::size_t>(bw) * static_cast<std::size_t>(bh);
    const unsigned char *mark = changed.data() + static_cast<std::size_t>(box.x0 - r.x0) * rh +
                                static_cast<std::size_t>(box.y0 - r.y0);
    pello_transpose::columns_to_rows_from(pello_transpose::band_sources::pitched{mark, rh, bw, bw}, 0, bh,
                                          fixed_rows.data(), static_cast<std::size_t>(bw));
    std::array<bool, 256> used{};
    plan_transparent(own_rows.data(), fixed_rows.data(), n, stretches, used);
    int t = transparent;
    for (int i = 0; i < (1 << bits) && t < 0; i++)
        if (!used[static_cast<std::size_t>(i)])
            t = i;
    if (t < 0 && bits < 8)
        t = 1 << bits;
    if (t >= 0)
        for (const auto &[start, length] : stretches)
            std::memset(own_rows.data() + start, t, length);
    return t;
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

    // The canvas is the last frame, and this one covers the screen too: the
    // indices are compared (the colours, when the palettes differ), and this
    // frame becomes the canvas.
    const bool fast = by_index && covers_screen(r, transparent, disposal);
    if (!fast)
        settle();
    rect box = mark_changes(im, frame, r, transparent, disposal, fast, colours);
    const bool nothing = box.empty();
    if (nothing)
        box = rect{r.x0, r.y0, r.x0 + 1, r.y0 + 1};  // one pixel of the frame itself

    const int needed = std::max(im->colorsTotal, highest_index(im, im->colorsTotal) + 1);
    const int bits = bits_for(needed);
    bool fits_global = needed <= (1 << global_bits);
    for (int i = 0; i < needed && fits_global; i++)
        fits_global = colours[static_cast<std::size_t>(i)] == global[static_cast<std::size_t>(i)];

    // The frame over the box in row order, its unchanged pixels made
    // transparent where that helps, back into columns.
    const int bw = box.width(), bh = box.height();
    const std::size_t n = static_cast<std::size_t>(bw) * static_cast<std::size_t>(bh);
    image_ptr pixels(pelloImageCreate(bw, bh));
    if (!pixels)
        return pelloGifAnimNoMemory;
    pixels->interlace = im->interlace;
    own_rows.resize(n);
    fixed_rows.resize(n);
    unsigned char *const *source = im->pixels + (box.x0 - frame.left);
    const int sy = box.y0 - frame.top;
    pello_transpose::columns_to_rows(source, bw, sy, bh, own_rows.data(), static_cast<std::size_t>(bw));
    const int t = nothing ? -1 : clear_unchanged(box, r, transparent, bits);
    pello_transpose::rows_to_columns(own_rows.data(), static_cast<std::size_t>(bw), bw, pixels->pixels, 0, bh);
    const int highest = std::max(or_of(own_rows.data(), n), t);
    const int tindex = t >= 0 ? t : transparent;

    frame_record f{};
    f.left = box.x0;
    f.top = box.y0;
    f.pixels = pixels.get();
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
    write_frame(f, out);

    // The canvas the next frame is drawn on ("none" has painted it already,
    // "previous" leaves it as it was).
    if (fast)
        remember(im, frame.left, frame.top, colours);
    else if (disposal == pelloDisposalBackground)
        draw(im, box, frame.left, frame.top, transparent, disposal);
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

// A frame with entries of partial alpha is added as pelloImageFlattenAlpha
// makes it over white (as the still writer does); a frame that keeps the
// image's own transparent index takes the flattened image's.
int pelloGifAnimAdd(pelloGifAnimWriter *w, const pelloImage *im, const pelloGifFrame *frame, FILE *out) noexcept
{
    pello_settle(im);
    try {
        image_ptr flat(pelloImageFlattenAlpha(im, 255, 255, 255));
        if (!flat)
            return w->add(im, *frame, out);
        pelloGifFrame f = *frame;
        if (f.transparent == im->transparent)
            f.transparent = flat->transparent;
        return w->add(flat.get(), f, out);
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
