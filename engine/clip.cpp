// The clip rectangle: setting and reading it, and the fills confined to it.
//
// Every pixel an operation writes either goes through pelloImageSetPixel,
// which drops the points outside the clip rectangle as it drops those outside
// the image, or is written by a fast path whose bounds come from
// pello_paint_box (clip_p.h): the image, or the clip rectangle when one is
// set. So with a clip rectangle every operation paints the pixels inside it
// that it would paint without one, and no others. With none set (clip == 0,
// as creation leaves it) nothing changes: the box is the image itself.
//
// Fills are the exception in kind: a fill that could not paint outside the
// rectangle would find the pixels there still unfilled and go on looking at
// them. A fill with a clip rectangle is therefore the fill of the rectangle
// alone, as if the image ended at its edges: the region stops at them. It is
// run as the ordinary fill with the one-pixel ring just outside the rectangle
// (the part of it inside the image) turned into pixels that stop it, and the
// ring is put back afterwards: a run never crosses into the ring, a scan of
// a row of the ring starts nothing, and nothing beyond the ring is read. The
// fill paints through the clip as every operation does, so the ring itself,
// outside the rectangle, is never painted. While it runs, clip is 2, which
// the fills take as "confined already".
#include "clip_p.h"
#include "pello.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>

void pelloImageSetClip(pelloImage *im, int x1, int y1, int x2, int y2) noexcept
{
    if (!im)
        return;
    const long long xa = std::min(x1, x2), xb = std::max(x1, x2);
    const long long ya = std::min(y1, y2), yb = std::max(y1, y2);
    const long long w = im->sx, h = im->sy;
    if (w > 0 && h > 0 && xa <= 0 && ya <= 0 && xb >= w - 1 && yb >= h - 1) {
        im->clip = 0;  // the whole image: the default again
        return;
    }
    im->clip = 1;
    im->clipX1 = static_cast<int>(std::max(xa, 0LL));
    im->clipY1 = static_cast<int>(std::max(ya, 0LL));
    im->clipX2 = static_cast<int>(std::min(xb, w - 1));
    im->clipY2 = static_cast<int>(std::min(yb, h - 1));
    // Far outside the image the clamped corners cross: an empty rectangle.
}

void pelloImageGetClip(const pelloImage *im, int *x1, int *y1, int *x2, int *y2) noexcept
{
    if (!im)
        return;
    const pello_box b = pello_paint_box(im);
    *x1 = static_cast<int>(b.x1);
    *y1 = static_cast<int>(b.y1);
    *x2 = static_cast<int>(b.x2);
    *y2 = static_cast<int>(b.y2);
}

namespace {

// The ring of pixels just outside the clip rectangle that lie inside the
// image, set to one value for the life of the object and then put back.
class stop_ring {
public:
    stop_ring(pelloImage *im, unsigned char value) : im_(im)
    {
        const int x1 = im->clipX1 - 1, x2 = im->clipX2 + 1;
        const int y1 = im->clipY1 - 1, y2 = im->clipY2 + 1;
        // Room for the whole ring first: once pixels change, nothing throws.
        kept_.reserve(2 * static_cast<std::size_t>(x2 - x1 + 1) + 2 * static_cast<std::size_t>(y2 - y1 + 1));
        for (int x = x1; x <= x2; x++) {
            keep(x, y1, value);
            keep(x, y2, value);
        }
        for (int y = y1 + 1; y < y2; y++) {
            keep(x1, y, value);
            keep(x2, y, value);
        }
        im_->clip = 2;
    }
    ~stop_ring()
    {
        // Backwards, so that a pixel kept twice (a ring one pixel high or
        // wide) ends with the value it had before.
        for (auto it = kept_.rbegin(); it != kept_.rend(); ++it)
            im_->pixels[it->x][it->y] = it->old;
        im_->clip = 1;
    }
    stop_ring(const stop_ring &) = delete;
    stop_ring &operator=(const stop_ring &) = delete;

private:
    struct pixel {
        int x, y;
        unsigned char old;
    };
    void keep(int x, int y, unsigned char value)
    {
        if (!pelloImageBoundsSafe(im_, x, y))
            return;
        kept_.push_back({x, y, im_->pixels[x][y]});
        im_->pixels[x][y] = value;
    }
    pelloImage *im_;
    std::vector<pixel> kept_;
};

bool seed_inside(const pelloImage *im, int x, int y)
{
    return pelloImageBoundsSafe(im, x, y) && pello_in_clip(im, x, y);
}

}  // namespace

void pello_clipped_fill(pelloImage *im, int x, int y, int color) noexcept
{
    if (!seed_inside(im, x, y))
        return;
    // Any index but the seed's stops the region.
    const auto stop = static_cast<unsigned char>(im->pixels[x][y] ^ 1);
    try {
        const stop_ring ring(im, stop);
        pelloImageFill(im, x, y, color);
    } catch (const std::bad_alloc &) {
        // No room to keep the ring: nothing is painted.
    }
}

void pello_clipped_fill_to_border(pelloImage *im, int x, int y, int border, int color) noexcept
{
    if (border < 0 || !seed_inside(im, x, y))
        return;
    // The ring takes the border's index. A border above 255 matches no pixel,
    // and neither does, inside the rectangle, an index that does not occur
    // there (nor is the fill colour's, at which scans also stop): the fill
    // is the same with that index as its border, and the ring can take it.
    int stop = border;
    if (border > 255) {
        std::array<bool, 256> seen{};
        seen[static_cast<unsigned>(color) & 0xFF] = true;
        for (int cx = im->clipX1; cx <= im->clipX2; cx++)
            for (int cy = im->clipY1; cy <= im->clipY2; cy++)
                seen[im->pixels[cx][cy]] = true;
        stop = static_cast<int>(std::find(seen.begin(), seen.end(), false) - seen.begin());
        // Every index occurs: the fill runs through all of the rectangle's
        // pixels; with no index free to stand for the ring, it is not run.
        if (stop == 256)
            return;
    }
    try {
        const stop_ring ring(im, static_cast<unsigned char>(stop));
        pelloImageFillToBorder(im, x, y, stop, color);
    } catch (const std::bad_alloc &) {
    }
}
