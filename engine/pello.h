// pello.h - the Pello raster engine and codecs: one header, the whole public API.
//
// What a reader must know:
//  * An image is a palette picture of at most pelloMaxColors colours. Pixels are
//    one byte each (a palette index) and are stored column by column:
//    pixels[x][y]. The origin is the top-left corner; y grows downward.
//  * Every pixel any operation writes is painted as pelloImageSetPixel paints
//    it: clipped one point at a time, with the special colours (styled,
//    brushed, styled-brushed, tiled) applied. The order in which an operation
//    visits its points is part of its behaviour because the style position
//    advances once per painted point. Where no observer can tell the
//    difference (a plain palette index, points known to lie inside the image)
//    operations write the pixels directly instead, in whatever order is fastest.
//  * pelloImageGetPixel answers 0 outside the image.
//  * Ownership: an image owns its column storage, its style array and its
//    polygon scratch buffer. Brush and tile images are borrowed: whoever set
//    them keeps them alive while they are in use. Font records are static.
//  * The engine and codecs report results, never errors: lookups return -1 for
//    "none", readers return nullptr, drawing returns nothing. No function
//    throws, calls back into Perl or prints (the debug diagnostics of the GIF
//    writer and the XBM reader's header complaint excepted).
//  * Calls on one image must not overlap; the only process-wide state is the
//    debug flag pelloDebug.
#ifndef PELLO_ENGINE_PELLO_H
#define PELLO_ENGINE_PELLO_H

#include <cstdio>

static_assert(sizeof(int) == 4, "the engine's integers are signed 32-bit");

// ---- constants ----------------------------------------------------------

constexpr int pelloMaxColors = 256;  // palette slots of every image

// Special drawing colours, accepted wherever a drawing colour is taken.
constexpr int pelloStyled = -2;         // paint with the style sequence
constexpr int pelloBrushed = -3;        // stamp the brush, centred on the point
constexpr int pelloStyledBrushed = -4;  // stamp the brush where the style says so
constexpr int pelloTiled = -5;          // paint with the tile, laid from the origin
constexpr int pelloTransparent = -6;    // style entry: leave the point unpainted

constexpr int pelloDashSize = 4;  // dash and gap length of dashed lines

// ---- records ------------------------------------------------------------

struct pelloImage {
    unsigned char **pixels;  // sx column pointers, each to sy bytes; owned. The columns
                             // share one block: write through them, never replace them
    int sx;                  // width in pixels
    int sy;                  // height in pixels
    int colorsTotal;         // slots ever brought into use (in use or freed)
    int red[pelloMaxColors];    // palette components, as the caller gave them
    int green[pelloMaxColors];
    int blue[pelloMaxColors];
    int open[pelloMaxColors];   // per slot: 0 = in use, non-zero = freed
    int transparent;            // transparent index, -1 = none
    int *polyInts;              // filled-polygon scratch buffer; owned, may be null
    int polyAllocated;          // capacity of polyInts in integers
    pelloImage *brush;          // brush image; borrowed, may be null
    pelloImage *tile;           // tile image; borrowed, may be null
    int brushColorMap[pelloMaxColors];  // brush index -> index in this image
    int tileColorMap[pelloMaxColors];   // tile index -> index in this image
    int styleLength;            // entries in style
    int stylePos;               // next style entry to use
    int *style;                 // style sequence; owned, null = no style
    int interlace;              // non-zero: GIF writer interlaces
};

typedef pelloImage *pelloImagePtr;

struct pelloPoint {
    int x;
    int y;
};

struct pelloFont {
    int nchars;                 // number of glyphs
    int offset;                 // character code of the first glyph
    int w;                      // glyph width, also the advance
    int h;                      // glyph height
    const unsigned char *data;  // nchars * w * h bytes, glyph after glyph, rows top down
};

typedef const pelloFont *pelloFontPtr;

// The four built-in fonts (static records).
extern const pelloFontPtr pelloFontSmall;       // 6 x 12, codes 32-127
extern const pelloFontPtr pelloFontLarge;       // 8 x 16, codes 32-127
extern const pelloFontPtr pelloFontMediumBold;  // 7 x 13 bold, codes 0-127
extern const pelloFontPtr pelloFontTiny;        // 5 x 8, codes 0-127

// Process-wide debug flag (0 or 1); read only by the GIF writer.
extern int pelloDebug;

// ---- image model and palette --------------------------------------------

// A new image, all pixels 0, no colours; nullptr when its storage cannot be had.
// Sizes of 0 or below give an image with no pixel inside it.
pelloImage *pelloImageCreate(int sx, int sy) noexcept;
void pelloImageDestroy(pelloImage *im) noexcept;

int pelloImageColorAllocate(pelloImage *im, int r, int g, int b) noexcept;  // slot or -1 when full
int pelloImageColorExact(pelloImage *im, int r, int g, int b) noexcept;     // lowest exact slot or -1
int pelloImageColorClosest(pelloImage *im, int r, int g, int b) noexcept;   // nearest slot or -1
void pelloImageColorDeallocate(pelloImage *im, int color) noexcept;  // indices outside 0-255 ignored
void pelloImageColorTransparent(pelloImage *im, int color) noexcept;
void pelloImageInterlace(pelloImage *im, int interlace) noexcept;

int pelloImageBoundsSafe(const pelloImage *im, int x, int y) noexcept;  // 1 inside, else 0
int pelloImageGetPixel(const pelloImage *im, int x, int y) noexcept;    // 0 outside

// ---- painting -----------------------------------------------------------

void pelloImageSetPixel(pelloImage *im, int x, int y, int color) noexcept;
void pelloImageSetBrush(pelloImage *im, pelloImage *brush) noexcept;
void pelloImageSetTile(pelloImage *im, pelloImage *tile) noexcept;
void pelloImageSetStyle(pelloImage *im, const int *style /* count entries, copied */,
                        int count) noexcept;

// ---- lines, rectangles, arcs --------------------------------------------

void pelloImageLine(pelloImage *im, int x1, int y1, int x2, int y2, int color) noexcept;
void pelloImageDashedLine(pelloImage *im, int x1, int y1, int x2, int y2, int color) noexcept;
void pelloImageRectangle(pelloImage *im, int x1, int y1, int x2, int y2, int color) noexcept;
void pelloImageFilledRectangle(pelloImage *im, int x1, int y1, int x2, int y2,
                               int color) noexcept;
void pelloImageArc(pelloImage *im, int cx, int cy, int w, int h, int s /* degrees */,
                   int e /* degrees */, int color) noexcept;

// ---- polygons -----------------------------------------------------------

void pelloImagePolygon(pelloImage *im, const pelloPoint *points /* n vertices, caller's */,
                       int n, int color) noexcept;
void pelloImageFilledPolygon(pelloImage *im, const pelloPoint *points, int n, int color) noexcept;

// ---- fills --------------------------------------------------------------

void pelloImageFillToBorder(pelloImage *im, int x, int y, int border, int color) noexcept;
void pelloImageFill(pelloImage *im, int x, int y, int color) noexcept;

// ---- copies -------------------------------------------------------------

void pelloImageCopy(pelloImage *dst, pelloImage *src, int dstX, int dstY, int srcX, int srcY,
                    int w, int h) noexcept;
void pelloImageCopyResized(pelloImage *dst, pelloImage *src, int dstX, int dstY, int srcX,
                           int srcY, int dstW, int dstH, int srcW, int srcH) noexcept;

// ---- text ---------------------------------------------------------------

void pelloImageChar(pelloImage *im, pelloFontPtr f, int x, int y, int c, int color) noexcept;
void pelloImageCharUp(pelloImage *im, pelloFontPtr f, int x, int y, int c, int color) noexcept;
void pelloImageString(pelloImage *im, pelloFontPtr f, int x, int y,
                      const char *s /* NUL-terminated */, int color) noexcept;
void pelloImageStringUp(pelloImage *im, pelloFontPtr f, int x, int y, const char *s,
                        int color) noexcept;

// ---- codecs (streams are the caller's: never opened, seeked or closed here) ----

void pelloImageGif(const pelloImage *im, FILE *out /* binary, open for writing */) noexcept;
pelloImage *pelloImageCreateFromGif(FILE *in) noexcept;  // first image, or nullptr
void pelloImagePello(const pelloImage *im, FILE *out) noexcept;
pelloImage *pelloImageCreateFromPello(FILE *in) noexcept;
pelloImage *pelloImageCreateFromXbm(FILE *in) noexcept;

// ---- PNG (codecs/png_write.cpp, codecs/png_read.cpp) -----------------------

// Writes the image as a palette PNG at zlib level 0-9 (-1: zlib's default, 6).
// 1 when written; 0 for an image without pixels, a level out of range, or a
// stream that failed.
int pelloImagePng(const pelloImage *im, FILE *out /* binary, open for writing */, int level) noexcept;
// Any PNG as a palette image (more than 256 colours are reduced), or nullptr.
pelloImage *pelloImageCreateFromPng(FILE *in) noexcept;
// The same from `size` bytes at `data` (the caller's).
pelloImage *pelloImageCreateFromPngPtr(int size, const void *data) noexcept;

#endif
