// Pictures as text for the engine tests: an image is written as rows of
// palette indices, one string per row, digits and letters separated by spaces
// ("0 1 1 0"), or as a compact row of single characters ("0110") where each
// character is an index 0-9 or a-z (10-35). compare_grid reports the first
// differing pixel and both pictures.
#ifndef PELLO_TESTS_SUPPORT_GRID_H
#define PELLO_TESTS_SUPPORT_GRID_H

#include "pello.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace pello_test {

struct ImageDeleter {
    void operator()(pelloImage *im) const { pelloImageDestroy(im); }
};
using ImagePtr = std::unique_ptr<pelloImage, ImageDeleter>;

inline ImagePtr make_image(int sx, int sy) { return ImagePtr(pelloImageCreate(sx, sy)); }

// A copy of pixels and palette (not brush, tile or style).
inline ImagePtr clone_image(const pelloImage *im)
{
    ImagePtr c = make_image(im->sx, im->sy);
    for (int x = 0; x < im->sx; x++)
        for (int y = 0; y < im->sy; y++)
            c->pixels[x][y] = im->pixels[x][y];
    c->colorsTotal = im->colorsTotal;
    for (int i = 0; i < pelloMaxColors; i++) {
        c->red[i] = im->red[i];
        c->green[i] = im->green[i];
        c->blue[i] = im->blue[i];
        c->open[i] = im->open[i];
        c->alpha[i] = im->alpha[i];
    }
    c->transparent = im->transparent;
    return c;
}

// The style 1, 2, ..., n: the k-th point painted (from 1) shows k, until the
// style wraps.
inline void counting_style(pelloImage *im, int n)
{
    std::vector<int> style(static_cast<std::size_t>(n));
    for (int i = 0; i < n; i++)
        style[static_cast<std::size_t>(i)] = i + 1;
    pelloImageSetStyle(im, style.data(), n);
}

// A style that paints nothing and is long enough never to wrap, so that
// stylePos after a drawing is the number of points it painted.
inline void tally_style(pelloImage *im)
{
    std::vector<int> style(1 << 20, pelloTransparent);
    pelloImageSetStyle(im, style.data(), static_cast<int>(style.size()));
}

inline int index_of_char(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    return -1;
}

// Splits one row into indices: space-separated numbers, or one char per pixel.
inline std::vector<int> parse_row(const std::string &row)
{
    std::vector<int> out;
    if (row.find(' ') != std::string::npos) {
        std::istringstream in(row);
        int v;
        while (in >> v)
            out.push_back(v);
    } else {
        for (char c : row)
            out.push_back(index_of_char(c));
    }
    return out;
}

// An image of the rows' size holding their indices (colorsTotal left at 0).
inline ImagePtr image_from_rows(const std::vector<std::string> &rows)
{
    int h = static_cast<int>(rows.size());
    int w = h ? static_cast<int>(parse_row(rows[0]).size()) : 0;
    ImagePtr im = make_image(w, h);
    for (int y = 0; y < h; y++) {
        std::vector<int> r = parse_row(rows[y]);
        for (int x = 0; x < w && x < static_cast<int>(r.size()); x++)
            im->pixels[x][y] = static_cast<unsigned char>(r[x]);
    }
    return im;
}

inline std::string rows_of(const pelloImage *im)
{
    std::ostringstream out;
    for (int y = 0; y < im->sy; y++) {
        for (int x = 0; x < im->sx; x++)
            out << (x ? " " : "  ") << pelloImageGetPixel(im, x, y);
        out << "\n";
    }
    return out.str();
}

inline ::testing::AssertionResult compare_grid(const pelloImage *im, const std::vector<std::string> &rows)
{
    int h = static_cast<int>(rows.size());
    std::ostringstream want;
    for (const auto &r : rows) {
        std::vector<int> v = parse_row(r);
        for (std::size_t i = 0; i < v.size(); i++)
            want << (i ? " " : "  ") << v[i];
        want << "\n";
    }
    auto fail = [&](const std::string &what) {
        return ::testing::AssertionFailure() << what << "\nexpected:\n" << want.str() << "actual:\n"
                                             << rows_of(im);
    };
    if (im->sy != h)
        return fail("height " + std::to_string(im->sy) + " != " + std::to_string(h));
    for (int y = 0; y < h; y++) {
        std::vector<int> r = parse_row(rows[y]);
        if (static_cast<int>(r.size()) != im->sx)
            return fail("row " + std::to_string(y) + " has " + std::to_string(r.size()) +
                        " entries, image width " + std::to_string(im->sx));
        for (int x = 0; x < im->sx; x++) {
            int got = pelloImageGetPixel(im, x, y);
            if (got != r[x])
                return fail("first difference at (" + std::to_string(x) + ", " + std::to_string(y) +
                            "): expected " + std::to_string(r[x]) + ", got " + std::to_string(got));
        }
    }
    return ::testing::AssertionSuccess();
}

// Two images pixel for pixel, sizes first; a failure names the first
// differing pixel (row by row) and shows both pictures.
inline ::testing::AssertionResult same_pixels(const pelloImage *a, const pelloImage *b)
{
    if (a->sx != b->sx || a->sy != b->sy)
        return ::testing::AssertionFailure() << "sizes differ: " << a->sx << "x" << a->sy << " vs "
                                             << b->sx << "x" << b->sy;
    for (int y = 0; y < a->sy; y++)
        for (int x = 0; x < a->sx; x++)
            if (a->pixels[x][y] != b->pixels[x][y])
                return ::testing::AssertionFailure()
                       << "first difference at (" << x << ", " << y << "): "
                       << int(a->pixels[x][y]) << " vs " << int(b->pixels[x][y]) << "\n"
                       << rows_of(a) << "vs\n" << rows_of(b);
    return ::testing::AssertionSuccess();
}

// An image whose palette holds 16 greys (i, i, i), index i for grey i.
inline ImagePtr grey_image(int sx, int sy)
{
    ImagePtr im = make_image(sx, sy);
    for (int i = 0; i < 16; i++)
        pelloImageColorAllocate(im.get(), i, i, i);
    return im;
}

// A 1 x 1 tile of colour c: painting with pelloTiled then goes point by point
// through pelloImageSetPixel and leaves c wherever the shape is.
inline ImagePtr solid_tile(int c)
{
    ImagePtr t = make_image(1, 1);
    for (int i = 0; i <= c; i++)
        pelloImageColorAllocate(t.get(), i, i, i);
    t->pixels[0][0] = static_cast<unsigned char>(c);
    return t;
}

}  // namespace pello_test

#endif
