// Gathered lines: the one-pixel lines in palette indices that
// pelloImageLineLater notes instead of drawing, and pelloImageFlush, which
// draws them all at once through pello_plain_segments (engine/draw.cpp).
//
// A line gathered this way paints, at the flush, exactly what pelloImageLine
// would have painted when it was given: a one-pixel line in a palette index
// reads nothing and keeps no state, so its pixels depend only on its end
// points, its index, the image's size and the clip rectangle. The size never
// changes and the rectangle is noted with the first line of a batch; a line
// that comes under another rectangle flushes the batch before it, and the
// flush draws under the noted rectangle. A line of any other kind (a special
// colour, a line width above 1) flushes the batch and is drawn at once, so
// the order of all lines is kept. Everything else that could tell the
// difference (reading the pixels, painting them by other means, copying from
// or to the image, writing it out) draws the pending lines first: every such
// function of pello.h begins with pello_settle (line_batch_p.h), so a caller
// of the engine, or Perl code called back in the middle of a method, never
// sees the image without them and a line lands in call order wherever it is
// drawn from. An image lent to another as a brush or a tile is read through
// that other image, which cannot settle it: it is flushed when lent and
// gathers nothing afterwards.
//
// The same batch holds the paths pelloImageFillPathLater and
// pelloImageStrokePathLater gather (engine/path_batch.cpp), never at the same
// time as lines: a line that comes while paths wait paints them first, and a
// path that comes while lines wait draws them first, so the flush keeps call
// order by drawing whichever kind waits.
#include "line_batch_p.h"
#include "pello.h"

#include <new>
#include <vector>

namespace {

// Enough lines that a flush keeps its threads busy, few enough to bound the
// memory (20 bytes a line).
constexpr std::size_t kMaxPending = std::size_t{1} << 17;

// The mark of an image that never gathers (a brush or a tile): it holds no
// line and is never freed.
pelloLineBatch lent_mark;

bool gathered_kind(const pelloImage *im, int color)
{
    return im->lineWidth <= 1 && color != pelloStyled && color != pelloStyledBrushed && color != pelloBrushed &&
           color != pelloTiled;
}

bool same_clip(const pelloLineBatch &b, const pelloImage *im)
{
    if (b.clip != im->clip)
        return false;
    return !im->clip ||
           (b.x1 == im->clipX1 && b.y1 == im->clipY1 && b.x2 == im->clipX2 && b.y2 == im->clipY2);
}

void note_clip(pelloLineBatch &b, const pelloImage *im)
{
    b.clip = im->clip;
    b.x1 = im->clipX1;
    b.y1 = im->clipY1;
    b.x2 = im->clipX2;
    b.y2 = im->clipY2;
}

// Puts the noted clip rectangle in place for the life of the object.
class noted_clip {
public:
    noted_clip(pelloImage *im, const pelloLineBatch &b) noexcept
        : im_(im), clip_(im->clip), x1_(im->clipX1), y1_(im->clipY1), x2_(im->clipX2), y2_(im->clipY2)
    {
        im->clip = b.clip;
        im->clipX1 = b.x1;
        im->clipY1 = b.y1;
        im->clipX2 = b.x2;
        im->clipY2 = b.y2;
    }
    ~noted_clip()
    {
        im_->clip = clip_;
        im_->clipX1 = x1_;
        im_->clipY1 = y1_;
        im_->clipX2 = x2_;
        im_->clipY2 = y2_;
    }
    noted_clip(const noted_clip &) = delete;
    noted_clip &operator=(const noted_clip &) = delete;

private:
    pelloImage *im_;
    int clip_, x1_, y1_, x2_, y2_;
};

}  // namespace

void pelloImageFlush(pelloImage *im) noexcept
{
    if (!im)
        return;
    pelloLineBatch *b = im->pendingLines;
    if (!b || b == &lent_mark)
        return;
    if (b->pending_paths)
        pello_path_batch_draw(im, *b);
    if (b->values.empty())
        return;
    {
        const noted_clip clip(im, *b);
        pello_plain_segments(im, b->xy.data(), b->values.data(), 0, static_cast<int>(b->values.size()));
    }
    b->xy.clear();
    b->values.clear();
}

pelloLineBatch *pello_line_batch_of(pelloImage *im) noexcept
{
    if (im->pendingLines == &lent_mark)
        return nullptr;
    if (!im->pendingLines)
        im->pendingLines = new (std::nothrow) pelloLineBatch{};
    return im->pendingLines;
}

void pelloImageLineLater(pelloImage *im, int x1, int y1, int x2, int y2, int color) noexcept
{
    pelloLineBatch *b = im->pendingLines;
    if (b == &lent_mark || !gathered_kind(im, color)) {
        pelloImageFlush(im);
        pelloImageLine(im, x1, y1, x2, y2, color);
        return;
    }
    if (!b) {
        b = pello_line_batch_of(im);
        if (!b)
            return pelloImageLine(im, x1, y1, x2, y2, color);
    } else if (b->pending_paths) {
        pello_path_batch_draw(im, *b);  // they came first
    }
    if (b->values.empty()) {
        note_clip(*b, im);
    } else if (!same_clip(*b, im)) {
        pelloImageFlush(im);
        note_clip(*b, im);
    }
    const int line[4] = {x1, y1, x2, y2};
    try {
        b->xy.insert(b->xy.end(), line, line + 4);
        b->values.push_back(static_cast<unsigned char>(color & 0xFF));
    } catch (const std::bad_alloc &) {
        // No room to note it: what is noted is drawn, then this line.
        b->xy.resize(4 * b->values.size());
        pelloImageFlush(im);
        return pelloImageLine(im, x1, y1, x2, y2, color);
    }
    if (b->values.size() >= kMaxPending)
        pelloImageFlush(im);
}

int pelloImagePendingLines(const pelloImage *im) noexcept
{
    const pelloLineBatch *b = im ? im->pendingLines : nullptr;
    return b ? static_cast<int>(b->values.size()) : 0;
}

void pello_line_batch_free(pelloImage *im) noexcept
{
    if (im->pendingLines != &lent_mark)
        delete im->pendingLines;
    im->pendingLines = nullptr;
}

void pello_line_batch_lend(pelloImage *im) noexcept
{
    pelloImageFlush(im);
    pello_line_batch_free(im);
    im->pendingLines = &lent_mark;
}
