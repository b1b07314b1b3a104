// Bands of rows in GIF order, to and from the image's columns: the one place
// where the GIF reader and writer (and the animation codec through them) turn
// the pixels between the order LZW takes them in and the order the image
// keeps them in.
//
// An image keeps each column as a run of bytes; a GIF stream holds the pixels
// row by row, in the order of `gif_rows`. Both directions gather whole rows
// into a band and move it in blocks (8 x 8 words, 16 x 16 vectors), so that
// each column is read or written a run of bytes at a time rather than a byte
// per row. The reader's side is `pixel_sink`, the writer's `pixel_source`;
// the pixels, and the order they take, are those of moving the values one by
// one. The code is in gif_bands.cpp, the AVX-512 merge of interlaced rows in
// gif_bands_avx512.cpp. Not part of the public API.
#ifndef PELLO_CODECS_GIF_BANDS_P_H
#define PELLO_CODECS_GIF_BANDS_P_H

#include "pello.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>

namespace pello_gif_bands {

constexpr int band_bytes = 16384;    // the pixels a band holds when its rows are narrow
constexpr int max_sink_rows = 128;   // rows of a band going into the columns, at most
constexpr int max_source_rows = 64;  // rows of a band coming out of the columns, at most

// The rows of a band of pixels in GIF order: as many as `small` bytes hold,
// and for wide pictures more, up to 64, as long as the band stays within a
// sixteenth of the picture and 4 MiB. Each column then takes a run of up to
// 64 bytes a band, not a byte or two, which matters once every column lies on
// a page of its own. 0 when not even one row fits: the rows go a stretch at
// a time.
inline int band_rows(int width, int height, int small)
{
    if (width <= 0 || height <= 0)
        return 0;
    const long long picture = static_cast<long long>(width) * height;
    const long long budget = std::min(std::max<long long>(small, picture / 16), 1LL << 22);
    return static_cast<int>(std::min<long long>({max_source_rows, height, budget / width}));
}

// The rows of each of the two bands of a large picture the reader decodes:
// up to 128, within a 32nd of the picture and 2 MiB. Each column takes two
// cache lines a band rather than one, which halves the address translations
// of a pass over columns that lie on pages of their own. 0 when not even one
// row fits.
inline int large_band_rows(int width, int height)
{
    const long long picture = static_cast<long long>(width) * height;
    const long long budget = std::min(std::max<long long>(band_bytes, picture / 32), 1LL << 21);
    return static_cast<int>(std::min<long long>({max_sink_rows, height, budget / width}));
}

// The GIF order of rows: 0, 1, 2, ..., or the four interlace passes (rows 0,
// 8, 16, ...; 4, 12, ...; 2, 6, ...; 1, 3, 5, ...).
struct gif_rows {
    int height;
    bool interlaced;
    int row = 0;   // the current row
    int pass = 0;  // its interlace pass

    static constexpr int step[4] = {8, 8, 4, 2};
    static constexpr int first[4] = {0, 4, 2, 1};

    // To the next row; false after the last (row then lies past the image).
    bool advance()
    {
        if (!interlaced)
            return ++row < height;
        row += step[pass];
        while (row >= height) {
            if (pass == 3)
                return false;
            row = first[++pass];
        }
        return true;
    }

    // To the g-th row in GIF order (g below the height).
    void start_at(long long g)
    {
        if (!interlaced) {
            row = static_cast<int>(g);
            return;
        }
        for (pass = 0; pass < 3; pass++) {
            const long long rows_of_pass = height > first[pass] ? (height - first[pass] + step[pass] - 1) / step[pass] : 0;
            if (g < rows_of_pass)
                break;
            g -= rows_of_pass;
        }
        row = first[pass] + step[pass] * static_cast<int>(g);
    }
};

// Takes the decoded pixels in GIF order and writes them into the columns.
// Whole rows go in blocks; the pieces of a row go in one by one.
struct pixel_sink {
    unsigned char *const *columns;
    int width;
    int height;
    bool blank;  // every pixel is 0 before the first put
    int x = 0;   // where the next pixel goes
    gif_rows rows;
    // Other threads write other rows of the same columns at the same time:
    // rows that are not consecutive go in byte by byte, so that no byte of
    // another row is read and stored back.
    bool shared = false;

    pixel_sink(pelloImage *im, bool interlaced, bool blank_picture)
        : columns(im->pixels), width(im->sx), height(im->sy), blank(blank_picture), rows{im->sy, interlaced}
    {
    }

    // The next pixel is pixel p in GIF order (p below the image's count).
    void start_at(unsigned long long p);

    // The next n pixels; never more than the image has left.
    void put(const unsigned char *src, std::size_t n);
};

// Hands out the pixels in GIF order, a band at a time. A band holds whole
// rows copied out of the columns, so that each column is read a run of bytes
// at a time; a row wider than the band is handed out a stretch at a time.
struct pixel_source {
    const pelloImage *im;
    int width;
    bool done;          // every row has been handed out
    int stretch_x = 0;  // the next column of a row wider than the band
    int whole_rows;     // rows a band holds (of band_rows() * width bytes), 0 for stretches
    gif_rows rows;

    pixel_source(const pelloImage *image, int band_rows)
        : im(image), width(image->sx), done(image->sx <= 0 || image->sy <= 0), whole_rows(band_rows),
          rows{image->sy, image->interlace != 0}
    {
    }

    // Fills the band (whole_rows * width bytes, or band_bytes for stretches)
    // with the next pixels in GIF order; returns how many, 0 once every pixel
    // has been handed out.
    std::size_t fill(unsigned char *band);
};

// Shared by gif_bands.cpp and gif_bands_avx512.cpp:

// The listed rows of the band (`stride` apart) into columns x0 .. x1 - 1,
// each byte on its own.
void put_rows_one_by_one(const unsigned char *band, std::size_t stride, unsigned char *const *columns,
                         const int *rows, int count, int x0, int x1);

// The runs of sixteen rows two, four or eight apart that the list starts
// with, as the interlace passes give them, each lying inside the columns
// (`height` bytes): their steps into `steps`, and how many there are.
int stepped_runs(const int *rows, int count, int height, int *steps);

#if defined(__x86_64__) && defined(__GNUC__)
#define PELLO_GIF_MASKED_STORES 1
// Whether the processor has the byte-masked stores of gif_bands_avx512.cpp.
bool have_masked_stores();
// Listed rows of the band into every column under byte masks (gif_bands_avx512.cpp).
void put_listed_rows_masked(const unsigned char *band, int width, int height, unsigned char *const *columns,
                            const int *rows, int count);
#endif

}  // namespace pello_gif_bands

#endif
