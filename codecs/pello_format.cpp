// The native image format: the module's own uncompressed file.
//
//   offset  size            field
//   0       2               width (big-endian word)
//   2       2               height
//   4       1               colour count: low byte of colorsTotal (256 is stored as 0,
//                           and 0 reads back as 256 when the palette or the pixels
//                           hold anything but zeros)
//   5       2               transparent index, 257 for none
//   7       768             palette: red, green, blue of every slot 0-255 (low bytes)
//   775     width x height  pixels, row by row, each row left to right
//
// The image keeps its pixels column by column, so both directions transpose.
// There is no signature, version or checksum; the reader takes the bytes as
// they are and validates nothing but their presence.
#include "line_batch_p.h"
#include "pello.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

constexpr std::size_t header_size = 7;
constexpr std::size_t palette_size = 3 * pelloMaxColors;
constexpr std::size_t prefix_size = header_size + palette_size;  // 775
constexpr int no_transparent = 257;  // the word that stands for "no transparent colour"

using Prefix = std::array<unsigned char, prefix_size>;

// Stores a word high byte first; values outside 0-65535 keep their low 16 bits.
void put_word(unsigned char *at, int value)
{
    at[0] = static_cast<unsigned char>((value >> 8) & 0xFF);
    at[1] = static_cast<unsigned char>(value & 0xFF);
}

int get_word(const unsigned char *at)
{
    return (at[0] << 8) | at[1];
}

// Pixels go out through a small buffer that holds a band of whole rows (or, for
// an image wider than the buffer, a piece of one row), so that each column is
// read in runs rather than one byte per row. The reader uses bands of the same
// size.
constexpr int write_buffer_size = 16384;

void write_pixels(const pelloImage *im, FILE *out)
{
    std::array<unsigned char, write_buffer_size> buf;
    const int w = im->sx;
    const int h = im->sy;
    if (w <= write_buffer_size) {
        const int band = std::min(h, write_buffer_size / w);
        for (int y0 = 0; y0 < h;) {
            const int rows = std::min(band, h - y0);
            for (int x = 0; x < w; x++) {
                const unsigned char *column = im->pixels[x] + y0;
                for (int r = 0; r < rows; r++)
                    buf[static_cast<std::size_t>(r) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] =
                        column[r];
            }
            std::fwrite(buf.data(), 1, static_cast<std::size_t>(rows) * static_cast<std::size_t>(w), out);
            y0 += rows;
        }
        return;
    }
    for (int y = 0; y < h; y++) {
        for (int x0 = 0; x0 < w;) {
            const int n = std::min(write_buffer_size, w - x0);
            for (int i = 0; i < n; i++)
                buf[static_cast<std::size_t>(i)] = im->pixels[x0 + i][y];
            std::fwrite(buf.data(), 1, static_cast<std::size_t>(n), out);
            x0 += n;
        }
    }
}

struct FreeBlock {
    void operator()(unsigned char *p) const { std::free(p); }
};
using Block = std::unique_ptr<unsigned char, FreeBlock>;

// Reads exactly `total` bytes, in a block that grows (1 MiB, then doubling)
// only as the data arrives: a header that promises more pixels than the stream
// holds costs memory in proportion to the bytes actually there, not to the
// promise. Null at end of stream, on a read error or when memory runs out.
Block read_pixels(FILE *in, std::size_t total)
{
    constexpr std::size_t first_chunk = std::size_t{1} << 20;
    Block block;
    std::size_t have = 0;
    for (;;) {
        const std::size_t want = std::min(total, std::max(first_chunk, have * 2));
        auto *grown = static_cast<unsigned char *>(std::realloc(block.get(), std::max<std::size_t>(want, 1)));
        if (!grown) {
            pelloNoteError(pelloErrorMemory);
            return nullptr;  // the old block is still owned and freed
        }
        (void)block.release();
        block.reset(grown);
        have += std::fread(block.get() + have, 1, want - have, in);
        if (have < want)
            return nullptr;
        if (have == total)
            return block;
    }
}

// Copies the row-major file pixels into the image's columns a band of whole
// rows at a time, the band small enough to stay in the cache while each
// column receives its run of bytes (the mirror of write_pixels).
void store_pixels(pelloImage *im, const unsigned char *rows)
{
    const int w = im->sx;
    const int h = im->sy;
    const auto stride = static_cast<std::size_t>(w);
    const int band = std::max(1, std::min(h, write_buffer_size / std::max(w, 1)));
    for (int y0 = 0; y0 < h;) {
        const int n = std::min(band, h - y0);
        const unsigned char *src = rows + static_cast<std::size_t>(y0) * stride;
        for (int x = 0; x < w; x++) {
            unsigned char *column = im->pixels[x] + y0;
            for (int r = 0; r < n; r++)
                column[r] = src[static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(x)];
        }
        y0 += n;
    }
}

// A full palette of 256 is stored as the count 0, as is an image to which no
// colour was ever allocated. The two differ in what the file holds: such an
// image has every palette entry (0, 0, 0) and every pixel 0, so a count of 0
// with any other byte in the palette or the pixels stands for 256.
bool shows_colours(const Prefix &prefix, const unsigned char *pixels, std::size_t total)
{
    const auto nonzero = [](unsigned char b) { return b != 0; };
    return std::any_of(prefix.begin() + header_size, prefix.end(), nonzero) ||
           std::any_of(pixels, pixels + total, nonzero);
}

}  // namespace

bool pelloImagePello(const pelloImage *im, FILE *out) noexcept
{
    pello_settle(im);
    // Width and height are 16-bit words: a larger image is not written, as
    // it would read back as another picture.
    if (im->sx > 0xFFFF || im->sy > 0xFFFF)
        return false;
    Prefix prefix;
    put_word(&prefix[0], im->sx);
    put_word(&prefix[2], im->sy);
    prefix[4] = static_cast<unsigned char>(im->colorsTotal & 0xFF);
    put_word(&prefix[5], im->transparent == -1 ? no_transparent : im->transparent);
    for (int i = 0; i < pelloMaxColors; i++) {
        unsigned char *entry = &prefix[header_size + 3 * static_cast<std::size_t>(i)];
        entry[0] = static_cast<unsigned char>(im->red[i] & 0xFF);
        entry[1] = static_cast<unsigned char>(im->green[i] & 0xFF);
        entry[2] = static_cast<unsigned char>(im->blue[i] & 0xFF);
    }
    // Write results are not checked: the caller tests the stream afterwards.
    std::fwrite(prefix.data(), 1, prefix.size(), out);
    if (im->sx > 0 && im->sy > 0)
        write_pixels(im, out);
    return true;
}

pelloImage *pelloImageCreateFromPello(FILE *in) noexcept
{
    Prefix prefix;
    if (std::fread(prefix.data(), 1, prefix.size(), in) != prefix.size())
        return nullptr;
    const int width = get_word(&prefix[0]);
    const int height = get_word(&prefix[2]);
    if (!pelloLimitsAllow(width, height))
        return nullptr;
    const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);

    // The pixels are read before the image is made, so a damaged file never
    // costs the (possibly 4 GiB) image it claims; a complete one costs the
    // image and, briefly, a second copy of its pixels.
    const Block rows = read_pixels(in, total);
    if (!rows)
        return nullptr;

    pelloImage *im = pelloImageCreate(width, height);
    if (!im)
        return nullptr;
    im->colorsTotal = prefix[4];
    if (im->colorsTotal == 0 && shows_colours(prefix, rows.get(), total))
        im->colorsTotal = pelloMaxColors;
    const int transparent = get_word(&prefix[5]);
    im->transparent = transparent == no_transparent ? -1 : transparent;
    for (int i = 0; i < pelloMaxColors; i++) {
        const unsigned char *entry = &prefix[header_size + 3 * static_cast<std::size_t>(i)];
        im->red[i] = entry[0];
        im->green[i] = entry[1];
        im->blue[i] = entry[2];
    }
    store_pixels(im, rows.get());
    return im;
}
