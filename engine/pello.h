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
//    "none", readers return nullptr (noting why: pelloLastError), drawing
//    returns nothing. No function
//    throws, calls back into Perl or prints (the debug diagnostics of the GIF
//    writer and the XBM reader's header complaint excepted).
//  * Calls on one image must not overlap; calls on different images may run on
//    any threads at once. The state that outlives a call, all of it:
//      process-wide   the debug flag pelloDebug; the readers' limits
//                     (pelloSetLimits, atomic, engine/limits.cpp); the thread
//                     limit and the pool of helper threads (pelloSetThreads,
//                     engine/workers.cpp); the GIF writer's string table, kept
//                     between calls and taken by one call at a time (calls that
//                     overlap make their own, codecs/gif_write.cpp); the mark
//                     that an image lent as a brush or tile gathers no lines
//                     (engine/line_batch.cpp); the tuning knobs and counts that
//                     the tests set and read (engine/tuning_p.h).
//      per thread     why the last reader failed (pelloLastError); the plans
//                     and colour maps that scaled copies keep for the next copy
//                     of the same shape (engine/copy.cpp); the scratch buffers
//                     and blend answers of antialiased paths (engine/path.cpp).
//      per face       the glyph cache and the blend answers of antialiased text
//                     (engine/face.cpp).
//    Each cache gives the same pixels as working afresh: it is only ever a
//    saving.
//  * Threads: a large operation may share its work with helper threads of the
//    process's one pool (engine/workers.cpp), at most pelloThreads() - 1 of
//    them in the whole process, however many threads call in; a call that
//    finds none free does the work on its own thread, and every call has
//    finished with its helpers when it returns. Helpers block every signal
//    for their whole life, so signals reach only the callers' threads. After
//    fork the child has no helper and starts its own when asked. The output
//    of every operation is the same at any number of threads. The sites that
//    split work: gathered lines and paths, large filled rectangles, scaled
//    copies, PNG deflating and GIF decoding.
//  * Pending lines and paths: pelloImageLineLater gathers one-pixel lines on
//    the image, pelloImageFillPathLater and pelloImageStrokePathLater paths;
//    every function below that reads or paints the image's pixels draws them
//    first, so no caller ever sees the image without them.
#ifndef PELLO_ENGINE_PELLO_H
#define PELLO_ENGINE_PELLO_H

#include <cstddef>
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

struct pelloLineBatch;  // an image's pending lines (engine/line_batch.cpp)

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
    int lineWidth;              // stroke width of the outlines; 1 or less (creation: 0) = one pixel
    int clip;                   // 0: paint the whole image; otherwise only the rectangle
                                // below (2 while a fill confined to it runs); creation: 0
    int clipX1, clipY1;         // its corners, inclusive, within the image;
    int clipX2, clipY2;         // empty when x1 > x2 or y1 > y2
    pelloLineBatch *pendingLines;  // lines pelloImageLineLater took and pelloImageFlush
                                   // has not drawn yet (creation: none); owned, private to
                                   // engine/line_batch.cpp
    int alpha[pelloMaxColors];  // per slot: 0 = clear ... 255 = opaque (creation and colour
                                // allocation: 255); the transparent index reads as 0
                                // whatever it holds here (pelloImageGetAlpha)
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

// ---- strokes, filled shapes, polylines ---------------------------------
//
// The line width (default 1) applies to line, dashedLine, rectangle, arc,
// polygon and polyline. Width 1 draws exactly as above; a wider stroke is the
// band of that width around the centre line (engine/stroke.cpp). Filled
// ellipses, pie slices and chords are engine/shapes.cpp.

void pelloImageSetLineWidth(pelloImage *im, int width /* below 1 counts as 1 */) noexcept;
int pelloImageGetLineWidth(const pelloImage *im) noexcept;  // 1 or more
void pelloImageFilledEllipse(pelloImage *im, int cx, int cy, int w, int h, int color) noexcept;
void pelloImagePieSlice(pelloImage *im, int cx, int cy, int w, int h, int s /* degrees */,
                        int e /* degrees */, int color) noexcept;
void pelloImageChord(pelloImage *im, int cx, int cy, int w, int h, int s, int e,
                     int color) noexcept;
// The polygon's edges without its closing edge: vertex 0 to 1, 1 to 2, ...
void pelloImagePolyline(pelloImage *im, const pelloPoint *points /* n vertices, caller's */,
                        int n, int color) noexcept;
// n separate lines, xy holding x1, y1, x2, y2 for each (4 n integers, caller's):
// the pixels and order of n pelloImageLine calls.
void pelloImageLines(pelloImage *im, const int *xy, int n, int color) noexcept;

// ---- gathered lines (engine/line_batch.cpp) -------------------------------
//
// pelloImageLineLater takes a line as pelloImageLine does, but a one-pixel
// line in a palette index is only noted in the image's pending lines, to be
// drawn with the others later (on helper threads when there are many). Any
// other line is drawn at once, after the pending ones. The pending lines are
// drawn in the order they came, with the clip rectangle they came under, and
// before anything can see the image: every function of this header that reads
// or paints an image's pixels (drawing, fills, copies from or to it, text,
// the writers, setting it as a brush or a tile) draws them first, so the
// image always shows exactly what pelloImageLine calls would have left.
// pelloImageFlush draws them without doing anything else. An image set as a
// brush or a tile gathers nothing from then on. Destroying an image drops
// its pending lines.
void pelloImageLineLater(pelloImage *im, int x1, int y1, int x2, int y2, int color) noexcept;
void pelloImageFlush(pelloImage *im) noexcept;  // draws the pending lines and paths, if any
int pelloImagePendingLines(const pelloImage *im) noexcept;  // lines waiting for the flush

// ---- threads (engine/workers.cpp) -----------------------------------------
//
// The most threads any call may run on, its caller's among them: 1 keeps
// every call on its caller's thread and starts no thread at all. Read from
// PELLO_THREADS in the environment when first needed (a whole number from 1
// to pelloMaxThreads), else the CPUs the process may run on (its affinity
// mask, and its cgroup's CPU quota where one is set), at most 8.
// pelloSetThreads returns 0, changing nothing, for n outside 1 to
// pelloMaxThreads; helpers above a lowered limit have ended when it returns.
constexpr int pelloMaxThreads = 64;
int pelloThreads() noexcept;
int pelloSetThreads(int n) noexcept;

// ---- the clip rectangle (engine/clip.cpp) ---------------------------------
//
// Every operation that paints (drawing, fills, copies, text) changes only the
// pixels inside the clip rectangle; points outside it are dropped as points
// outside the image are. Fills are confined to it. The rectangle is kept
// within the image: the corners (in either order) are clamped to it. With
// none set (the default) it is the whole image.
void pelloImageSetClip(pelloImage *im, int x1, int y1, int x2, int y2) noexcept;
void pelloImageGetClip(const pelloImage *im, int *x1, int *y1, int *x2, int *y2 /* written */) noexcept;

// ---- reading limits and failure reasons (engine/limits.cpp) ----------------
//
// Process-wide limits, checked by every reader before it allocates: a picture
// (an image, an animation's screen or any of its images) of more than
// `pixels` pixels is refused, and so is an animation of more than `frames`
// frames (0: no limit). A reader added later checks them the same way:
// pelloLimitsAllow(width, height) before it creates the image.
struct pelloLimits {
    long long pixels;  // most pixels of one picture; set only when above 0
    long long frames;  // most frames of one animation, 0 = no limit; set only when 0 or above
};
constexpr long long pelloDefaultMaxPixels = 1LL << 28;
constexpr long long pelloDefaultMaxFrames = 0;
void pelloGetLimits(pelloLimits *limits /* written */) noexcept;
void pelloSetLimits(const pelloLimits *limits) noexcept;  // atomic; any thread
// True when a picture of width x height pixels is within the limit; false
// (noting pelloErrorPixels) when not. Sizes of 0 or less are allowed here.
bool pelloLimitsAllow(long long width, long long height) noexcept;
bool pelloLimitsAllowFrames(long long frames) noexcept;  // likewise, noting pelloErrorFrames

// Why the last reader gave up, per thread: the caller clears the reason,
// calls the reader, and on nullptr reads it (pelloErrorNone then means the
// reader noted nothing: read it as damaged data). Readers note the first
// reason only (pelloNoteError); pelloImageCreate notes pelloErrorMemory
// when it cannot allocate.
constexpr int pelloErrorNone = 0;
constexpr int pelloErrorData = 1;       // damaged or unsupported data
constexpr int pelloErrorMemory = 2;     // out of memory
constexpr int pelloErrorPixels = 3;     // over the pixel limit
constexpr int pelloErrorFrames = 4;     // over the frame limit
constexpr int pelloErrorSignature = 5;  // not a file of the reader's format
void pelloClearError() noexcept;
void pelloNoteError(int reason) noexcept;  // kept only when no reason is noted yet
int pelloLastError() noexcept;
const char *pelloErrorMessage(int reason) noexcept;  // static text; "" for pelloErrorNone
// ---- palette alpha (engine/alpha.cpp) -----------------------------------
//
// Every palette entry has an alpha, 0 (clear) to 255 (opaque), 255 unless set.
// The transparent index reads as 0. The colour functions above ignore alpha
// and behave as they always have (colorAllocate makes an opaque entry); the
// ...Alpha functions below match and allocate colour and alpha together, the
// transparent index counting as alpha 0.
int pelloImageGetAlpha(const pelloImage *im, int color) noexcept;  // 255 outside 0-255
void pelloImageSetAlpha(pelloImage *im, int color, int a /* clamped to 0-255 */) noexcept;
int pelloImageColorAllocateAlpha(pelloImage *im, int r, int g, int b, int a) noexcept;  // slot or -1
int pelloImageColorExactAlpha(pelloImage *im, int r, int g, int b, int a) noexcept;     // lowest or -1
int pelloImageColorClosestAlpha(pelloImage *im, int r, int g, int b, int a) noexcept;   // nearest or -1
// 1 when some entry in use (other than the transparent index) has alpha below 255.
int pelloImageHasPartialAlpha(const pelloImage *im) noexcept;
// A new palette image from w * h RGBA pixels in row order (the caller's),
// alpha kept: alpha 0 is the transparent index; other alphas become entries
// with that alpha. Up to 256 distinct colours and alphas are kept exactly;
// more are reduced (engine/alpha.cpp explains how). nullptr without memory.
pelloImage *pelloImageCreateFromRGBAAlpha(const unsigned char *rgba, int w, int h) noexcept;
// The image as a GIF can hold it: nullptr when every entry is opaque or the
// transparent index (nothing to do); otherwise a new image (the caller's)
// where entries below alpha 128 are folded into one transparent index and
// the others are laid over the matte colour (engine/alpha.cpp).
pelloImage *pelloImageFlattenAlpha(const pelloImage *im, int matteR, int matteG, int matteB) noexcept;

// ---- new images from an image (engine/transform.cpp) ---------------------
//
// Each returns a new image (the caller's) with the source's palette (alpha
// included), transparent index and interlace flag, or nullptr without memory
// or for arguments that give no picture; the source is left as it was.
pelloImage *pelloImageDuplicate(const pelloImage *im) noexcept;
// The w x h rectangle at (x, y); what lies outside the source reads as the
// transparent index when there is one, else as index 0. nullptr when w or h < 1.
pelloImage *pelloImageCrop(const pelloImage *im, int x, int y, int w, int h) noexcept;
// Mirrored left to right (horizontal = 1) or top to bottom (horizontal = 0).
pelloImage *pelloImageFlipped(const pelloImage *im, int horizontal) noexcept;

// The resampling filters of rotations and resampled images.
enum pelloFilter {
    pelloFilterNearest = 0,   // nearest source pixel: keeps the palette
    pelloFilterBox = 1,       // the kernels of engine/filters_p.h,
    pelloFilterTriangle = 2,  // in linear light, premultiplied by alpha
    pelloFilterLanczos3 = 3,
};

// Turned clockwise on the screen by degrees (as arc's angles go). Multiples
// of 90 are exact moves of the pixels. Any other angle gives the rotated
// picture on the smallest canvas that holds it (its corners at the centre of
// the source turned); the pixels the picture leaves uncovered take
// background (a palette index) or, with background -1, the transparent index
// (one is allocated when the source has none; nullptr when the palette is
// full). With pelloFilterNearest each pixel is the source pixel under its
// centre and the palette stays; with a kernel the picture is resampled in
// linear light and reduced to a new palette with alpha
// (pelloImageCreateFromRGBAAlpha's rules).
pelloImage *pelloImageRotated(const pelloImage *im, double degrees, int filter,
                              int background) noexcept;

// ---- blended copies (engine/blended_copy.cpp) ----------------------------
//
// Lays the w x h rectangle of src at (srcX, srcY) over dst at (dstX, dstY) at
// opacity 0..1 (clamped): each pixel is the source colour, at its alpha times
// the opacity, over the destination's, in linear light (Porter and Duff's
// "over"), mapped into dst's palette with pelloImageColorExactAlpha, else a
// new entry while one is free, else the nearest colour and alpha. Source
// pixels of alpha 0 leave the destination as it was. Clipped to both images
// and to dst's clip rectangle; src may be dst (read before anything is written).
void pelloImageCopyBlended(pelloImage *dst, const pelloImage *src, int dstX, int dstY, int srcX,
                           int srcY, int w, int h, double opacity) noexcept;
// ---- paths: antialiased filling and stroking (engine/path.cpp, engine/raster.cpp,
// engine/path_stroke.cpp) ----
//
// A path is built from subpaths of lines, curves and arcs in floating-point
// pixel coordinates: the point (x, y) is the centre of pixel (x, y), which
// covers the square from x - 1/2 to x + 1/2 (and the same in y). Curves and
// arcs are cut into segments as they are added, within a twentieth of a pixel
// of the curve. A path is the caller's: drawing only reads it.
//
// Filling and stroking cover each pixel by the share of its square the shape
// covers (16 levels) and blend the colour over the pixel's colour at that
// share, as antialiased text does: an exact palette match, else a new entry
// while free ones remain, else the nearest. All the subpaths of a call, and
// the whole outline of a stroke, are covered together and each pixel is
// blended once, so a call shows no seams. Aliased (antialias 0), a pixel is
// painted when its centre lies inside the shape. Brushed, tiled and styled
// colours are painted aliased, through pelloImageSetPixel, column by column
// and down each column. The clip rectangle holds.

struct pelloPathState;  // the points of the subpaths; private to engine/path.cpp

struct pelloPath {
    double x, y;     // the current point, when current is 1
    int current;     // 1: there is a current point
    int subpaths;    // subpaths begun so far
    int failed;      // 1: memory ran out while building; the path draws nothing
    pelloPathState *state;  // owned
};

pelloPath *pelloPathCreate() noexcept;  // an empty path, or nullptr without memory
void pelloPathDestroy(pelloPath *path) noexcept;
// Starts a subpath at (x, y).
void pelloPathMoveTo(pelloPath *path, double x, double y) noexcept;
// A line from the current point (without one, a subpath starts at (x, y)).
void pelloPathLineTo(pelloPath *path, double x, double y) noexcept;
// A cubic Bezier curve with control points (x1, y1), (x2, y2) to (x, y).
void pelloPathCurveTo(pelloPath *path, double x1, double y1, double x2, double y2, double x,
                      double y) noexcept;
// A quadratic Bezier curve with control point (x1, y1) to (x, y).
void pelloPathQuadTo(pelloPath *path, double x1, double y1, double x, double y) noexcept;
// The arc of the ellipse of width w and height h about (cx, cy) from angle s
// to e (degrees clockwise from +x, the point at t being (cx + w/2 cos t,
// cy + h/2 sin t)), joined to the current point by a line if there is one.
// As pelloImageArc: e below s is raised by whole turns; a span above a turn is one turn.
void pelloPathArc(pelloPath *path, double cx, double cy, double w, double h, double s,
                  double e) noexcept;
// The whole ellipse as a closed subpath of its own.
void pelloPathEllipse(pelloPath *path, double cx, double cy, double w, double h) noexcept;
// The rectangle with corners (x1, y1) and (x2, y2), its corners rounded to
// radius r (at most half its width and height), as a closed subpath of its own.
void pelloPathRoundedRectangle(pelloPath *path, double x1, double y1, double x2, double y2,
                               double r) noexcept;
// Closes the current subpath; the current point goes back to its start.
void pelloPathClose(pelloPath *path) noexcept;

constexpr int pelloRuleNonzero = 0;  // winding rules of pelloFillOptions
constexpr int pelloRuleEvenOdd = 1;
constexpr int pelloJoinMiter = 0;  // joins of pelloStrokeOptions
constexpr int pelloJoinRound = 1;
constexpr int pelloJoinBevel = 2;
constexpr int pelloCapButt = 0;  // caps of pelloStrokeOptions
constexpr int pelloCapRound = 1;
constexpr int pelloCapSquare = 2;

struct pelloFillOptions {
    int rule;       // pelloRuleNonzero or pelloRuleEvenOdd
    int antialias;  // 1: coverage blended; 0: pixel centres inside
};

struct pelloStrokeOptions {
    double width;        // line width in pixels (0 or below draws nothing)
    int join;            // pelloJoinMiter, pelloJoinRound or pelloJoinBevel
    int cap;             // pelloCapButt, pelloCapRound or pelloCapSquare
    double miterLimit;   // joins whose miter is longer than this many widths are beveled
    const double *dash;  // dashCount lengths, on, off, on, ...; caller's; null: solid
    int dashCount;
    double dashOffset;   // how far into the pattern the stroke starts
    int antialias;       // 1: coverage blended; 0: pixel centres inside
};

// The defaults: nonzero, antialiased; width 1, miter joins, butt caps, miter
// limit 10, solid, antialiased.
void pelloFillOptionsInit(pelloFillOptions *options) noexcept;
void pelloStrokeOptionsInit(pelloStrokeOptions *options) noexcept;

// Fills every subpath (each closed by a line to its start) in one colour;
// options null means the defaults.
void pelloImageFillPath(pelloImage *im, const pelloPath *path, int color,
                        const pelloFillOptions *options) noexcept;
// Strokes the path: each subpath's outline at the width, with its joins,
// caps and dashes, covered as one shape.
void pelloImageStrokePath(pelloImage *im, const pelloPath *path, int color,
                          const pelloStrokeOptions *options) noexcept;
// The same, gathered as pelloImageLineLater gathers lines: the outline is
// noted in the image's pending paths and painted at the latest when anything
// reads or paints the image (or at pelloImageFlush), with the clip rectangle
// and palette it came under, in call order with the pending lines, so the
// image shows exactly what the calls above would have left. Many pending
// paths are painted on helper threads, each on its own stripe of columns,
// with the same pixels at any number of threads. An outline waits only when
// its colour is plain and, antialiased, only while the palette has no free
// slot (a blend then never allocates, so its colour does not depend on the
// order in which pixels are painted); any other is painted at once.
void pelloImageFillPathLater(pelloImage *im, const pelloPath *path, int color,
                             const pelloFillOptions *options) noexcept;
void pelloImageStrokePathLater(pelloImage *im, const pelloPath *path, int color,
                               const pelloStrokeOptions *options) noexcept;
int pelloImagePendingPaths(const pelloImage *im) noexcept;  // paths waiting for the flush

// ---- codecs (streams are the caller's: never opened, seeked or closed here) ----

// The two writers return false, having written nothing, for an image wider or
// taller than 65535, which their 16-bit sizes cannot hold; otherwise true
// (stream errors are the caller's to test).
bool pelloImageGif(const pelloImage *im, FILE *out /* binary, open for writing */) noexcept;
pelloImage *pelloImageCreateFromGif(FILE *in) noexcept;  // first image, or nullptr
bool pelloImagePello(const pelloImage *im, FILE *out) noexcept;
pelloImage *pelloImageCreateFromPello(FILE *in) noexcept;
pelloImage *pelloImageCreateFromXbm(FILE *in) noexcept;

// ---- scalable text: TrueType and OpenType faces (FreeType, HarfBuzz) ----
// A face is loaded from a font file at one pixel size and draws UTF-8 text at
// a baseline origin, turned counter-clockwise by any angle, crisp (each pixel
// on or off, painted as pelloImageSetPixel paints it) or antialiased (partly
// covered pixels blended into the palette). engine/face.cpp explains the
// layout, the painting order and the glyph cache.

struct pelloFaceState;  // FreeType and HarfBuzz objects, the glyph cache; private to face.cpp

struct pelloFace {
    int size;        // pixels per em: the size the face was loaded at
    int index;       // the face's index in its file (collections hold several)
    int faces;       // faces in the file
    int ascender;    // pixels from the baseline up to the face's top
    int descender;   // pixels from the baseline down to its bottom (negative)
    int lineHeight;  // baseline-to-baseline distance in pixels: the advance of "\n"
    int cacheLimit;  // rendered glyphs kept at most; reaching it empties the cache
    int cached;      // rendered glyphs in the cache now
    pelloFaceState *state;  // owned
};

constexpr int pelloFaceReasonSize = 256;  // bytes of a failure reason, with its NUL

// A face from a font file (read into memory, then parsed by FreeType), or
// nullptr with the reason written to reason (pelloFaceReasonSize bytes,
// caller's; may be null). size: 1 to 2048 pixels; index: 0 to faces - 1.
pelloFace *pelloFaceCreate(const char *path, int size, int index, char *reason) noexcept;
pelloFace *pelloFaceCreateFromMemory(const unsigned char *data /* n bytes, copied */, std::size_t n,
                                     int size, int index, char *reason) noexcept;
void pelloFaceDestroy(pelloFace *face) noexcept;

// Draws n bytes of UTF-8 text with its first baseline origin at (x, y),
// turned angle degrees counter-clockwise about it, and writes the turned box
// of the text into box (8 ints, caller's; may be null): lower left, lower
// right, upper right, upper left, each x then y, at pixel edges.
void pelloImageText(pelloImage *im, pelloFace *face, int x, int y, const char *s, std::size_t n,
                    int color, double angle, int antialias, int *box) noexcept;
// The box pelloImageText would give at origin (0, 0); draws nothing.
void pelloFaceMeasure(pelloFace *face, const char *s, std::size_t n, double angle, int antialias,
                      int *box) noexcept;

// ---- animated GIF (codecs/gif_anim_write.cpp, codecs/gif_anim_read.cpp) ----
//
// Frame disposal, as stored in a graphic control extension: what becomes of a
// frame's rectangle before the next image is drawn.
constexpr int pelloDisposalNone = 0;        // left as drawn (stored 0; 1 reads the same)
constexpr int pelloDisposalBackground = 2;  // cleared to transparent
constexpr int pelloDisposalPrevious = 3;    // restored to what it held before the frame

struct pelloGifAnimOptions {
    int width;                  // logical screen; 0 or below = left + width of the first frame
    int height;                 // likewise for the height
    int loop;                   // NETSCAPE2.0 loop count: 0 = forever, N; -1 = no loop block
    int optimize;               // non-zero: frames after the first shrink to what changed
    const pelloImage *palette;  // global colour table from this image (copied at creation); null = first frame's
};

struct pelloGifFrame {
    int left, top;    // position on the screen (may lie partly outside: clipped)
    int delay;        // hundredths of a second, 0-65535
    int disposal;     // pelloDisposalNone, pelloDisposalBackground or pelloDisposalPrevious
    int transparent;  // transparent index of the frame, -1 = none
    // Filled in by the reader only:
    int width, height;  // the frame's rectangle (for a frame of several images, their union)
    int images;         // images of the file combined in this frame
};

// Writer: created with the options, then pelloGifAnimAdd once per frame and
// pelloGifAnimFinish once; each call writes its bytes to the stream it is
// given (header and first frame, one frame, the trailer), so the caller may
// hand them on as they come. Holds one canvas between frames, never the
// animation.
struct pelloGifAnimWriter;
pelloGifAnimWriter *pelloGifAnimWriterCreate(const pelloGifAnimOptions *options) noexcept;  // null without memory
// 0 when written; pelloGifAnimOutside when the frame has no pixel on the screen
// (nothing written), pelloGifAnimNoMemory.
int pelloGifAnimAdd(pelloGifAnimWriter *w, const pelloImage *im, const pelloGifFrame *frame,
                    FILE *out) noexcept;
void pelloGifAnimFinish(pelloGifAnimWriter *w, FILE *out) noexcept;  // the trailer; nothing without a frame
int pelloGifAnimFrames(const pelloGifAnimWriter *w) noexcept;          // frames written so far
void pelloGifAnimWriterDestroy(pelloGifAnimWriter *w) noexcept;
constexpr int pelloGifAnimOutside = 1;
constexpr int pelloGifAnimNoMemory = 2;

// Reader: pelloGifAnimReaderCreate walks the whole stream once without
// decoding (count, loop, screen); the caller then brings the stream back to
// where it stood, and pelloGifAnimNext composites one displayed frame per call
// from there on. pelloGifAnimRewind starts over (the caller rewinds the stream
// likewise).
struct pelloGifAnimReader;
struct pelloGifAnimInfo {
    int width, height;  // logical screen
    int loop;           // NETSCAPE2.0 loop count, -1 = no loop block
    int frames;         // displayed frames (or images, with every_image)
    int images;         // complete images in the file
};
pelloGifAnimReader *pelloGifAnimReaderCreate(FILE *in, int every_image /* each image a frame */,
                                             long long max_pixels /* 0 = the default limit */) noexcept;
void pelloGifAnimReaderInfo(const pelloGifAnimReader *r, pelloGifAnimInfo *info) noexcept;
// The next composited canvas (a new image, the caller's) and its frame in
// *frame, or null after the last frame.
pelloImage *pelloGifAnimNext(pelloGifAnimReader *r, FILE *in, pelloGifFrame *frame) noexcept;
// The same in two steps: pelloGifAnimAdvance composites the next frame (1,
// *frame filled; 0 after the last frame), at a cost in proportion to its
// images' rectangles; pelloGifAnimCanvas then makes its canvas (a new image,
// the caller's; null before the first frame, after a rewind or without
// memory), at a cost in proportion to the screen, as often as asked.
int pelloGifAnimAdvance(pelloGifAnimReader *r, FILE *in, pelloGifFrame *frame) noexcept;
pelloImage *pelloGifAnimCanvas(const pelloGifAnimReader *r) noexcept;
void pelloGifAnimRewind(pelloGifAnimReader *r) noexcept;
void pelloGifAnimReaderDestroy(pelloGifAnimReader *r) noexcept;

// ---- codecs in memory (the same bytes and images as through a stream) ----

pelloImage *pelloImageCreateFromGifBuffer(const void *data /* size bytes, caller's, read in place */,
                                          std::size_t size) noexcept;  // first image, or nullptr
// Bytes handed out a block at a time by the caller: next(context, &bytes)
// sets bytes to the next block (the caller's, valid until the next call) and
// returns its length, or 0 at the end of the data or on an error.
struct pelloByteSource {
    std::size_t (*next)(void *context, const unsigned char **bytes) noexcept;
    void *context;
};
// The first image of the GIF file whose bytes the source hands out, or
// nullptr; the same as pelloImageCreateFromGifBuffer for the same bytes. The
// reader stops where the stream reader would, inside the last block it
// fetched: *left (may be null) gets how many of that block's bytes it left
// unread, so that the caller can give them back to where they came from.
pelloImage *pelloImageCreateFromGifSource(const pelloByteSource *source,
                                          std::size_t *left /* out, may be null */) noexcept;
// The GIF file of the image in a new buffer from std::malloc, which the caller
// frees with std::free; nullptr when no memory can be had. An image wider or
// taller than 65535 pixels gives an empty buffer (size 0): as pelloImageGif,
// nothing is written for it. Two zero bytes follow the size bytes inside the
// block, so a caller may hand it on as a string with its terminator.
unsigned char *pelloImageGifBuffer(const pelloImage *im, std::size_t *size /* out: its length */) noexcept;

// ---- PNG (codecs/png_write.cpp, codecs/png_read.cpp) -----------------------

// Writes the image as a palette PNG at a level 0-9 on zlib's scale (0: stored,
// 9: smallest; -1: the default, 6).
// 1 when written; 0 for an image without pixels, a level out of range, or a
// stream that failed.
int pelloImagePng(const pelloImage *im, FILE *out /* binary, open for writing */, int level) noexcept;
// Any PNG as a palette image (more than 256 colours are reduced), or nullptr.
pelloImage *pelloImageCreateFromPng(FILE *in) noexcept;
// The same from `size` bytes at `data` (the caller's).
pelloImage *pelloImageCreateFromPngPtr(int size, const void *data) noexcept;

// ---- photos: JPEG, WebP, truecolour pixels, resampling ----------------------
// (codecs/jpeg_read.cpp, codecs/webp_read.cpp, codecs/photo.cpp,
// engine/resample.cpp)
//
// A truecolour picture becomes a palette image in two steps: when a fit box is
// given, it is first resampled (Lanczos 3 in linear light, alpha
// premultiplied) to the largest size within the box that keeps its aspect,
// never enlarged; then the quantiser (codecs/quantize.h) reduces it to the
// colours asked for, or maps it to a given image's palette.

struct pelloPhotoOptions {
    int colors;                 // 2..256: at most this many colours are chosen
    int dither;                 // non-zero: error diffusion when quantising
    const pelloImage *palette;  // non-null: map to this image's palette instead (borrowed)
    int fitWidth, fitHeight;    // both > 0: shrink to fit within them; 0: the stored size
    int orient;                 // non-zero: apply the file's EXIF orientation (JPEG)
};

// colors 256, no dithering, no palette, no fit, orientation applied.
void pelloPhotoOptionsInit(pelloPhotoOptions *options) noexcept;

// The readers below take `size` bytes at `data` (the caller's) and options
// (null: the defaults). They give the image, or nullptr with the reason written
// to `why` (a message of at most why_size - 1 bytes, NUL-terminated; `why`
// may be null). Image dimensions are checked against the pixel limit before
// any pixel is allocated.
pelloImage *pelloImageCreateFromJpegPtr(std::size_t size, const void *data, const pelloPhotoOptions *options,
                                        char *why, std::size_t why_size) noexcept;
pelloImage *pelloImageCreateFromWebpPtr(std::size_t size, const void *data, const pelloPhotoOptions *options,
                                        char *why, std::size_t why_size) noexcept;
// Any PNG, as pelloImageCreateFromPngPtr, with the options: a truecolour file
// is fitted and quantised as a photo is; a palette file is read exactly and
// then, when options ask for it, resampled (fit) or reduced (colors, palette).
pelloImage *pelloImageCreateFromPngPtrWith(std::size_t size, const void *data, const pelloPhotoOptions *options,
                                           char *why, std::size_t why_size) noexcept;

// A palette image from w * h RGBA pixels in row order (4 bytes each): alpha 0
// is the transparent colour, any other alpha is opaque. nullptr when w or h
// is below 1, the picture is over the pixel limit, or memory runs out.
pelloImage *pelloImageCreateFromRGBA(int w, int h, const unsigned char *rgba, const pelloPhotoOptions *options) noexcept;
// Writes the image's sx * sy pixels as RGBA (row order, 4 bytes each) to
// `out`: each index's palette colour and its alpha (pelloImageGetAlpha: 0 for
// the transparent index, 255 unless set).
void pelloImageRGBA(const pelloImage *im, unsigned char *out) noexcept;

// A new w x h image resampled from `im`: nearest takes pixels by the scaled
// copy's rule (pelloImageCopyResized) and keeps the palette (a pixel that
// copy does not paint takes the source pixel nearest its centre, so that a
// transparent source pixel stays transparent); the other filters
// resample the palette's colours in linear light (the transparent index as
// alpha 0, premultiplied) and quantise again. Options' colors, dither and
// palette apply (fit and orient do not). nullptr when w or h is below 1, over
// the pixel limit, or memory runs out.
pelloImage *pelloImageResampled(const pelloImage *im, int w, int h, pelloFilter filter,
                                const pelloPhotoOptions *options) noexcept;

// The size the fit box gives a w x h picture: the largest within
// fitWidth x fitHeight with the aspect kept (each side rounded, at least 1),
// never larger than w x h.
void pelloFitSize(int w, int h, int fitWidth, int fitHeight, int *outW, int *outH) noexcept;

#endif
