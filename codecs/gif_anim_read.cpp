// Animated GIF reader: the frames of a GIF file as composited canvases of
// the logical screen's size.
//
// In what order: pelloGifAnimReaderCreate walks the block structure of the
// whole stream once, reading past every image's data without decoding it,
// to learn the screen, the loop count and how many complete images and
// displayed frames there are. pelloGifAnimAdvance then reads the stream
// again from its start, image by image: it decodes each image with the
// single-image reader's LZW decoder (pello_gif::read_image_data), paints its
// opaque pixels on the canvas, and stops once a frame is complete; the last
// image's disposal waits until the next frame begins, so that
// pelloGifAnimCanvas can hand out a copy of the frame's canvas in between
// (pelloGifAnimNext does both). A frame costs its images' rectangles; only
// the copy costs the screen, and only when it is asked for.
//
// The rules (codecs/README.md lists them with the damaged-input decisions):
//  * The canvas starts fully transparent. Disposal "background" clears the
//    image's rectangle to transparent, "previous" restores what it held before
//    the image; 0, 1 and the undefined values 4-7 leave it as drawn.
//  * A displayed frame ends with an image that has a delay, or with the last
//    image; images with a delay of 0 (or no control block) are combined with
//    the images after them. When no image of the file has a delay, or with
//    every_image, each image is a frame of its own.
//  * The canvas is kept as indices into a palette of at most 256 colours that
//    starts as the global table; colours of local tables are added as they
//    are needed (exact matches are shared). When that palette is full, it is
//    rebuilt from the colours the canvas still shows; a colour that finds no
//    room even then takes the nearest one. Each handed-out canvas carries
//    that palette, plus one slot for the transparent pixels when it has any.
//  * Both walks parse the blocks alike and finish every image's data up to
//    its terminator, so they agree on what is a complete image: an image
//    whose data the stream cuts off ends the animation without it.
// Memory: the canvas (2 bytes per screen pixel), the saved rectangle for
// "previous", one image; never the animation.
#include "image_p.h"
#include "gif_p.h"
#include "pello.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr std::uint16_t clear_id = 0xFFFF;  // a canvas pixel nothing has painted
constexpr long long default_max_pixels = 1LL << 26;

using image_ptr = pello_image_ptr;

std::uint32_t rgb(const unsigned char *p)
{
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

// What the blocks before an image say about it, and its descriptor.
struct image_head {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    bool local = false;
    std::array<std::uint32_t, 256> table{};  // local table (entries not supplied are 0)
    int delay = 0;
    int disposal = pelloDisposalNone;
    int transparent = -1;
};

struct block_parser {
    FILE *in;
    int width = 0, height = 0;
    bool has_global = false;
    int global_count = 0;  // entries of the global table
    int background = 0;
    std::array<std::uint32_t, 256> global{};
    int loop = -1;

    bool read_bytes(void *buf, std::size_t n) { return std::fread(buf, 1, n, in) == n; }

    // One sub-block into buf (256 bytes): its count, 0 for the terminator,
    // -1 when the stream runs out.
    int sub_block(unsigned char *buf)
    {
        const int count = std::fgetc(in);
        if (count == EOF)
            return -1;
        if (count > 0 && !read_bytes(buf, static_cast<std::size_t>(count)))
            return -1;
        return count;
    }

    // Reads sub-blocks up to the terminator; false when the stream runs out.
    bool skip_sub_blocks()
    {
        unsigned char buf[256];
        int n;
        while ((n = sub_block(buf)) > 0) {
        }
        return n == 0;
    }

    bool read_table(int count, std::array<std::uint32_t, 256> &table)
    {
        unsigned char bytes[768];
        if (!read_bytes(bytes, static_cast<std::size_t>(3 * count)))
            return false;
        for (int i = 0; i < count; i++)
            table[static_cast<std::size_t>(i)] = rgb(bytes + 3 * i);
        return true;
    }

    // Signature, logical screen and global table.
    bool header()
    {
        unsigned char sig[6];
        if (!read_bytes(sig, 6) || std::memcmp(sig, "GIF", 3) != 0 ||
            (std::memcmp(sig + 3, "87a", 3) != 0 && std::memcmp(sig + 3, "89a", 3) != 0))
            return false;
        unsigned char screen[7];
        if (!read_bytes(screen, 7))
            return false;
        width = screen[0] | screen[1] << 8;
        height = screen[2] | screen[3] << 8;
        has_global = (screen[4] & 0x80) != 0;
        background = screen[5];
        global.fill(0);
        loop = -1;
        global_count = has_global ? 2 << (screen[4] & 7) : 0;
        return !has_global || read_table(global_count, global);
    }

    // Reads the blocks up to the next image, through its descriptor and local
    // table: true with the stream at the image's data, false at the trailer,
    // the end of the stream or a block cut short.
    bool next_image(image_head &h)
    {
        h = image_head{};
        for (;;) {
            const int c = std::fgetc(in);
            if (c == EOF || c == 0x3B)
                return false;
            if (c == 0x21) {
                const int label = std::fgetc(in);
                if (label == EOF)
                    return false;
                unsigned char buf[256];
                int n = sub_block(buf);
                if (label == 0xF9 && n >= 4) {
                    // Graphic control: flags, delay, transparent index.
                    h.disposal = (buf[0] >> 2) & 7;
                    if (h.disposal != pelloDisposalBackground && h.disposal != pelloDisposalPrevious)
                        h.disposal = pelloDisposalNone;
                    h.delay = buf[1] | buf[2] << 8;
                    h.transparent = (buf[0] & 1) ? buf[3] : -1;
                } else if (label == 0xFF && n == 11 &&
                           (std::memcmp(buf, "NETSCAPE2.0", 11) == 0 || std::memcmp(buf, "ANIMEXTS1.0", 11) == 0)) {
                    while ((n = sub_block(buf)) > 0)
                        if (n >= 3 && buf[0] == 1 && loop < 0)
                            loop = buf[1] | buf[2] << 8;
                }
                if (n > 0 && !skip_sub_blocks())
                    return false;
                if (n < 0)
                    return false;
                continue;
            }
            if (c != 0x2C)
                continue;  // stray byte between blocks
            unsigned char desc[9];
            if (!read_bytes(desc, 9))
                return false;
            h.left = desc[0] | desc[1] << 8;
            h.top = desc[2] | desc[3] << 8;
            h.width = desc[4] | desc[5] << 8;
            h.height = desc[6] | desc[7] << 8;
            h.interlaced = (desc[8] & 0x40) != 0;
            h.local = (desc[8] & 0x80) != 0;
            return !h.local || read_table(1 << ((desc[8] & 7) + 1), h.table);
        }
    }

    // Reads past an image's data: false when the stream cuts it off.
    bool skip_data()
    {
        if (std::fgetc(in) == EOF)
            return false;
        return skip_sub_blocks();
    }
};

}  // namespace

struct pelloGifAnimReader {
    bool every_image = false;
    long long max_pixels = default_max_pixels;
    pelloGifAnimInfo info{};
    bool any_delay = false;

    // Walking the frames.
    block_parser parser{nullptr};
    bool started = false;
    int image_index = 0;                 // images composited so far
    std::vector<std::uint16_t> canvas;   // column by column: x * height + y
    std::vector<std::uint16_t> saved;    // the rectangle an image with disposal "previous" restores
    std::vector<std::uint32_t> palette;  // the canvas's colours
    // The disposal of the last frame's last image, applied as the next frame
    // begins: until then the canvas is the last frame's, for canvas_image.
    struct disposal_due {
        int kind = pelloDisposalNone;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    } due;
    bool has_frame = false;  // a frame was composited and its canvas can be had

    bool scan(FILE *in);
    bool advance(FILE *in, pelloGifFrame *frame);
    void dispose(const disposal_due &d);
    void composite(const pelloImage *im, const image_head &h, int x0, int y0, int x1, int y1);
    // The image being painted, while its colours are mapped: the canvas
    // pixels it covers need no colour of their own unless they come back.
    struct painting {
        const pelloImage *im;
        const image_head *h;
        int x0, y0, x1, y1;
        // The palette was rebuilt for this image once already: a second
        // rebuild keeps everything (the canvas is unchanged, and all that was
        // added since is mapped), so it is not tried again.
        bool compacted = false;
    };
    int colour_index(std::uint32_t colour, const std::array<bool, 256> &mapped, std::array<int, 256> &map,
                     painting &p);
    void compact(std::array<int, 256> &map, const std::array<bool, 256> &mapped, const painting &p);
    pelloImage *canvas_image() const;
};

bool pelloGifAnimReader::scan(FILE *in)
{
    block_parser p{in};
    if (!p.header())
        return false;
    // The screen within the process's limit, and within the reader's own
    // (the canvas costs three bytes a pixel: max_pixels, 2^26 by default).
    if (!pelloLimitsAllow(p.width, p.height))
        return false;
    if (static_cast<long long>(p.width) * p.height > max_pixels) {
        pelloNoteError(pelloErrorPixels);
        return false;
    }
    int images = 0, delayed = 0;
    bool pending = false;  // images after the last one with a delay
    image_head h;
    while (p.next_image(h)) {
        if (!p.skip_data())
            break;
        images++;
        if (h.delay > 0) {
            delayed++;
            pending = false;
        } else {
            pending = true;
        }
        // Frames there will be at least: the walk stops as soon as they are
        // more than the frame limit allows.
        if (!pelloLimitsAllowFrames(every_image ? images : delayed))
            return false;
    }
    any_delay = delayed > 0;
    info.width = p.width;
    info.height = p.height;
    info.loop = p.loop;
    info.images = images;
    info.frames = every_image || !any_delay ? images : delayed + (pending ? 1 : 0);
    return pelloLimitsAllowFrames(info.frames);
}

// The canvas palette index of a colour: an exact match, else a new entry,
// else (the palette full even after rebuilding) the nearest entry.
int pelloGifAnimReader::colour_index(std::uint32_t colour, const std::array<bool, 256> &mapped,
                                     std::array<int, 256> &map, painting &p)
{
    for (std::size_t i = 0; i < palette.size(); i++)
        if (palette[i] == colour)
            return static_cast<int>(i);
    if (palette.size() >= 256 && !p.compacted) {
        compact(map, mapped, p);
        p.compacted = true;
    }
    if (palette.size() < 256) {
        palette.push_back(colour);
        return static_cast<int>(palette.size() - 1);
    }
    long best = -1;
    int index = 0;
    for (std::size_t i = 0; i < palette.size(); i++) {
        const long dr = static_cast<long>(palette[i] >> 16) - static_cast<long>(colour >> 16);
        const long dg = static_cast<long>((palette[i] >> 8) & 0xFF) - static_cast<long>((colour >> 8) & 0xFF);
        const long db = static_cast<long>(palette[i] & 0xFF) - static_cast<long>(colour & 0xFF);
        const long d = dr * dr + dg * dg + db * db;
        if (best < 0 || d < best) {
            best = d;
            index = static_cast<int>(i);
        }
    }
    return index;
}

// Rebuilds the palette from the colours the canvas shows, leaving out those
// only under the opaque pixels of the image being painted (unless it is
// disposed of by restoring them), and those already mapped for the image,
// keeping their order.
void pelloGifAnimReader::compact(std::array<int, 256> &map, const std::array<bool, 256> &mapped, const painting &p)
{
    std::array<bool, 256> keep{};
    const bool restored = p.h->disposal == pelloDisposalPrevious;
    const auto height = static_cast<std::size_t>(info.height);
    for (int x = 0; x < info.width; x++) {
        const std::uint16_t *column = canvas.data() + static_cast<std::size_t>(x) * height;
        const bool crossed = !restored && x >= p.x0 && x < p.x1;
        const unsigned char *over = crossed ? p.im->pixels[x - p.h->left] + (p.y0 - p.h->top) : nullptr;
        for (std::size_t y = 0; y < height; y++) {
            const std::uint16_t c = column[y];
            if (c == clear_id)
                continue;
            const int yy = static_cast<int>(y);
            if (crossed && yy >= p.y0 && yy < p.y1 && over[yy - p.y0] != p.h->transparent)
                continue;  // painted over
            keep[c] = true;
        }
    }
    for (std::size_t v = 0; v < 256; v++)
        if (mapped[v])
            keep[static_cast<std::size_t>(map[v])] = true;
    std::array<std::uint16_t, 256> moved{};
    std::vector<std::uint32_t> kept;
    for (std::size_t i = 0; i < palette.size(); i++)
        if (keep[i]) {
            moved[i] = static_cast<std::uint16_t>(kept.size());
            kept.push_back(palette[i]);
        }
    if (kept.size() == palette.size())
        return;
    for (std::uint16_t &c : canvas)
        if (c != clear_id)
            c = moved[c];
    // The saved rectangle was taken from the canvas just before this image:
    // every colour it holds is one the canvas shows.
    for (std::uint16_t &c : saved)
        if (c != clear_id)
            c = moved[c];
    for (std::size_t v = 0; v < 256; v++)
        if (mapped[v])
            map[v] = moved[static_cast<std::size_t>(map[v])];
    palette.swap(kept);
}

// Paints the opaque pixels of the image's visible part [x0, x1) x [y0, y1).
void pelloGifAnimReader::composite(const pelloImage *im, const image_head &h, int x0, int y0, int x1, int y1)
{
    const std::array<std::uint32_t, 256> &table = h.local ? h.table : parser.global;
    std::array<bool, 256> used{};
    for (int x = x0; x < x1; x++) {
        const unsigned char *column = im->pixels[x - h.left] + (y0 - h.top);
        for (int y = 0; y < y1 - y0; y++)
            used[column[y]] = true;
    }
    if (h.transparent >= 0)
        used[static_cast<std::size_t>(h.transparent)] = false;
    std::array<int, 256> map{};
    std::array<bool, 256> mapped{};
    painting p{im, &h, x0, y0, x1, y1};
    for (std::size_t v = 0; v < 256; v++) {
        if (!used[v])
            continue;
        if (!h.local && parser.has_global && v < palette.size() && palette[v] == table[v])
            map[v] = static_cast<int>(v);  // the global table's own index, still in place
        else
            map[v] = colour_index(table[v], mapped, map, p);
        mapped[v] = true;
    }
    const auto height = static_cast<std::size_t>(info.height);
    for (int x = x0; x < x1; x++) {
        const unsigned char *column = im->pixels[x - h.left] + (y0 - h.top);
        std::uint16_t *out = canvas.data() + static_cast<std::size_t>(x) * height;
        for (int y = 0; y < y1 - y0; y++) {
            const int v = column[y];
            if (v != h.transparent)
                out[y0 + y] = static_cast<std::uint16_t>(map[static_cast<std::size_t>(v)]);
        }
    }
}

pelloImage *pelloGifAnimReader::canvas_image() const
{
    image_ptr im(pelloImageCreate(info.width, info.height));
    if (!im)
        return nullptr;
    const int n = static_cast<int>(palette.size());
    for (int i = 0; i < n; i++) {
        im->red[i] = static_cast<int>(palette[static_cast<std::size_t>(i)] >> 16);
        im->green[i] = static_cast<int>((palette[static_cast<std::size_t>(i)] >> 8) & 0xFF);
        im->blue[i] = static_cast<int>(palette[static_cast<std::size_t>(i)] & 0xFF);
    }
    im->colorsTotal = n;
    const std::uint32_t back = parser.has_global ? parser.global[static_cast<std::size_t>(parser.background)] : 0;
    // Transparent pixels take one slot past the palette, when there is one.
    int slot = n < 256 ? n : -1;
    std::array<bool, 256> shown{};
    bool any_clear = false;
    const auto height = static_cast<std::size_t>(info.height);
    for (int x = 0; x < info.width; x++) {
        const std::uint16_t *from = canvas.data() + static_cast<std::size_t>(x) * height;
        unsigned char *to = im->pixels[x];
        for (std::size_t y = 0; y < height; y++) {
            const std::uint16_t c = from[y];
            if (c == clear_id) {
                any_clear = true;
                to[y] = static_cast<unsigned char>(slot < 0 ? 0 : slot);
            } else {
                shown[c] = true;
                to[y] = static_cast<unsigned char>(c);
            }
        }
    }
    if (!any_clear)
        return im.release();
    if (slot < 0) {
        // A full palette: the transparent pixels take a slot the canvas does
        // not show; failing that, slot 0 is shared and nothing is transparent.
        for (int i = 0; i < 256 && slot < 0; i++)
            if (!shown[static_cast<std::size_t>(i)])
                slot = i;
        const unsigned char value = static_cast<unsigned char>(slot < 0 ? 0 : slot);
        for (int x = 0; x < info.width; x++) {
            const std::uint16_t *from = canvas.data() + static_cast<std::size_t>(x) * height;
            for (std::size_t y = 0; y < height; y++)
                if (from[y] == clear_id)
                    im->pixels[x][y] = value;
        }
        if (slot < 0)
            return im.release();
    } else {
        im->colorsTotal = n + 1;
    }
    im->red[slot] = static_cast<int>(back >> 16);
    im->green[slot] = static_cast<int>((back >> 8) & 0xFF);
    im->blue[slot] = static_cast<int>(back & 0xFF);
    im->transparent = slot;
    return im.release();
}

// Applies an image's disposal to its visible rectangle: cleared to
// transparent, or restored from `saved`.
void pelloGifAnimReader::dispose(const disposal_due &d)
{
    if (d.kind == pelloDisposalNone)
        return;
    std::size_t k = 0;
    for (int x = d.x0; x < d.x1; x++) {
        std::uint16_t *column = canvas.data() + static_cast<std::size_t>(x) * static_cast<std::size_t>(info.height);
        for (int y = d.y0; y < d.y1; y++) {
            if (d.kind == pelloDisposalBackground) {
                column[y] = clear_id;
            } else {
                const std::uint16_t c = saved[k++];
                column[y] = c < palette.size() || c == clear_id ? c : 0;
            }
        }
    }
}

// Composites the next displayed frame on the canvas. The work is in
// proportion to the frame's images (each decoded, painted and disposed of
// within its own rectangle), not to the screen: the canvas image is made
// only when asked for (canvas_image).
bool pelloGifAnimReader::advance(FILE *in, pelloGifFrame *frame)
{
    if (!started) {
        parser = block_parser{in};
        if (!parser.header() || parser.width != info.width || parser.height != info.height)
            return false;
        canvas.assign(static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.height), clear_id);
        palette.clear();
        palette.assign(parser.global.begin(), parser.global.begin() + parser.global_count);
        image_index = 0;
        due = disposal_due{};
        started = true;
    }
    has_frame = false;
    dispose(due);
    due = disposal_due{};
    parser.in = in;
    pelloLimits limits;
    pelloGetLimits(&limits);
    pelloGifFrame f{};
    int ux0 = info.width, uy0 = info.height, ux1 = 0, uy1 = 0;  // the union of the rectangles
    while (image_index < info.images) {
        image_head h;
        if (!parser.next_image(h))
            return false;
        const long long pixels = static_cast<long long>(h.width) * h.height;
        const int x0 = std::min(h.left, info.width), y0 = std::min(h.top, info.height);
        const int x1 = std::min(h.left + h.width, info.width), y1 = std::min(h.top + h.height, info.height);
        const bool visible = x0 < x1 && y0 < y1 && pixels <= max_pixels && pixels <= limits.pixels;
        image_ptr im;
        if (visible) {
            im.reset(pelloImageCreate(h.width, h.height));
            if (!im)
                return false;
            const bool terminated = pello_gif::read_image_data(in, im.get(), h.interlaced);
            if (std::feof(in) || (!terminated && !parser.skip_sub_blocks()))
                return false;  // cut off: not a complete image
        } else if (!parser.skip_data()) {
            return false;
        }
        image_index++;
        if (visible) {
            if (h.disposal == pelloDisposalPrevious) {
                saved.clear();
                for (int x = x0; x < x1; x++) {
                    const std::uint16_t *column = canvas.data() + static_cast<std::size_t>(x) * static_cast<std::size_t>(info.height);
                    saved.insert(saved.end(), column + y0, column + y1);
                }
            }
            composite(im.get(), h, x0, y0, x1, y1);
            ux0 = std::min(ux0, x0);
            uy0 = std::min(uy0, y0);
            ux1 = std::max(ux1, x1);
            uy1 = std::max(uy1, y1);
        }
        f.images++;
        const bool ends = every_image || !any_delay || h.delay > 0 || image_index == info.images;
        const disposal_due d{visible ? h.disposal : pelloDisposalNone, x0, y0, x1, y1};
        if (!ends) {
            dispose(d);
            continue;
        }
        f.delay = h.delay;
        f.disposal = h.disposal;
        f.transparent = h.transparent;
        if (ux1 > ux0) {
            f.left = ux0;
            f.top = uy0;
            f.width = ux1 - ux0;
            f.height = uy1 - uy0;
        }
        due = d;
        has_frame = true;
        *frame = f;
        return true;
    }
    return false;
}

pelloGifAnimReader *pelloGifAnimReaderCreate(FILE *in, int every_image, long long max_pixels) noexcept
{
    std::unique_ptr<pelloGifAnimReader> r(new (std::nothrow) pelloGifAnimReader);
    if (!r)
        return nullptr;
    r->every_image = every_image != 0;
    if (max_pixels > 0)
        r->max_pixels = max_pixels;
    try {
        if (!r->scan(in))
            return nullptr;
    } catch (const std::bad_alloc &) {
        pelloNoteError(pelloErrorMemory);
        return nullptr;
    } catch (...) {
        return nullptr;
    }
    return r.release();
}

void pelloGifAnimReaderInfo(const pelloGifAnimReader *r, pelloGifAnimInfo *info) noexcept { *info = r->info; }

int pelloGifAnimAdvance(pelloGifAnimReader *r, FILE *in, pelloGifFrame *frame) noexcept
{
    try {
        return r->advance(in, frame) ? 1 : 0;
    } catch (const std::bad_alloc &) {
        pelloNoteError(pelloErrorMemory);
        return 0;
    } catch (...) {
        return 0;
    }
}

pelloImage *pelloGifAnimCanvas(const pelloGifAnimReader *r) noexcept
{
    if (!r->has_frame)
        return nullptr;
    try {
        return r->canvas_image();
    } catch (const std::bad_alloc &) {
        pelloNoteError(pelloErrorMemory);
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}

pelloImage *pelloGifAnimNext(pelloGifAnimReader *r, FILE *in, pelloGifFrame *frame) noexcept
{
    try {
        pelloGifFrame f{};
        if (!r->advance(in, &f))
            return nullptr;
        pelloImage *im = r->canvas_image();
        if (im)
            *frame = f;
        return im;
    } catch (const std::bad_alloc &) {
        pelloNoteError(pelloErrorMemory);
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}

void pelloGifAnimRewind(pelloGifAnimReader *r) noexcept
{
    r->started = false;
    r->has_frame = false;
    r->image_index = 0;
}

void pelloGifAnimReaderDestroy(pelloGifAnimReader *r) noexcept { delete r; }
