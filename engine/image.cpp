// The image record: creation, destruction, the palette and pixel reads.
#include "image_p.h"
#include "line_batch_p.h"
#include "pello.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

int pelloDebug = 0;

// A pass along the rows of column-major storage steps from page to page at
// every pixel once a column is a page or longer, and the address translations
// then cost more than the pixels. Large blocks ask the system for huge pages
// (2 MiB) over the whole pages inside them, which it may grant or not; the
// contents are the same either way.
static void prefer_huge_pages(unsigned char *block, std::size_t size)
{
#if defined(MADV_HUGEPAGE)
    constexpr std::size_t huge = std::size_t{1} << 21;
    if (size < 2 * huge)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = (start + size) & ~(huge - 1);
    if (last > first)
        madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}

static pelloImage *create(int sx, int sy, bool zeroed) noexcept
{
    pelloImage *im = new (std::nothrow) pelloImage{};
    if (!im)
        return nullptr;
    im->sx = sx;
    im->sy = sy;
    im->colorsTotal = 0;
    im->transparent = -1;
    im->interlace = 0;
    for (int &a : im->alpha)
        a = 255;
    // Value-initialisation above zeroed the palette, the open flags, both
    // colour maps and every pointer and count.
    if (sx <= 0)
        return im;  // no columns: every bounds test fails

    // The pixel block below is handed out lazily by the system, but the
    // column table is written at once; a width whose table alone would take
    // a quarter of the machine's memory is refused rather than allowed to
    // exhaust it.
    // (The machine's memory is asked for once: each asking is a system call.)
    static const double memory = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long page_size = sysconf(_SC_PAGE_SIZE);
        return pages > 0 && page_size > 0 ? static_cast<double>(pages) * static_cast<double>(page_size) : 0.0;
    }();
    if (memory > 0 && static_cast<double>(sx) * sizeof(unsigned char *) > memory / 4) {
        delete im;
        return nullptr;
    }
    im->pixels = new (std::nothrow) unsigned char *[static_cast<std::size_t>(sx)];
    if (!im->pixels) {
        delete im;
        return nullptr;
    }
    if (sy <= 0) {
        for (int x = 0; x < sx; x++)
            im->pixels[x] = nullptr;
        return im;
    }
    // All columns live in one zeroed block, column after column. calloc lets
    // the system hand out zero pages lazily, so a large picture costs nothing
    // until it is drawn on. (A block for overwriting is not zeroed.)
    std::size_t total;
    if (__builtin_mul_overflow(static_cast<std::size_t>(sx), static_cast<std::size_t>(sy), &total) ||
        total > static_cast<std::size_t>(PTRDIFF_MAX)) {
        delete[] im->pixels;
        delete im;
        return nullptr;
    }
    auto *block = static_cast<unsigned char *>(zeroed ? std::calloc(total, 1) : std::malloc(total ? total : 1));
    if (!block) {
        delete[] im->pixels;
        delete im;
        return nullptr;
    }
    prefer_huge_pages(block, total);
    for (int x = 0; x < sx; x++)
        im->pixels[x] = block + static_cast<std::size_t>(x) * static_cast<std::size_t>(sy);
    return im;
}

// Every failure above is a failure to allocate: readers report it as such.
static pelloImage *create_noting(int sx, int sy, bool zeroed) noexcept
{
    pelloImage *im = create(sx, sy, zeroed);
    if (!im)
        pelloNoteError(pelloErrorMemory);
    return im;
}

pelloImage *pelloImageCreate(int sx, int sy) noexcept
{
    return create_noting(sx, sy, true);
}

pelloImage *pello_image_create_for_overwrite(int sx, int sy) noexcept
{
    return create_noting(sx, sy, false);
}

void pelloImageDestroy(pelloImage *im) noexcept
{
    if (!im)
        return;
    if (im->pixels) {
        if (im->sx > 0)
            std::free(im->pixels[0]);  // the block that holds every column
        delete[] im->pixels;
    }
    delete[] im->polyInts;
    delete[] im->style;
    pello_line_batch_free(im);
    delete im;
}

int pelloImageColorAllocate(pelloImage *im, int r, int g, int b) noexcept
{
    int ct = -1;
    for (int i = 0; i < im->colorsTotal; i++) {
        if (im->open[i]) {
            ct = i;
            break;
        }
    }
    if (ct == -1) {
        if (im->colorsTotal == pelloMaxColors)
            return -1;
        ct = im->colorsTotal++;
    }
    im->red[ct] = r;
    im->green[ct] = g;
    im->blue[ct] = b;
    im->open[ct] = 0;
    im->alpha[ct] = 255;
    return ct;
}

int pelloImageColorExact(pelloImage *im, int r, int g, int b) noexcept
{
    for (int i = 0; i < im->colorsTotal; i++) {
        if (im->open[i])
            continue;
        if (im->red[i] == r && im->green[i] == g && im->blue[i] == b)
            return i;
    }
    return -1;
}

// Squared distance in 32-bit two's-complement arithmetic. Components outside
// 0-255 can overflow it; the arithmetic wraps as 32-bit hardware does instead
// of being undefined.
static int distance(int r1, int g1, int b1, int r2, int g2, int b2)
{
    auto dr = static_cast<std::uint32_t>(r1) - static_cast<std::uint32_t>(r2);
    auto dg = static_cast<std::uint32_t>(g1) - static_cast<std::uint32_t>(g2);
    auto db = static_cast<std::uint32_t>(b1) - static_cast<std::uint32_t>(b2);
    return static_cast<int>(dr * dr + dg * dg + db * db);
}

int pelloImageColorClosest(pelloImage *im, int r, int g, int b) noexcept
{
    int ct = -1;
    int best = 0;
    for (int i = 0; i < im->colorsTotal; i++) {
        if (im->open[i])
            continue;
        int dist = distance(im->red[i], im->green[i], im->blue[i], r, g, b);
        if (ct == -1 || dist < best) {
            best = dist;
            ct = i;
        }
    }
    return ct;
}

void pelloImageColorDeallocate(pelloImage *im, int color) noexcept
{
    if (color < 0 || color >= pelloMaxColors)
        return;
    im->open[color] = 1;
}

void pelloImageColorTransparent(pelloImage *im, int color) noexcept
{
    im->transparent = color;
}

void pelloImageInterlace(pelloImage *im, int interlace) noexcept
{
    im->interlace = interlace;
}

int pelloImageBoundsSafe(const pelloImage *im, int x, int y) noexcept
{
    return (y >= 0 && y < im->sy && x >= 0 && x < im->sx) ? 1 : 0;
}

int pelloImageGetPixel(const pelloImage *im, int x, int y) noexcept
{
    pello_settle(im);
    if (!pelloImageBoundsSafe(im, x, y))
        return 0;
    return im->pixels[x][y];
}
