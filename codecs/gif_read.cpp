// GIF reader: the first image of a GIF87a or GIF89a file as a new image.
//
// The block loop takes the global or local colour table, the transparent
// index of a graphic control extension and the first image's LZW data; later
// images are read past. Damaged input never fails inside the image data:
// the data simply ends and the pixels not reached keep index 0. Everything
// the reader refuses, clips or skips is listed in codecs/README.md.
#include "pello.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int max_code_bits = 12;
constexpr int table_size = 1 << max_code_bits;  // 4096 codes
constexpr int stack_size = 8192;
constexpr int band_bytes = 32768;  // decoded rows gathered before they go into the columns
// Largest image accepted: 16384 x 16384 pixels (256 MiB of pixel storage).
// A few hundred bytes of LZW data can declare an image of 65535 x 65535 and
// claim 4 GiB; such files are refused rather than trusted.
constexpr long long max_pixels = 1LL << 28;

struct image_deleter {
    void operator()(pelloImage *im) const noexcept { pelloImageDestroy(im); }
};
using image_ptr = std::unique_ptr<pelloImage, image_deleter>;

// Three rows of 256 bytes (red, green, blue); entries the file does not supply
// stay 0.
struct colour_table {
    std::array<unsigned char, 256> red{};
    std::array<unsigned char, 256> green{};
    std::array<unsigned char, 256> blue{};
};

struct gif_reader {
    FILE *in;
    bool terminator_seen = false;  // the last sub-block read had length 0
    int transparent = -1;
    std::array<unsigned char, 256> ext_buf{};

    // Code reader: the bytes of the current sub-block, and the bits of earlier
    // ones not yet used (fewer than 20: one code's worth plus a byte).
    std::array<unsigned char, 256> block{};
    int block_len = 0;
    int block_pos = 0;
    std::uint64_t carry = 0;
    int carry_bits = 0;
    bool done = false;

    // LZW decoder.
    int set_code_size = 0;
    int code_size = 0;
    int clear_code = 0;
    int end_code = 0;
    int next_free = 0;
    int width_limit = 0;
    int first_code = 0;
    int old_code = 0;
    bool fresh = false;
    bool ended = false;
    std::array<std::uint16_t, table_size> prefix{};
    std::array<std::uint8_t, table_size> suffix{};
    std::array<std::uint8_t, table_size> root{};  // first value of each code's string
    std::array<std::uint8_t, stack_size> stack{};
    int sp = 0;

    std::array<unsigned char, band_bytes> band;  // rows on their way into the columns

    bool read_bytes(void *buf, std::size_t n) { return std::fread(buf, 1, n, in) == n; }
    bool read_palette(int count, colour_table &table);
    void read_extension(int label);
    int read_sub_block(unsigned char *buf);
    void skip_sub_blocks();

    void reset_code_reader();
    int next_code(int width);

    void init_decoder(int initial_code_size);
    void reset_table();
    int first_after_clear();
    int end_of_data();
    // The next pixel value, or a negative number once the data has ended.
    int next_index()
    {
        if (sp > 0 && !ended && !fresh)
            return stack[static_cast<std::size_t>(--sp)];
        return next_index_slow();
    }
    int next_index_slow();
    void skip_codes();

    void decode_pixels(pelloImage *im, const colour_table &table, bool interlaced);
    void skip_pixels();
};

// Reads count entries of red, green, blue; false when the stream runs out.
bool gif_reader::read_palette(int count, colour_table &table)
{
    for (int i = 0; i < count; i++) {
        unsigned char rgb[3];
        if (!read_bytes(rgb, 3))
            return false;
        table.red[static_cast<std::size_t>(i)] = rgb[0];
        table.green[static_cast<std::size_t>(i)] = rgb[1];
        table.blue[static_cast<std::size_t>(i)] = rgb[2];
    }
    return true;
}

// One count byte and that many data bytes into buf (256 bytes). Returns the
// count, 0 for the terminator, -1 when the stream runs out.
int gif_reader::read_sub_block(unsigned char *buf)
{
    int count = std::fgetc(in);
    if (count == EOF)
        return -1;
    terminator_seen = count == 0;
    if (count > 0 && !read_bytes(buf, static_cast<std::size_t>(count)))
        return -1;
    return count;
}

// Reads sub-blocks up to and including the terminator, or until the stream
// runs out.
void gif_reader::skip_sub_blocks()
{
    while (read_sub_block(ext_buf.data()) > 0) {
    }
}

void gif_reader::read_extension(int label)
{
    if (label == 0xF9) {
        // Graphic control: flags, delay (2 bytes), transparent index. A block
        // too short to hold the index carries none.
        int count = read_sub_block(ext_buf.data());
        if (count >= 4 && (ext_buf[0] & 1))
            transparent = ext_buf[3];
        if (count <= 0)
            return;  // the terminator came first, or the stream ended
    }
    skip_sub_blocks();
}

void gif_reader::reset_code_reader()
{
    block_len = 0;
    block_pos = 0;
    carry = 0;
    carry_bits = 0;
    done = false;
}

// The next code of the given width, least significant bit first, across
// sub-blocks; -1 when the data is exhausted. A new sub-block is fetched as soon
// as no more than one code's worth of bits is left, even when exactly enough
// remain, so the terminator is usually seen together with the last code.
int gif_reader::next_code(int width)
{
    int left = carry_bits + 8 * (block_len - block_pos);
    if (left <= width) {
        if (done)
            return -1;
        // Keep the unread bits, then append sub-blocks until the code is
        // complete. Sub-blocks shorter than a code need more than one.
        do {
            while (block_pos < block_len) {
                carry |= std::uint64_t{block[static_cast<std::size_t>(block_pos++)]} << carry_bits;
                carry_bits += 8;
            }
            int count = read_sub_block(block.data());
            if (count <= 0) {
                done = true;
                count = 0;
            }
            block_len = count;
            block_pos = 0;
            left = carry_bits + 8 * block_len;
        } while (left < width && !done);
        if (left < width)
            return -1;  // the data ends inside this code
    }
    while (carry_bits < width) {
        carry |= std::uint64_t{block[static_cast<std::size_t>(block_pos++)]} << carry_bits;
        carry_bits += 8;
    }
    int code = static_cast<int>(carry & ((std::uint64_t{1} << width) - 1));
    carry >>= width;
    carry_bits -= width;
    return code;
}

void gif_reader::init_decoder(int initial_code_size)
{
    set_code_size = initial_code_size;
    clear_code = 1 << set_code_size;
    end_code = clear_code + 1;
    for (int i = 0; i < clear_code; i++) {
        prefix[static_cast<std::size_t>(i)] = 0;
        suffix[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
        root[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
    reset_table();
    reset_code_reader();
    fresh = true;
    ended = false;
}

// Back to the root codes. Entries at and above the next free code are never
// read before they are defined again, so they need no clearing.
void gif_reader::reset_table()
{
    code_size = set_code_size + 1;
    width_limit = 2 * clear_code;
    next_free = clear_code + 2;
    sp = 0;
}

// The code that starts the data, or follows a clear code: a root code, which
// is returned as it is.
int gif_reader::first_after_clear()
{
    int code;
    do
        code = next_code(code_size);
    while (code == clear_code);
    if (code < 0)
        return code;
    if (code < clear_code) {
        first_code = old_code = code;
        return code;
    }
    if (code == end_code)
        return end_of_data();
    ended = true;  // a string code before any string exists
    return -2;
}

// The end code: read past what is left of the data, up to its terminator.
int gif_reader::end_of_data()
{
    if (!terminator_seen)
        skip_sub_blocks();
    ended = true;
    return -2;
}

// next_index when the stack is empty: decodes the next code.
int gif_reader::next_index_slow()
{
    if (ended)
        return -2;
    if (fresh) {
        fresh = false;
        return first_after_clear();
    }
    if (sp > 0)
        return stack[static_cast<std::size_t>(--sp)];

    int code = next_code(code_size);
    if (code < 0)
        return -1;
    if (code == clear_code) {
        reset_table();
        return first_after_clear();
    }
    if (code == end_code)
        return end_of_data();
    if (code > next_free) {
        ended = true;  // names a string not yet defined
        return -2;
    }

    int incoming = code;
    if (code == next_free) {
        // The string being defined: the previous one plus its own first value.
        stack[static_cast<std::size_t>(sp++)] = static_cast<std::uint8_t>(first_code);
        code = old_code;
    }
    // Each defined code's prefix is a smaller code, so the walk ends within
    // 4096 steps; the bound on sp only guards that reasoning.
    while (code >= clear_code) {
        if (sp >= stack_size - 1) {
            ended = true;
            return -2;
        }
        stack[static_cast<std::size_t>(sp++)] = suffix[static_cast<std::size_t>(code)];
        code = prefix[static_cast<std::size_t>(code)];
    }
    first_code = suffix[static_cast<std::size_t>(code)];
    stack[static_cast<std::size_t>(sp++)] = static_cast<std::uint8_t>(first_code);

    if (next_free < table_size) {
        prefix[static_cast<std::size_t>(next_free)] = static_cast<std::uint16_t>(old_code);
        suffix[static_cast<std::size_t>(next_free)] = static_cast<std::uint8_t>(first_code);
        next_free++;
        if (next_free >= width_limit && width_limit < table_size) {
            width_limit *= 2;
            code_size++;
        }
    }
    old_code = incoming;
    return stack[static_cast<std::size_t>(--sp)];
}

// Reads the data exactly as asking next_index until it answers negative
// would, without building the strings: only each code's first value is
// needed to keep the table in step.
void gif_reader::skip_codes()
{
    fresh = false;
    if (first_after_clear() < 0)
        return;
    for (;;) {
        int code = next_code(code_size);
        if (code < 0)
            return;
        if (code == clear_code) {
            reset_table();
            if (first_after_clear() < 0)
                return;
            continue;
        }
        if (code == end_code) {
            end_of_data();
            return;
        }
        if (code > next_free) {
            ended = true;
            return;
        }
        if (next_free < table_size) {
            root[static_cast<std::size_t>(next_free)] = root[static_cast<std::size_t>(old_code)];
            next_free++;
            if (next_free >= width_limit && width_limit < table_size) {
                width_limit *= 2;
                code_size++;
            }
        }
        old_code = code;
    }
}

void gif_reader::decode_pixels(pelloImage *im, const colour_table &table, bool interlaced)
{
    // Every entry of the table comes into the palette, marked free until a
    // pixel uses it; unused entries at the top are trimmed at the trailer.
    for (std::size_t i = 0; i < 256; i++) {
        im->red[i] = table.red[i];
        im->green[i] = table.green[i];
        im->blue[i] = table.blue[i];
        im->open[i] = 1;
    }
    im->colorsTotal = pelloMaxColors;

    int size = std::fgetc(in);
    if (size == EOF)
        return;
    if (size > 8) {
        // Codes of such data would stand for values beyond the palette: the
        // data is read past and the pixels keep index 0.
        skip_sub_blocks();
        return;
    }
    init_decoder(size);
    int width = im->sx;
    int height = im->sy;
    if (width <= 0 || height <= 0) {
        skip_codes();  // no pixel to paint
        return;
    }

    // Rows are gathered in a band and go into the columns a band at a time:
    // written straight, each pixel of a row would land in another column.
    // Rows wider than the band are written straight.
    const int band_rows = width <= band_bytes ? std::min(64, band_bytes / width) : 0;
    std::array<int, 64> band_y;  // the image row of each band row
    int held = 0;                // complete rows in the band
    auto flush = [&](int partial) {
        // The complete rows, and the first `partial` pixels of the next one.
        const auto stride = static_cast<std::size_t>(width);
        for (int bx = 0; bx < width; bx++) {
            unsigned char *column = im->pixels[bx];
            const unsigned char *src = band.data() + bx;
            for (int r = 0; r < held; r++)
                column[band_y[static_cast<std::size_t>(r)]] = src[static_cast<std::size_t>(r) * stride];
            if (bx < partial)
                column[band_y[static_cast<std::size_t>(held)]] = src[static_cast<std::size_t>(held) * stride];
        }
    };

    static constexpr int step[4] = {8, 8, 4, 2};
    static constexpr int first[4] = {0, 4, 2, 1};
    int x = 0;
    int y = 0;
    int pass = 0;
    unsigned char *row = band_rows ? band.data() : nullptr;
    band_y[0] = 0;
    std::array<bool, 256> used{};
    for (;;) {
        // The values of the string being handed out come off the stack a
        // stretch at a time; the next code is decoded when it is empty.
        int n = 1;
        if (sp > 0 && !ended && !fresh) {
            n = std::min(sp, width - x);
            const std::uint8_t *top = stack.data() + sp;
            for (int i = 0; i < n; i++) {
                unsigned char v = top[-1 - i];
                used[v] = true;
                if (row)
                    row[x + i] = v;
                else
                    im->pixels[x + i][y] = v;
            }
            sp -= n;
        } else {
            int v = next_index_slow();
            if (v < 0)
                break;
            used[static_cast<std::size_t>(v)] = true;
            if (row)
                row[x] = static_cast<unsigned char>(v);
            else
                im->pixels[x][y] = static_cast<unsigned char>(v);
        }
        // (x, y) lies inside the image and every value is below 256: the
        // plain-index case of pelloImageSetPixel, written directly.
        if ((x += n) < width)
            continue;
        x = 0;
        bool last_row;
        if (!interlaced) {
            last_row = ++y >= height;
        } else {
            y += step[pass];
            while (y >= height && pass < 3)
                y = first[++pass];
            last_row = y >= height;
        }
        if (row) {
            if (++held == band_rows || last_row) {
                flush(0);
                held = 0;
            }
            band_y[static_cast<std::size_t>(held)] = y;
            row = band.data() + static_cast<std::size_t>(held) * static_cast<std::size_t>(width);
        }
        if (last_row)
            break;
    }
    for (std::size_t i = 0; i < 256; i++)
        if (used[i])
            im->open[i] = 0;  // the entry is in use
    if (row && (held > 0 || x > 0))
        flush(x);  // the data ended early
    next_index();  // one more request, discarded
}

// Reads past the data of an image that is not kept.
void gif_reader::skip_pixels()
{
    int size = std::fgetc(in);
    if (size == EOF)
        return;
    if (size > 8) {
        skip_sub_blocks();
        return;
    }
    init_decoder(size);
    skip_codes();
}

pelloImage *read_gif(gif_reader &r)
{
    unsigned char sig[6];
    if (!r.read_bytes(sig, 6) || std::memcmp(sig, "GIF", 3) != 0 ||
        (std::memcmp(sig + 3, "87a", 3) != 0 && std::memcmp(sig + 3, "89a", 3) != 0))
        return nullptr;

    unsigned char screen[7];
    if (!r.read_bytes(screen, 7))
        return nullptr;
    colour_table global;
    if ((screen[4] & 0x80) && !r.read_palette(2 << (screen[4] & 7), global))
        return nullptr;

    image_ptr result;
    int image_count = 0;
    for (;;) {
        int c = std::fgetc(r.in);
        if (c == EOF)
            return nullptr;
        if (c == 0x3B) {
            if (image_count == 0)
                return nullptr;
            pelloImage *im = result.get();
            while (im->colorsTotal > 0 && im->open[im->colorsTotal - 1])
                im->colorsTotal--;
            return result.release();
        }
        if (c == 0x21) {
            int label = std::fgetc(r.in);
            if (label == EOF)
                return nullptr;
            r.read_extension(label);
            continue;
        }
        if (c != 0x2C)
            continue;  // stray byte between blocks

        image_count++;
        unsigned char desc[9];
        if (!r.read_bytes(desc, 9))
            return nullptr;
        int width = desc[4] | (desc[5] << 8);
        int height = desc[6] | (desc[7] << 8);
        int flags = desc[8];
        bool interlaced = (flags & 0x40) != 0;
        colour_table local;
        bool has_local = (flags & 0x80) != 0;
        if (has_local && !r.read_palette(1 << ((flags & 7) + 1), local))
            return nullptr;
        if (image_count > 1) {
            r.skip_pixels();
            continue;
        }
        if (static_cast<long long>(width) * height > max_pixels)
            return nullptr;
        result.reset(pelloImageCreate(width, height));
        if (!result)
            return nullptr;
        result->interlace = interlaced ? 1 : 0;
        r.decode_pixels(result.get(), has_local ? local : global, interlaced);
        if (r.transparent != -1)
            pelloImageColorTransparent(result.get(), r.transparent);
    }
}

}  // namespace

pelloImage *pelloImageCreateFromGif(FILE *in) noexcept
{
    gif_reader r;
    r.in = in;
    return read_gif(r);
}
