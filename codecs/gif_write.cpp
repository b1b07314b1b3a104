// GIF writer: one image as a single-image GIF87a file (GIF89a when it has a
// transparent colour), its pixels compressed with variable-width LZW and cut
// into data sub-blocks of 254 bytes.
//
// The compressor keeps its string table in an open-addressed hash table of
// 5003 entries; the bit packer emits codes least significant bit first and
// widens them only after the code that needed the wider width has gone out at
// the old one. codecs/README.md walks through a small example.
#include "pello.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace {

constexpr int hash_size = 5003;    // prime, so every probe sequence reaches every slot
constexpr int max_bits = 12;       // widest code
constexpr int code_limit = 4096;   // 1 << max_bits: no code is defined at or above it
constexpr int packet_size = 254;   // data bytes per full sub-block
constexpr int band_bytes = 32768;  // row buffer: rows are fetched from the columns in bands

// The palette index range a GIF colour table of 2^bits entries covers, for the
// number of slots it must hold.
int bits_for_colours(int colours)
{
    int bits = 1;
    while (bits < 8 && (1 << bits) < colours)
        bits++;
    return bits;
}

// Highest pixel index in the image, -1 when it has no pixel.
int highest_index(const pelloImage *im)
{
    if (im->sx <= 0 || im->sy <= 0)
        return -1;
    unsigned highest = 0;
    for (int x = 0; x < im->sx && highest < 255; x++) {
        const unsigned char *column = im->pixels[x];
        for (int y = 0; y < im->sy; y++)
            highest = column[y] > highest ? column[y] : highest;
    }
    return static_cast<int>(highest);
}

// One call's state: output stream, pixel cursor with its row band, LZW tables,
// bit packer and packet buffer.
struct gif_encoder {
    const pelloImage *im;
    FILE *g_outfile;
    int width;
    int height;
    bool interlaced;

    // Rows in GIF order: the current row and interlace pass.
    int row;
    int pass;
    long long pixels_left;

    // The band: a run of the pixels in GIF order, copied out of the columns.
    // Either whole rows (band_rows of them) or, for rows wider than the buffer,
    // a stretch of one row starting at band_x.
    int band_rows;
    int band_x;
    const unsigned char *band_next;
    const unsigned char *band_end;

    // Compressor.
    int init_bits;
    int n_bits;
    int maxcode;
    int clear_code;
    int eof_code;
    int free_ent;
    bool clear_flg;

    // Bit packer and packets.
    std::uint32_t cur_accum;
    int cur_bits;
    int a_count;

    std::array<std::int32_t, hash_size> htab;
    std::array<std::uint16_t, hash_size> codetab;
    std::array<unsigned char, 256> accum;
    std::array<unsigned char, band_bytes> band;

    void start_rows();
    bool advance_row();
    void fill_band();
    int next_pixel();

    void compress();
    void output(int code);
    void clear_table();
    void add_byte(int c);
    void flush_char();
};

void gif_encoder::start_rows()
{
    row = 0;
    pass = 0;
    pixels_left = (width > 0 && height > 0)
                      ? static_cast<long long>(width) * static_cast<long long>(height)
                      : 0;
    band_rows = width > 0 && width <= band_bytes ? band_bytes / width : 0;
    if (band_rows > 64)
        band_rows = 64;  // enough to read whole cache lines from each column
    band_x = 0;
    band_next = band_end = band.data();
}

// Moves to the next row in GIF order; false after the last one.
bool gif_encoder::advance_row()
{
    if (!interlaced)
        return ++row < height;
    if (pass > 3)
        return false;
    static constexpr int step[4] = {8, 8, 4, 2};
    static constexpr int first[4] = {0, 4, 2, 1};
    row += step[pass];
    while (row >= height) {
        if (++pass > 3)
            return false;
        row = first[pass];
    }
    return true;
}

// Copies the next stretch of pixels, in GIF order, into the band. Reading a
// band of rows column by column keeps the reads inside each column together,
// where fetching one row at a time would touch a new column for every pixel.
void gif_encoder::fill_band()
{
    unsigned char *out = band.data();
    if (band_rows == 0) {
        // A row wider than the buffer: take it a stretch at a time.
        int n = width - band_x < band_bytes ? width - band_x : band_bytes;
        for (int i = 0; i < n; i++)
            out[i] = im->pixels[band_x + i][row];
        band_x += n;
        if (band_x == width) {
            band_x = 0;
            advance_row();
        }
        band_next = out;
        band_end = out + n;
        return;
    }
    std::array<int, 64> rows;
    int count = 0;
    do
        rows[count++] = row;
    while (count < band_rows && advance_row());
    if (count == band_rows)
        advance_row();
    for (int x = 0; x < width; x++) {
        const unsigned char *column = im->pixels[x];
        unsigned char *dst = out + x;
        for (int r = 0; r < count; r++)
            dst[static_cast<std::size_t>(r) * static_cast<std::size_t>(width)] = column[rows[r]];
    }
    band_next = out;
    band_end = out + static_cast<std::size_t>(count) * static_cast<std::size_t>(width);
}

// The palette index of the next pixel in GIF order, -1 after the last.
inline int gif_encoder::next_pixel()
{
    if (pixels_left == 0)
        return -1;
    pixels_left--;
    if (band_next == band_end)
        fill_band();
    return *band_next++;
}

void gif_encoder::compress()
{
    n_bits = init_bits;
    maxcode = (1 << n_bits) - 1;
    clear_code = 1 << (init_bits - 1);
    eof_code = clear_code + 1;
    free_ent = clear_code + 2;
    clear_flg = false;
    cur_accum = 0;
    cur_bits = 0;
    a_count = 0;

    int ent = next_pixel();

    int hshift = 0;
    for (long fcode = hash_size; fcode < 65536L; fcode *= 2)
        hshift++;
    hshift = 8 - hshift;

    htab.fill(-1);
    output(clear_code);
    if (ent < 0) {
        // No pixel at all: the data is the clear code and the end code.
        output(eof_code);
        return;
    }

    int c;
    while ((c = next_pixel()) >= 0) {
        std::int32_t fcode = (c << max_bits) + ent;
        int i = (c << hshift) ^ ent;
        if (htab[i] == fcode) {
            ent = codetab[i];
            continue;
        }
        if (htab[i] >= 0) {
            // Occupied by another string: probe with the secondary displacement.
            int disp = i == 0 ? 1 : hash_size - i;
            bool found = false;
            do {
                i -= disp;
                if (i < 0)
                    i += hash_size;
                if (htab[i] == fcode) {
                    found = true;
                    break;
                }
            } while (htab[i] > 0);
            if (found) {
                ent = codetab[i];
                continue;
            }
        }
        output(ent);
        ent = c;
        if (free_ent < code_limit) {
            codetab[i] = static_cast<std::uint16_t>(free_ent++);
            htab[i] = fcode;
        } else {
            clear_table();
        }
    }
    output(ent);
    output(eof_code);
}

void gif_encoder::output(int code)
{
    if (cur_bits > 0)
        cur_accum &= (std::uint32_t{1} << cur_bits) - 1;
    else
        cur_accum = 0;
    cur_accum |= static_cast<std::uint32_t>(code) << cur_bits;
    cur_bits += n_bits;
    while (cur_bits >= 8) {
        add_byte(static_cast<int>(cur_accum & 0xFF));
        cur_accum >>= 8;
        cur_bits -= 8;
    }

    // The width changes only now, after the code that needed it went out.
    if (free_ent > maxcode || clear_flg) {
        if (clear_flg) {
            n_bits = init_bits;
            maxcode = (1 << n_bits) - 1;
            clear_flg = false;
        } else {
            n_bits++;
            maxcode = n_bits == max_bits ? code_limit : (1 << n_bits) - 1;
        }
    }

    if (code == eof_code) {
        // The last byte is padded with zero bits.
        while (cur_bits > 0) {
            add_byte(static_cast<int>(cur_accum & 0xFF));
            cur_accum >>= 8;
            cur_bits -= 8;
        }
        flush_char();
        if (pelloDebug && std::ferror(g_outfile))
            std::perror("output() flush_char() failed:");
        std::fflush(g_outfile);
        if (pelloDebug) {
            if (std::ferror(g_outfile))
                std::perror("output() fflush(g_outfile) failed:");
            else
                std::printf("output() fflush(g_outfile) was successfull.\n");
        }
    }
}

void gif_encoder::clear_table()
{
    htab.fill(-1);
    free_ent = clear_code + 2;
    clear_flg = true;
    output(clear_code);
}

void gif_encoder::add_byte(int c)
{
    accum[static_cast<std::size_t>(a_count++)] = static_cast<unsigned char>(c);
    if (a_count >= packet_size)
        flush_char();
}

void gif_encoder::flush_char()
{
    if (a_count <= 0)
        return;
    std::fputc(a_count, g_outfile);
    if (pelloDebug && std::ferror(g_outfile))
        std::perror("flush_char() fputc(g_outfile) failed:");
    std::fwrite(accum.data(), 1, static_cast<std::size_t>(a_count), g_outfile);
    if (pelloDebug && std::ferror(g_outfile))
        std::perror("flush_char() fwrite(g_outfile) failed:");
    a_count = 0;
}

// Header bytes gathered before they go out in one block write.
struct byte_buffer {
    std::array<unsigned char, 6 + 7 + 768 + 8 + 10 + 1> bytes;
    std::size_t used = 0;

    void put(int value) { bytes[used++] = static_cast<unsigned char>(value & 0xFF); }
    // 16-bit little-endian; values outside 0-65535 go out by the same rule.
    void put_word(int value)
    {
        put(value & 0xFF);
        put((value / 256) & 0xFF);
    }
    void put_text(const char *text)
    {
        while (*text)
            put(*text++);
    }
};

}  // namespace

void pelloImageGif(const pelloImage *im, FILE *out) noexcept
{
    // The colour table must cover every index a pixel holds: a pixel beyond
    // the slots brought into use (set directly, after the palette was made)
    // would otherwise be written as a code that names another pixel, the clear
    // or end code, or nothing at all.
    int colours = im->colorsTotal;
    int highest = highest_index(im);
    if (highest + 1 > colours)
        colours = highest + 1;
    int bits_per_pixel = bits_for_colours(colours);
    int code_size = bits_per_pixel <= 1 ? 2 : bits_per_pixel;

    byte_buffer head;
    head.put_text(im->transparent < 0 ? "GIF87a" : "GIF89a");
    head.put_word(im->sx);
    head.put_word(im->sy);
    // Global table present, colour resolution (bits 4-6) and table size (bits
    // 0-2) both bits per pixel - 1, not sorted.
    head.put(0x80 | ((bits_per_pixel - 1) << 4) | (bits_per_pixel - 1));
    head.put(0);  // background colour index
    head.put(0);  // pixel aspect ratio
    for (int i = 0; i < (1 << bits_per_pixel); i++) {
        head.put(im->red[i]);
        head.put(im->green[i]);
        head.put(im->blue[i]);
    }
    if (im->transparent >= 0) {
        head.put(0x21);  // extension introducer
        head.put(0xF9);  // graphic control label
        head.put(4);     // block size
        head.put(1);     // transparent colour flag; disposal 0, no user input
        head.put_word(0);  // delay
        head.put(im->transparent);
        head.put(0);  // block terminator
    }
    head.put(0x2C);  // image separator
    head.put_word(0);  // left
    head.put_word(0);  // top
    head.put_word(im->sx);
    head.put_word(im->sy);
    head.put(im->interlace ? 0x40 : 0x00);
    head.put(code_size);
    std::fwrite(head.bytes.data(), 1, head.used, out);

    gif_encoder enc;
    enc.im = im;
    enc.g_outfile = out;
    enc.width = im->sx;
    enc.height = im->sy;
    enc.interlaced = im->interlace != 0;
    enc.init_bits = code_size + 1;
    enc.start_rows();
    enc.compress();

    std::fputc(0x00, out);  // block terminator
    std::fputc(0x3B, out);  // trailer
}
