// The binding of the everyday operations: duplicates, crops, mirror images,
// rotations, blended copies and palette alpha. The handlers live in the
// package Pello::Operations; lib/Pello/Operations.pm gives Pello::Image its
// methods, reads the named options (rotated, copyBlended, flattened) and
// calls these with every argument in place.

#include "binding_p.h"
#include "bind_p.h"

using namespace pello_binding;

namespace {

// The new image as an object, or a death naming the method when the engine
// could make none (no memory).
#define RETURN_NEW_IMAGE(method, made)                                                  \
    do {                                                                                \
        pelloImage *made_ = (made);                                                     \
        if (!made_)                                                                     \
            Perl_croak(aTHX_ "Pello::Image::" method ": no memory for the new image"); \
        RETURN_OBJECT(kImageClass, made_);                                              \
    } while (0)

// By hand: dies naming the method when no image can be made.
XS_INTERNAL(XS_Pello__Operations__duplicate)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 1)
        usage(aTHX_ "Usage: $image->duplicate");
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    RETURN_NEW_IMAGE("duplicate", pelloImageDuplicate(im));
}

// By hand: checks the size, then dies naming the method when no image can be made.
XS_INTERNAL(XS_Pello__Operations__crop)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 5)
        usage(aTHX_ "Usage: $image->crop($x, $y, $width, $height)");
    int x = int_arg(aTHX_ ST(1)), y = int_arg(aTHX_ ST(2));
    int w = int_arg(aTHX_ ST(3)), h = int_arg(aTHX_ ST(4));
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    if (w < 1 || h < 1)
        Perl_croak(aTHX_ "Pello::Image::crop: the width and height must be 1 or more, not %d x %d", w, h);
    RETURN_NEW_IMAGE("crop", pelloImageCrop(im, x, y, w, h));
}

// By hand: reads a direction by name.
XS_INTERNAL(XS_Pello__Operations__flipped)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 2)
        usage(aTHX_ "Usage: $image->flipped('h' | 'v')");
    const char *way = SvPV_nolen(ST(1));
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    const bool h = std::strcmp(way, "h") == 0, v = std::strcmp(way, "v") == 0;
    if (!h && !v)
        Perl_croak(aTHX_ "Pello::Image::flipped: the direction must be 'h' or 'v', not '%s'", way);
    RETURN_NEW_IMAGE("flipped", pelloImageFlipped(im, h ? 1 : 0));
}

// _rotated(image, degrees, filter 0-3, background -1 or an index)
// By hand: a floating-point angle; its death says why no image was made.
XS_INTERNAL(XS_Pello__Operations__rotated)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 4)
        usage(aTHX_ "Usage: Pello::Image::_rotated(image, degrees, filter, background)");
    NV degrees = SvNV(ST(1));
    int filter = int_arg(aTHX_ ST(2)), background = int_arg(aTHX_ ST(3));
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    pelloImage *out = pelloImageRotated(im, degrees, filter, background);
    if (!out) {
        if (background < 0 && filter == pelloFilterNearest && im->colorsTotal == pelloMaxColors)
            Perl_croak(aTHX_ "Pello::Image::rotated: the palette is full and has no transparent index for "
                             "the corners; give a background index");
        Perl_croak(aTHX_ "Pello::Image::rotated: no memory for the new image");
    }
    RETURN_OBJECT(kImageClass, out);
}

// _copyBlended(dst, src, dstX, dstY, srcX, srcY, w, h, opacity)
// By hand: a floating-point opacity.
XS_INTERNAL(XS_Pello__Operations__copyBlended)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 9)
        usage(aTHX_ "Usage: Pello::Image::_copyBlended(dst, src, dstX, dstY, srcX, srcY, w, h, opacity)");
    int v[6];
    for (int i = 0; i < 6; i++)
        v[i] = int_arg(aTHX_ ST(2 + i));
    NV opacity = SvNV(ST(8));
    pelloImage *dst = image_arg(aTHX_ ST(0), "image");
    pelloImage *src = image_arg(aTHX_ ST(1), "source");
    pelloImageCopyBlended(dst, src, v[0], v[1], v[2], v[3], v[4], v[5], opacity);
    RETURN_SELF();
}

// _flattened(image, r, g, b): the image as a GIF holds it.
// By hand: falls back to a duplicate.
XS_INTERNAL(XS_Pello__Operations__flattened)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 4)
        usage(aTHX_ "Usage: Pello::Image::_flattened(image, r, g, b)");
    int r = int_arg(aTHX_ ST(1)), g = int_arg(aTHX_ ST(2)), b = int_arg(aTHX_ ST(3));
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    pelloImage *out = pelloImageFlattenAlpha(im, r, g, b);
    if (!out && !pelloImageHasPartialAlpha(im))
        out = pelloImageDuplicate(im);
    RETURN_NEW_IMAGE("flattened", out);
}

// alpha(image, index [, alpha])
// By hand: an optional, checked third argument.
XS_INTERNAL(XS_Pello__Operations__alpha)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 2 && items != 3)
        usage(aTHX_ "Usage: $image->alpha($index) or $image->alpha($index, $alpha)");
    int index = int_arg(aTHX_ ST(1));
    int a = items == 3 ? int_arg(aTHX_ ST(2)) : 0;
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    if (index < 0 || index >= pelloMaxColors)
        Perl_croak(aTHX_ "Pello::Image::alpha: the index must be from 0 to 255, not %d", index);
    if (items == 3) {
        if (a < 0 || a > 255)
            Perl_croak(aTHX_ "Pello::Image::alpha: the alpha must be from 0 to 255, not %d", a);
        pelloImageSetAlpha(im, index, a);
    }
    RETURN_INT(pelloImageGetAlpha(im, index));
}

// colorAllocateAlpha, colorExactAlpha, colorClosestAlpha (image, r, g, b, a)
template <int (*lookup)(pelloImage *, int, int, int, int) noexcept, Usage U>
void colour_alpha(pTHX_ CV *cv)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    const char *usage_text = U.text;
    if (items != 5)
        usage(aTHX_ usage_text);
    int c[4];
    for (int i = 0; i < 4; i++)
        c[i] = int_arg(aTHX_ ST(1 + i));
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    if (c[3] < 0 || c[3] > 255)
        Perl_croak(aTHX_ "%s: the alpha must be from 0 to 255, not %d", usage_text, c[3]);
    RETURN_INT(lookup(im, c[0], c[1], c[2], c[3]));
}

const Method kRows[] = {
    {"Pello::Operations::_duplicate", XS_Pello__Operations__duplicate},
    {"Pello::Operations::_crop", XS_Pello__Operations__crop},
    {"Pello::Operations::_flipped", XS_Pello__Operations__flipped},
    {"Pello::Operations::_rotated", XS_Pello__Operations__rotated},
    {"Pello::Operations::_copyBlended", XS_Pello__Operations__copyBlended},
    {"Pello::Operations::_flattened", XS_Pello__Operations__flattened},
    {"Pello::Operations::_alpha", XS_Pello__Operations__alpha},
    {"Pello::Operations::_colorAllocateAlpha", colour_alpha<pelloImageColorAllocateAlpha, "Usage: $image->colorAllocateAlpha($r, $g, $b, $alpha)">},
    {"Pello::Operations::_colorExactAlpha", colour_alpha<pelloImageColorExactAlpha, "Usage: $image->colorExactAlpha($r, $g, $b, $alpha)">},
    {"Pello::Operations::_colorClosestAlpha", colour_alpha<pelloImageColorClosestAlpha, "Usage: $image->colorClosestAlpha($r, $g, $b, $alpha)">},
};

}  // namespace

const MethodTable pello_binding::kOperationsMethods = table_of(kRows);
