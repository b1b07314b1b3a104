// The GIF reader's state, shared by the sequential decoder (gif_read.cpp)
// and the side-by-side one (gif_read_parallel.cpp): where the bytes come
// from, the code reader over the data sub-blocks, and the LZW string table
// with the band the strings are decoded into. Not part of the public API.
#ifndef PELLO_CODECS_GIF_READ_P_H
#define PELLO_CODECS_GIF_READ_P_H

#include "gif_bands_p.h"
#include "pello.h"
#include "transpose.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace pello_gif_read {

using pello_gif_bands::band_bytes;
using pello_transpose::load_word;
using pello_transpose::store_word;

constexpr int max_code_bits = 12;
constexpr int table_size = 1 << max_code_bits;  // 4096 codes
constexpr int longest_string = table_size;      // no string is longer than the table has codes

// Three rows of 256 bytes (red, green, blue); entries the file does not supply
// stay 0.
struct colour_table {
    std::array<unsigned char, 256> red{};
    std::array<unsigned char, 256> green{};
    std::array<unsigned char, 256> blue{};
};

// Where the code reader stands in the image data: bits `pos` up to `end` of
// the code buffer are unread. `end` is -1 past `pos` once the data is
// exhausted.
struct bit_cursor {
    int pos = 0;
    int end = 0;
};

// Where the file's bytes come from: a stream, bytes in memory read in place,
// or the blocks of a caller's source, each read in place in turn. All hand
// out the same bytes in the same order and stop at the same place: a short
// read takes what is left and fails.
struct byte_source {
    FILE *file = nullptr;  // the stream, or null for bytes in memory
    const unsigned char *at = nullptr;  // the unread bytes in memory: of the whole file, or of a block
    const unsigned char *end = nullptr;
    const pelloByteSource *blocks = nullptr;  // where the next block comes from, if any

    int get()
    {
        if (file)
            return std::fgetc(file);
        if (at == end && !next_block())
            return EOF;
        return *at++;
    }

    bool read(void *buf, std::size_t n)
    {
        if (file)
            return std::fread(buf, 1, n, file) == n;
        auto *to = static_cast<unsigned char *>(buf);
        for (;;) {
            const auto left = static_cast<std::size_t>(end - at);
            if (n <= left) {
                if (n > 0)
                    std::memcpy(to, at, n);
                at += n;
                return true;
            }
            if (left > 0)
                std::memcpy(to, at, left);
            to += left;
            n -= left;
            at = end;
            if (!next_block())
                return false;
        }
    }

    // The next block of the caller's source; false at the end of the data.
    bool next_block()
    {
        if (!blocks)
            return false;
        const unsigned char *bytes = nullptr;
        const std::size_t n = blocks->next(blocks->context, &bytes);
        if (n == 0 || !bytes) {
            blocks = nullptr;  // the end: the source is not asked again
            return false;
        }
        at = bytes;
        end = bytes + n;
        return true;
    }
};

struct gif_reader {
    byte_source in;
    bool terminator_seen = false;  // the last sub-block read had length 0
    int transparent = -1;
    std::array<unsigned char, 256> ext_buf{};

    // Code reader: the unread bytes of the previous sub-block (at most three),
    // then the current one, and room for reading eight bytes at any of them.
    std::array<unsigned char, 3 + 255 + 8> block{};
    bit_cursor cursor;
    bool done = false;  // the terminator was read, or a sub-block read failed

    // LZW decoder.
    int set_code_size = 0;
    int code_size = 0;
    int clear_code = 0;
    int end_code = 0;
    int next_free = 0;
    int width_limit = 0;

    // The string of each code, eight bytes at a time: its last 1 to 8 values
    // (`tail`, the first of them lowest), preceded by the string of code
    // `prefix`, whose length is a multiple of 8 (and 0 when length <= 8).
    // The length, prefix and first value of the string share one word, so
    // that an entry is read and written as two words:
    //   bits 0-15 the length, 16-31 the prefix, 32-39 the first value.
    struct entry {
        std::uint64_t tail;
        std::uint64_t facts;
    };
    static constexpr int prefix_shift = 16;
    static constexpr int first_shift = 32;
    std::array<entry, table_size + 1> strings{};  // and a spare entry, written once the table is full

    // Decoded pixels in GIF order on their way into the columns; a string may
    // run past the band by up to its length, and each write of eight bytes
    // by up to seven more.
    std::array<unsigned char, band_bytes + longest_string + 16> band;

    bool read_bytes(void *buf, std::size_t n) { return in.read(buf, n); }
    bool read_palette(int count, colour_table &table);
    void read_extension(int label);
    int read_sub_block(unsigned char *buf);
    void skip_sub_blocks();

    void reset_code_reader();
    bit_cursor refill(bit_cursor c, int width);

    void init_decoder(int initial_code_size);
    void reset_table();
    void end_of_data();
    void skip_codes();
    void last_request();
    void skip_past_last_pixel();

    // `blank`: every pixel of im is 0 (a new image), which the interlaced
    // rows can take a shorter way into.
    void decode_pixels(pelloImage *im, const colour_table &table, bool interlaced, bool blank);
    void take_palette(pelloImage *im, const colour_table &table);
    void decode_sequentially(pelloImage *im, bool interlaced, bool blank);
    bool decode_side_by_side(pelloImage *im, bool interlaced, std::array<bool, 256> &used);
    void skip_pixels();
};

// The next code of the given width, least significant bit first, across
// sub-blocks; -1 when the data is exhausted. A new sub-block is fetched as
// soon as no more than one code's worth of bits is left, even when exactly
// enough remain, so the terminator is usually seen together with the last
// code.
inline int read_code(gif_reader &r, bit_cursor &c, int width)
{
    if (c.end - c.pos <= width) {
        c = r.refill(c, width);
        if (c.end - c.pos < width)
            return -1;  // the data ends inside this code, or has ended
    }
    const std::uint64_t word = load_word(r.block.data() + (c.pos >> 3));
    const int code = static_cast<int>((word >> (c.pos & 7)) & ((std::uint64_t{1} << width) - 1));
    c.pos += width;
    return code;
}

// The code that starts the data, or follows a clear code: a root code, which
// is returned as it is. Clear codes before it are skipped; the end code ends
// the data, and so does a string code (none exists yet).
inline int first_after_clear(gif_reader &r, bit_cursor &c)
{
    int code;
    do
        code = read_code(r, c, r.code_size);
    while (code == r.clear_code);
    if (code < r.clear_code)
        return code;  // a root code, or -1
    if (code == r.end_code)
        r.end_of_data();
    return -2;  // the end code, or a string code before any string exists
}

// Writes the string of code q at `at` and returns its length. The words
// before the tail follow the prefixes; the first three of them are written
// whether the string has them or not, those it has not into a spare word (the
// prefix of a string of up to eight values is root 0), so that strings of up
// to 32 values, most of them, take no branch whose way depends on their
// length. Up to seven bytes past the string are written.
inline unsigned write_string(const gif_reader::entry *codes, unsigned q, unsigned char *at)
{
    std::uint64_t facts = codes[q].facts;
    const auto n = static_cast<unsigned>(facts & 0xFFFF);
    const unsigned last = ((n - 1) & 7) + 1;  // values in the tail
    auto offset = static_cast<std::ptrdiff_t>(n - last);
    store_word(at + offset, codes[q].tail);
    if (n <= 3)
        return n;  // short strings, as 256 random colours give, return at once
    unsigned char spare[8];
    for (int i = 0; i < 3; i++) {
        q = static_cast<unsigned>(facts >> gif_reader::prefix_shift) & 0xFFFF;
        facts = codes[q].facts;
        offset -= 8;
        store_word(offset >= 0 ? at + offset : spare, codes[q].tail);
    }
    while (offset > 0) {
        q = static_cast<unsigned>(facts >> gif_reader::prefix_shift) & 0xFFFF;
        facts = codes[q].facts;
        offset -= 8;
        store_word(at + offset, codes[q].tail);
    }
    return n;
}

}  // namespace pello_gif_read

#endif
