// The XBM reader: an X bitmap in its C-source text form.
//
//   #define name_width 16
//   #define name_height 2
//   static char name_bits[] = {
//      0x01, 0x80, 0xff, 0x00};
//
// Line 1 gives the width and line 2 the height, each as the number after the
// line's second space; line 3 is skipped, and when it does not hold the
// declaration's brace, so is everything up to the first brace after it (see
// find_data). Then each data byte starts at a
// lower-case x and its value is the two characters after the x, read as "%x"
// reads them. Bits go least significant first, leftmost pixel first; every row
// starts on a new byte and the spare high bits of its last byte are ignored.
// The result has white at index 0 and black (set bits) at index 1.
#include "pello.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int line_size = 160;  // header lines are read 159 characters at a time at most

bool is_c_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A decimal number as atoi reads it: leading white space, an optional sign,
// digits up to the first non-digit; no digit gives 0. A number beyond the range
// of int is clamped to INT_MAX or INT_MIN rather than overflowing.
int parse_decimal(const char *s)
{
    while (is_c_space(*s))
        s++;
    bool negative = false;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    constexpr std::int64_t limit = std::int64_t{INT_MAX} + 1;  // magnitude of INT_MIN
    std::int64_t magnitude = 0;
    for (; *s >= '0' && *s <= '9'; s++)
        magnitude = std::min(limit, magnitude * 10 + (*s - '0'));
    if (negative)
        return static_cast<int>(-magnitude);
    return static_cast<int>(std::min<std::int64_t>(magnitude, INT_MAX));
}

// The size on one header line: the number after the line's second space.
// False when the line holds fewer than two spaces.
bool size_on_line(const char *line, int &size)
{
    const char *space = std::strchr(line, ' ');
    if (!space)
        return false;
    space = std::strchr(space + 1, ' ');
    if (!space)
        return false;
    size = parse_decimal(space + 1);
    return true;
}

// The two characters after a byte's x, read as "%x" reads a string: leading
// white space, an optional sign, hexadecimal digits up to the first other
// character (so "0x" reads as 0 and a NUL ends the text). A negative number
// wraps as an unsigned value does. False when no digit is found, leaving value
// as it was.
bool parse_hex_pair(char first, char second, unsigned &value)
{
    const char text[3] = {first, second, '\0'};
    const char *p = text;
    while (is_c_space(*p))
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (hex_digit(*p) < 0)
        return false;
    unsigned number = 0;
    for (int d; (d = hex_digit(*p)) >= 0; p++)
        number = number * 16 + static_cast<unsigned>(d);
    value = negative ? 0u - number : number;
    return true;
}

// The text after the three header lines: first what was read ahead while
// looking for the declaration's brace, then the rest of the stream.
struct data_text {
    FILE *in;
    std::vector<char> ahead;
    std::size_t next = 0;
    int get()
    {
        if (next < ahead.size())
            return static_cast<unsigned char>(ahead[next++]);
        return std::getc(in);
    }
};

// Finds where the data bytes begin. The third line is normally the array's
// declaration, ending in its brace, and the data follows. Some bitmaps have a
// blank or comment third line and the declaration below it; its name usually
// holds a lower-case x, which would be taken for a data byte, so the data then
// begins after the first brace that follows. Without such a brace (or when
// the third line, however long, holds the brace itself) the text after the
// third line is scanned from its start.
void find_data(data_text &text, const char *line3)
{
    if (std::strchr(line3, '{'))
        return;
    const std::size_t length = std::strlen(line3);
    bool in_line3 = length > 0 && line3[length - 1] != '\n';  // fgets stopped before its end
    for (int c; (c = std::getc(text.in)) != EOF;) {
        if (c == '{') {
            if (!in_line3)
                text.ahead.clear();  // the data begins after it
            return;
        }
        text.ahead.push_back(static_cast<char>(c));
        if (c == '\n')
            in_line3 = false;
    }
}

// Reads the data bytes, `budget` of them, into `bytes`. False when the text
// ends first (or a read fails).
bool read_data_bytes(data_text &in, std::int64_t budget, std::vector<unsigned char> &bytes)
{
    bytes.reserve(static_cast<std::size_t>(std::min<std::int64_t>(budget, 4096)));
    // A first byte whose characters hold no digit reads as 0; every later one
    // repeats the byte before it.
    unsigned value = 0;
    while (static_cast<std::int64_t>(bytes.size()) < budget) {
        int c;
        do {
            c = in.get();
            if (c == EOF)
                return false;
        } while (c != 'x');
        const int first = in.get();
        if (first == EOF)
            return false;
        const int second = in.get();
        if (second == EOF)
            return false;
        parse_hex_pair(static_cast<char>(first), static_cast<char>(second), value);
        bytes.push_back(static_cast<unsigned char>(value & 0xFF));
    }
    return true;
}

}  // namespace

pelloImage *pelloImageCreateFromXbm(FILE *in) noexcept
{
    char line[line_size];
    int width = 0;
    int height = 0;
    if (!std::fgets(line, line_size, in) || !size_on_line(line, width) || width == 0)
        return nullptr;
    if (!std::fgets(line, line_size, in) || !size_on_line(line, height) || height == 0)
        return nullptr;
    if (!std::fgets(line, line_size, in))
        return nullptr;
    if (width < 0 || height < 0) {
        std::fprintf(stderr, "Error: bug in pelloImageCreateFromXbm!\n");
        return nullptr;
    }
    if (!pelloLimitsAllow(width, height))
        return nullptr;

    // Every row starts on a new byte. Both factors are positive ints, so the
    // product fits in 64 bits.
    const std::int64_t bytes_per_row = (std::int64_t{width} + 7) / 8;
    const std::int64_t budget = bytes_per_row * height;

    // The data is read before the image is made, so a header that promises a
    // huge bitmap costs nothing unless the bytes are really there.
    std::vector<unsigned char> bytes;
    try {
        data_text text{in, {}};
        find_data(text, line);
        if (!read_data_bytes(text, budget, bytes))
            return nullptr;
    } catch (...) {  // std::bad_alloc: no room for the data
        pelloNoteError(pelloErrorMemory);
        return nullptr;
    }

    pelloImage *im = pelloImageCreate(width, height);
    if (!im)
        return nullptr;
    pelloImageColorAllocate(im, 255, 255, 255);  // index 0, the background
    pelloImageColorAllocate(im, 0, 0, 0);        // index 1, the set bits

    int x = 0;
    int y = 0;
    for (unsigned char byte : bytes) {
        for (unsigned mask = 1; mask <= 128; mask <<= 1) {
            pelloImageSetPixel(im, x, y, (byte & mask) ? 1 : 0);
            if (++x == width) {
                x = 0;
                if (++y == height)
                    return im;
                break;  // the rest of the byte pads the row
            }
        }
    }
    return im;
}
