// The Perl binding of Pello: the bootstrap, the method handlers and the bridge
// from Perl file handles to C streams.
//
// Every handler follows the same shape: check the argument count, convert the
// plain arguments (integers and strings first, then defaulted ones, then object
// handles), call one engine or codec function, build the result. All checks and
// conversions come before the engine call, so a death leaves every image as it
// was. Nothing here holds a C++ object with a destructor across anything that
// can die (croak unwinds with longjmp), and the engine never throws.

// The codecs work on the C library's streams; keep Perl's stdio remapping away.
#define PERLIO_NOT_STDIO 0
#define PERL_NO_GET_CONTEXT
// The interpreter's headers predate C++20's deprecation of volatile parameters.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvolatile"
#include "EXTERN.h"
#include "perl.h"
#include "XSUB.h"
#pragma GCC diagnostic pop

#include "pello.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

const char kImageClass[] = "Pello::Image";
const char kFontClass[] = "Pello::Font";

// Dies with a fixed usage message; Perl appends the caller's location.
[[noreturn]] void usage(pTHX_ const char *message)
{
    Perl_croak(aTHX_ "%s", message);
}

// The image behind an object handle. Only objects blessed into exactly
// Pello::Image are accepted; a handle whose record was destroyed holds 0.
pelloImage *image_arg(pTHX_ SV *sv, const char *name)
{
    if (!sv_isa(sv, kImageClass))
        Perl_croak(aTHX_ "%s is not of type Pello::Image", name);
    IV address = SvIV(SvRV(sv));
    if (!address)
        Perl_croak(aTHX_ "%s is a destroyed Pello::Image object", name);
    return INT2PTR(pelloImage *, address);
}

pelloFontPtr font_arg(pTHX_ SV *sv)
{
    if (!sv_isa(sv, kFontClass))
        Perl_croak(aTHX_ "font is not of type Pello::Font");
    IV address = SvIV(SvRV(sv));
    if (!address)
        Perl_croak(aTHX_ "font is not of type Pello::Font");
    return INT2PTR(pelloFontPtr, address);
}

// Integers beyond 32 bits are clamped to the nearest 32-bit value rather than
// wrapped: a coordinate of 2**32 stays far outside the image instead of
// landing on column 0.
int clamp_int(IV v)
{
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

int int_arg(pTHX_ SV *sv)
{
    return clamp_int(SvIV(sv));
}

// Keeps the Perl objects of an image's brush and tile alive while they are
// set: references to them hang off the image object's scalar as magic, and go
// with it (or with DESTROY). An image that is its own brush keeps no reference
// to itself, which would never be released.
MGVTBL keep_alive_vtbl = {};

void keep_alive(pTHX_ SV *image_obj, int slot, SV *other_obj)
{
    SV *inner = SvRV(image_obj);
    MAGIC *mg = mg_findext(inner, PERL_MAGIC_ext, &keep_alive_vtbl);
    AV *kept;
    if (mg) {
        kept = reinterpret_cast<AV *>(mg->mg_obj);
    } else {
        kept = newAV();
        sv_magicext(inner, reinterpret_cast<SV *>(kept), PERL_MAGIC_ext, &keep_alive_vtbl, nullptr, 0);
        SvREFCNT_dec(reinterpret_cast<SV *>(kept));  // the magic holds it now
    }
    SV *other = SvRV(other_obj);
    av_store(kept, slot, other == inner ? newSV(0) : newRV_inc(other));
}

void release_kept(pTHX_ SV *inner)
{
    sv_unmagicext(inner, PERL_MAGIC_ext, &keep_alive_vtbl);
}

enum { kKeptBrush = 0, kKeptTile = 1 };

}  // namespace

// Result helpers: each sets ST(0) and returns one value.
#define RETURN_INT(value)                          \
    do {                                           \
        IV result_ = (value);                      \
        EXTEND(SP, 1);                             \
        ST(0) = sv_newmortal();                    \
        sv_setiv(ST(0), result_);                  \
        XSRETURN(1);                               \
    } while (0)

#define RETURN_NUMBER(value)                       \
    do {                                           \
        NV result_ = (value);                      \
        EXTEND(SP, 1);                             \
        ST(0) = sv_newmortal();                    \
        sv_setnv(ST(0), result_);                  \
        XSRETURN(1);                               \
    } while (0)

#define RETURN_OBJECT(klass, address)              \
    do {                                           \
        void *result_ = (address);                 \
        EXTEND(SP, 1);                             \
        ST(0) = sv_newmortal();                    \
        sv_setref_pv(ST(0), klass, result_);       \
        XSRETURN(1);                               \
    } while (0)

#define RETURN_SELF() XSRETURN(1)

// ---- image lifecycle and palette ---------------------------------------

XS_INTERNAL(XS_Pello__Image_new)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items > 3)
        usage(aTHX_ "Usage: Pello::Image::new(packname=\"Pello::Image\", x=64, y=64)");
    if (items >= 1)
        (void)SvPV_nolen(ST(0));  // the package name is read and ignored
    int x = items >= 2 ? int_arg(aTHX_ ST(1)) : 64;
    int y = items >= 3 ? int_arg(aTHX_ ST(2)) : 64;
    RETURN_OBJECT(kImageClass, pelloImageCreate(x, y));
}

XS_INTERNAL(XS_Pello__Image_DESTROY)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 1)
        usage(aTHX_ "Usage: Pello::Image::DESTROY(image)");
    if (!SvROK(ST(0)))
        Perl_croak(aTHX_ "image is not a reference");
    SV *inner = SvRV(ST(0));
    IV address = SvIV(inner);
    if (address) {
        pelloImageDestroy(INT2PTR(pelloImage *, address));
        // A later call through this object, or the second DESTROY that Perl
        // makes when an explicitly destroyed object goes away, sees 0.
        sv_setiv(inner, 0);
        release_kept(aTHX_ inner);
    }
    RETURN_SELF();
}

XS_INTERNAL(XS_Pello__Image_transparent)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items < 1)
        usage(aTHX_ "Usage: Pello::Image::transparent(image, ...)");
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    if (items >= 2)
        pelloImageColorTransparent(im, int_arg(aTHX_ ST(1)));
    RETURN_INT(im->transparent);
}

XS_INTERNAL(XS_Pello__Image_getBounds)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 1)
        usage(aTHX_ "Usage: Pello::Image::getBounds(image)");
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    SP = MARK;
    EXTEND(SP, 2);
    PUSHs(sv_2mortal(newSViv(im->sx)));
    PUSHs(sv_2mortal(newSViv(im->sy)));
    PUTBACK;
}

XS_INTERNAL(XS_Pello__Image_rgb)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 2)
        usage(aTHX_ "Usage: Pello::Image::rgb(image,color)");
    int color = int_arg(aTHX_ ST(1));
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    SP = MARK;
    // An index outside the palette has no components: the empty list.
    if (color >= 0 && color < pelloMaxColors) {
        EXTEND(SP, 3);
        PUSHs(sv_2mortal(newSViv(im->red[color])));
        PUSHs(sv_2mortal(newSViv(im->green[color])));
        PUSHs(sv_2mortal(newSViv(im->blue[color])));
    }
    PUTBACK;
}

// colorAllocate, colorClosest and colorExact differ only in the engine call.
#define COLOR_METHOD(name, engine)                                                \
    XS_INTERNAL(XS_Pello__Image_##name)                                              \
    {                                                                             \
        dXSARGS;                                                                  \
        PERL_UNUSED_VAR(cv);                                                      \
        if (items != 4)                                                           \
            usage(aTHX_ "Usage: Pello::Image::" #name "(image,r,g,b)");           \
        int r = int_arg(aTHX_ ST(1));                                             \
        int g = int_arg(aTHX_ ST(2));                                             \
        int b = int_arg(aTHX_ ST(3));                                             \
        pelloImage *im = image_arg(aTHX_ ST(0), "image");                         \
        RETURN_INT(engine(im, r, g, b));                                          \
    }

COLOR_METHOD(colorAllocate, pelloImageColorAllocate)
COLOR_METHOD(colorClosest, pelloImageColorClosest)
COLOR_METHOD(colorExact, pelloImageColorExact)

XS_INTERNAL(XS_Pello__Image_colorsTotal)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 1)
        usage(aTHX_ "Usage: Pello::Image::colorsTotal(image)");
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    RETURN_INT(im->colorsTotal);
}

XS_INTERNAL(XS_Pello__Image_interlaced)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items < 1)
        usage(aTHX_ "Usage: Pello::Image::interlaced(image, ...)");
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    if (items >= 2)
        pelloImageInterlace(im, SvOK(ST(1)) ? 1 : 0);  // definedness, not truth
    RETURN_INT(im->interlace);
}

XS_INTERNAL(XS_Pello__Image_colorDeallocate)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 2)
        usage(aTHX_ "Usage: Pello::Image::colorDeallocate(image,color)");
    int color = int_arg(aTHX_ ST(1));
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    pelloImageColorDeallocate(im, color);
    RETURN_SELF();
}

// ---- stream bridge and image files ----------------------------------------

namespace {

// Image files are read and written in large blocks, not the C library's
// default of a few kilobytes per system call.
constexpr std::size_t kStreamBuffer = 1 << 16;

// Asks the Perl side (Pello::fileno) for the descriptor behind a file handle
// given in its string form, and opens a read stream on a duplicate of it. The
// duplicate is the stream's own: closing the stream after reading releases it
// and leaves the script's handle open and usable. Null when there is no such
// descriptor or no stream can be had.
FILE *stream_for_handle(pTHX_ const char *handle_name, const char *mode)
{
    dSP;
    ENTER;
    SAVETMPS;
    PUSHMARK(SP);
    EXTEND(SP, 1);
    PUSHs(sv_2mortal(newSVpv(handle_name, 0)));
    PUTBACK;
    int count = call_pv("Pello::fileno", G_SCALAR);
    SPAGAIN;
    if (count != 1)
        Perl_croak(aTHX_ "Didn't get a single result from fileno() call.\n");
    IV descriptor = POPi;
    PUTBACK;
    FREETMPS;
    LEAVE;

    if (descriptor < 0 || descriptor > INT_MAX)
        return nullptr;
    int own = dup(static_cast<int>(descriptor));
    if (own < 0)
        return nullptr;
    FILE *stream = fdopen(own, mode);
    if (!stream)
        close(own);
    else
        setvbuf(stream, nullptr, _IOFBF, kStreamBuffer);
    return stream;
}

using Reader = pelloImage *(*)(FILE *) noexcept;
using Writer = void (*)(const pelloImage *, FILE *) noexcept;

}  // namespace

// newFromGif, newFromXbm and newFromPello differ only in the codec.
#define READING_CONSTRUCTOR(name, reader)                                               \
    XS_INTERNAL(XS_Pello__Image_##name)                                                 \
    {                                                                                   \
        dXSARGS;                                                                        \
        PERL_UNUSED_VAR(cv);                                                            \
        if (items != 2)                                                                 \
            usage(aTHX_ "Usage: Pello::Image::" #name                                   \
                        "(packname=\"Pello::Image\", filehandle)");                     \
        const char *handle_name = SvPV_nolen(ST(1));                                    \
        (void)SvPV_nolen(ST(0));                                                        \
        FILE *stream = stream_for_handle(aTHX_ handle_name, "r");                       \
        pelloImage *im = nullptr;                                                       \
        if (stream) {                                                                   \
            Reader read = reader;                                                       \
            im = read(stream);                                                          \
            fclose(stream);                                                             \
        }                                                                               \
        RETURN_OBJECT(kImageClass, im);                                                 \
    }

READING_CONSTRUCTOR(newFromGif, pelloImageCreateFromGif)
READING_CONSTRUCTOR(newFromXbm, pelloImageCreateFromXbm)
READING_CONSTRUCTOR(newFromPello, pelloImageCreateFromPello)

// __Gif and __Pello take over the descriptor they are given and close it.
#define WRITING_METHOD(name, writer)                                                    \
    XS_INTERNAL(XS_Pello__Image_##name)                                                 \
    {                                                                                   \
        dXSARGS;                                                                        \
        PERL_UNUSED_VAR(cv);                                                            \
        if (items != 2)                                                                 \
            usage(aTHX_ "Usage: Pello::Image::" #name "(image,filedescriptor)");        \
        IV descriptor = SvIV(ST(1));                                                    \
        pelloImage *im = image_arg(aTHX_ ST(0), "image");                               \
        FILE *stream = descriptor >= 0 && descriptor <= INT_MAX                         \
                           ? fdopen(static_cast<int>(descriptor), "wb")                 \
                           : nullptr;                                                   \
        if (!stream)                                                                    \
            XSRETURN_EMPTY;                                                             \
        setvbuf(stream, nullptr, _IOFBF, kStreamBuffer);                                \
        Writer write = writer;                                                          \
        write(im, stream);                                                              \
        bool failed = fflush(stream) != 0 || ferror(stream);                            \
        fclose(stream);                                                                 \
        if (failed)                                                                     \
            XSRETURN_EMPTY;                                                             \
        RETURN_SELF();                                                                  \
    }

WRITING_METHOD(__Gif, pelloImageGif)
WRITING_METHOD(__Pello, pelloImagePello)

READING_CONSTRUCTOR(newFromPng, pelloImageCreateFromPng)

// __newFromPngData(packname, bytes): the PNG reader on the bytes of a string,
// with no stream between (for in-memory handles; see lib/Pello/Files.pm).
XS_INTERNAL(XS_Pello__Image___newFromPngData)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 2)
        usage(aTHX_ "Usage: Pello::Image::__newFromPngData(packname=\"Pello::Image\", bytes)");
    (void)SvPV_nolen(ST(0));
    STRLEN size = 0;
    const char *bytes = SvPVbyte(ST(1), size);
    pelloImage *im = size <= static_cast<STRLEN>(INT_MAX)
                         ? pelloImageCreateFromPngPtr(static_cast<int>(size), bytes)
                         : nullptr;
    RETURN_OBJECT(kImageClass, im);
}

// __PngData(image, level): the bytes of the PNG file as a string, written
// through a memory stream; nothing when the image cannot be written as PNG.
XS_INTERNAL(XS_Pello__Image___PngData)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 2)
        usage(aTHX_ "Usage: Pello::Image::__PngData(image,level)");
    IV level = SvIV(ST(1));
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    const int zlib_level = level >= -1 && level <= 9 ? static_cast<int>(level) : 10;  // 10: refused
    char *buf = nullptr;
    std::size_t size = 0;
    FILE *stream = open_memstream(&buf, &size);
    if (!stream)
        XSRETURN_EMPTY;
    const bool written = pelloImagePng(im, stream, zlib_level) != 0;
    const bool failed = fclose(stream) != 0 || !written;
    SV *bytes = failed ? nullptr : newSVpvn(buf, size);
    std::free(buf);
    if (!bytes)
        XSRETURN_EMPTY;
    ST(0) = sv_2mortal(bytes);
    XSRETURN(1);
}

// __Png(image, descriptor, level) takes over the descriptor and closes it;
// level -1 is the default. Nothing is returned when the image cannot be
// written as PNG (no pixels) or the stream failed.
XS_INTERNAL(XS_Pello__Image___Png)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 3)
        usage(aTHX_ "Usage: Pello::Image::__Png(image,filedescriptor,level)");
    IV descriptor = SvIV(ST(1));
    IV level = SvIV(ST(2));
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    FILE *stream = descriptor >= 0 && descriptor <= INT_MAX
                       ? fdopen(static_cast<int>(descriptor), "wb")
                       : nullptr;
    if (!stream)
        XSRETURN_EMPTY;
    setvbuf(stream, nullptr, _IOFBF, kStreamBuffer);
    const int zlib_level = level >= -1 && level <= 9 ? static_cast<int>(level) : 10;  // 10: refused
    bool failed = !pelloImagePng(im, stream, zlib_level);
    failed = fflush(stream) != 0 || ferror(stream) || failed;
    fclose(stream);
    if (failed)
        XSRETURN_EMPTY;
    RETURN_SELF();
}

// ---- drawing and copies -----------------------------------------------------

XS_INTERNAL(XS_Pello__Image_boundsSafe)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 3)
        usage(aTHX_ "Usage: Pello::Image::boundsSafe(image,x,y)");
    int x = int_arg(aTHX_ ST(1));
    int y = int_arg(aTHX_ ST(2));
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    RETURN_INT(pelloImageBoundsSafe(im, x, y));
}

XS_INTERNAL(XS_Pello__Image_getPixel)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 3)
        usage(aTHX_ "Usage: Pello::Image::getPixel(image,x,y)");
    int x = int_arg(aTHX_ ST(1));
    int y = int_arg(aTHX_ ST(2));
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    RETURN_INT(pelloImageGetPixel(im, x, y));
}

XS_INTERNAL(XS_Pello__Image_setPixel)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 4)
        usage(aTHX_ "Usage: Pello::Image::setPixel(image,x,y,color)");
    int x = int_arg(aTHX_ ST(1));
    int y = int_arg(aTHX_ ST(2));
    int color = int_arg(aTHX_ ST(3));
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    pelloImageSetPixel(im, x, y, color);
    RETURN_SELF();
}

// line, dashedLine, rectangle and filledRectangle take the same arguments.
#define SHAPE_METHOD(name, engine)                                                      \
    XS_INTERNAL(XS_Pello__Image_##name)                                                 \
    {                                                                                   \
        dXSARGS;                                                                        \
        PERL_UNUSED_VAR(cv);                                                            \
        if (items != 6)                                                                 \
            usage(aTHX_ "Usage: Pello::Image::" #name "(image,x1,y1,x2,y2,color)");     \
        int x1 = int_arg(aTHX_ ST(1));                                                  \
        int y1 = int_arg(aTHX_ ST(2));                                                  \
        int x2 = int_arg(aTHX_ ST(3));                                                  \
        int y2 = int_arg(aTHX_ ST(4));                                                  \
        int color = int_arg(aTHX_ ST(5));                                               \
        pelloImage *im = image_arg(aTHX_ ST(0), "image");                               \
        engine(im, x1, y1, x2, y2, color);                                              \
        RETURN_SELF();                                                                  \
    }

SHAPE_METHOD(line, pelloImageLine)
SHAPE_METHOD(dashedLine, pelloImageDashedLine)
SHAPE_METHOD(rectangle, pelloImageRectangle)
SHAPE_METHOD(filledRectangle, pelloImageFilledRectangle)

XS_INTERNAL(XS_Pello__Image_arc)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 8)
        usage(aTHX_ "Usage: Pello::Image::arc(image,cx,cy,w,h,s,e,color)");
    int cx = int_arg(aTHX_ ST(1));
    int cy = int_arg(aTHX_ ST(2));
    int w = int_arg(aTHX_ ST(3));
    int h = int_arg(aTHX_ ST(4));
    int s = int_arg(aTHX_ ST(5));
    int e = int_arg(aTHX_ ST(6));
    int color = int_arg(aTHX_ ST(7));
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    pelloImageArc(im, cx, cy, w, h, s, e, color);
    RETURN_SELF();
}

XS_INTERNAL(XS_Pello__Image_fillToBorder)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 5)
        usage(aTHX_ "Usage: Pello::Image::fillToBorder(image,x,y,border,color)");
    int x = int_arg(aTHX_ ST(1));
    int y = int_arg(aTHX_ ST(2));
    int border = int_arg(aTHX_ ST(3));
    int color = int_arg(aTHX_ ST(4));
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    pelloImageFillToBorder(im, x, y, border, color);
    RETURN_SELF();
}

XS_INTERNAL(XS_Pello__Image_fill)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 4)
        usage(aTHX_ "Usage: Pello::Image::fill(image,x,y,color)");
    int x = int_arg(aTHX_ ST(1));
    int y = int_arg(aTHX_ ST(2));
    int color = int_arg(aTHX_ ST(3));
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    pelloImageFill(im, x, y, color);
    RETURN_SELF();
}

XS_INTERNAL(XS_Pello__Image_copy)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 8)
        usage(aTHX_ "Usage: Pello::Image::copy(destination,source,dstX,dstY,srcX,srcY,w,h)");
    int dst_x = int_arg(aTHX_ ST(2));
    int dst_y = int_arg(aTHX_ ST(3));
    int src_x = int_arg(aTHX_ ST(4));
    int src_y = int_arg(aTHX_ ST(5));
    int w = int_arg(aTHX_ ST(6));
    int h = int_arg(aTHX_ ST(7));
    pelloImage *dst = image_arg(aTHX_ ST(0), "destination");
    pelloImage *src = image_arg(aTHX_ ST(1), "source");
    pelloImageCopy(dst, src, dst_x, dst_y, src_x, src_y, w, h);
    RETURN_SELF();
}

XS_INTERNAL(XS_Pello__Image_copyResized)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 10)
        usage(aTHX_ "Usage: Pello::Image::copyResized(destination,source,dstX,dstY,srcX,srcY,"
                    "destW,destH,srcW,srcH)");
    int dst_x = int_arg(aTHX_ ST(2));
    int dst_y = int_arg(aTHX_ ST(3));
    int src_x = int_arg(aTHX_ ST(4));
    int src_y = int_arg(aTHX_ ST(5));
    int dst_w = int_arg(aTHX_ ST(6));
    int dst_h = int_arg(aTHX_ ST(7));
    int src_w = int_arg(aTHX_ ST(8));
    int src_h = int_arg(aTHX_ ST(9));
    pelloImage *dst = image_arg(aTHX_ ST(0), "destination");
    pelloImage *src = image_arg(aTHX_ ST(1), "source");
    pelloImageCopyResized(dst, src, dst_x, dst_y, src_x, src_y, dst_w, dst_h, src_w, src_h);
    RETURN_SELF();
}

// ---- polygons, brushes, tiles and styles ---------------------------------------

namespace {

void free_block(pTHX_ void *block)
{
    std::free(block);
}

// Asks a polygon object for its vertex count (its length method).
IV polygon_length(pTHX_ SV *poly)
{
    dSP;
    ENTER;
    SAVETMPS;
    PUSHMARK(SP);
    EXTEND(SP, 1);
    PUSHs(poly);
    PUTBACK;
    int count = call_method("length", G_SCALAR);
    SPAGAIN;
    if (count != 1)
        Perl_croak(aTHX_ "Didn't get a single result from Pello::Poly::length() call.\n");
    IV n = POPi;
    PUTBACK;
    FREETMPS;
    LEAVE;
    return n;
}

// Asks a polygon object for vertex i (its getPt method, in list context).
pelloPoint polygon_vertex(pTHX_ SV *poly, IV i)
{
    dSP;
    ENTER;
    SAVETMPS;
    PUSHMARK(SP);
    EXTEND(SP, 2);
    PUSHs(poly);
    PUSHs(sv_2mortal(newSViv(i)));
    PUTBACK;
    int count = call_method("getPt", G_LIST);
    SPAGAIN;
    if (count != 2)
        Perl_croak(aTHX_ "Didn't get two results from Pello::Poly::getPt() call.\n");
    pelloPoint p;
    p.y = clamp_int(POPi);
    p.x = clamp_int(POPi);
    PUTBACK;
    FREETMPS;
    LEAVE;
    return p;
}

using PolygonEngine = void (*)(pelloImage *, const pelloPoint *, int, int) noexcept;

// The common body of polygon and filledPolygon. The vertex array is released
// by the scope, so a callback that dies frees it as well.
void draw_polygon(pTHX_ pelloImage *im, SV *poly, int color, PolygonEngine engine)
{
    IV n = polygon_length(aTHX_ poly);
    // A count below zero has no vertices to fetch: nothing is drawn.
    if (n < 0)
        n = 0;
    if (n > INT_MAX || static_cast<std::size_t>(n) > SIZE_MAX / sizeof(pelloPoint))
        Perl_croak(aTHX_ "safemalloc() returned NULL in Pello::Image::poly().\n");
    pelloPoint *points = nullptr;
    if (n > 0) {
        points = static_cast<pelloPoint *>(std::malloc(static_cast<std::size_t>(n) * sizeof(pelloPoint)));
        if (!points)
            Perl_croak(aTHX_ "safemalloc() returned NULL in Pello::Image::poly().\n");
    }
    ENTER;
    SAVEDESTRUCTOR_X(free_block, points);
    for (IV i = 0; i < n; i++)
        points[i] = polygon_vertex(aTHX_ poly, i);
    engine(im, points, static_cast<int>(n), color);
    LEAVE;
}


}  // namespace

XS_INTERNAL(XS_Pello__Image_polygon)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 3)
        usage(aTHX_ "Usage: Pello::Image::polygon(image,poly,color)");
    int color = int_arg(aTHX_ ST(2));
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    draw_polygon(aTHX_ im, ST(1), color, pelloImagePolygon);
    XSRETURN(1);
}

XS_INTERNAL(XS_Pello__Image_filledPolygon)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 3)
        usage(aTHX_ "Usage: Pello::Image::filledPolygon(image,poly,color)");
    int color = int_arg(aTHX_ ST(2));
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    draw_polygon(aTHX_ im, ST(1), color, pelloImageFilledPolygon);
    XSRETURN(1);
}

XS_INTERNAL(XS_Pello__Image_setBrush)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 2)
        usage(aTHX_ "Usage: Pello::Image::setBrush(image,brush)");
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    pelloImage *brush = image_arg(aTHX_ ST(1), "brush");
    keep_alive(aTHX_ ST(0), kKeptBrush, ST(1));
    pelloImageSetBrush(im, brush);
    RETURN_SELF();
}

XS_INTERNAL(XS_Pello__Image_setTile)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 2)
        usage(aTHX_ "Usage: Pello::Image::setTile(image,tile)");
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    pelloImage *tile = image_arg(aTHX_ ST(1), "tile");
    keep_alive(aTHX_ ST(0), kKeptTile, ST(1));
    pelloImageSetTile(im, tile);
    RETURN_SELF();
}

XS_INTERNAL(XS_Pello__Image_setStyle)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items < 1)
        usage(aTHX_ "Usage: Pello::Image::setStyle(image, ...)");
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    if (items == 1)
        RETURN_SELF();
    int count = items - 1;
    int *entries = static_cast<int *>(std::malloc(static_cast<std::size_t>(count) * sizeof(int)));
    if (!entries)
        Perl_croak(aTHX_ "malloc returned NULL at setStyle().\n");
    // Reading an entry can run Perl code (a tied or overloaded value) that
    // dies; the scope then releases the block.
    ENTER;
    SAVEDESTRUCTOR_X(free_block, entries);
    for (int i = 0; i < count; i++)
        entries[i] = int_arg(aTHX_ ST(i + 1));
    pelloImageSetStyle(im, entries, count);
    LEAVE;
    RETURN_SELF();
}

// ---- text and fonts -------------------------------------------------------------

#define CHAR_METHOD(name, engine)                                                       \
    XS_INTERNAL(XS_Pello__Image_##name)                                                 \
    {                                                                                   \
        dXSARGS;                                                                        \
        PERL_UNUSED_VAR(cv);                                                            \
        if (items != 6)                                                                 \
            usage(aTHX_ "Usage: Pello::Image::" #name "(image,font,x,y,c,color)");      \
        int x = int_arg(aTHX_ ST(2));                                                   \
        int y = int_arg(aTHX_ ST(3));                                                   \
        const char *c = SvPV_nolen(ST(4));                                              \
        int color = int_arg(aTHX_ ST(5));                                               \
        pelloImage *im = image_arg(aTHX_ ST(0), "image");                               \
        pelloFontPtr font = font_arg(aTHX_ ST(1));                                      \
        engine(im, font, x, y, static_cast<signed char>(c[0]), color);                  \
        RETURN_SELF();                                                                  \
    }

#define STRING_METHOD(name, engine)                                                     \
    XS_INTERNAL(XS_Pello__Image_##name)                                                 \
    {                                                                                   \
        dXSARGS;                                                                        \
        PERL_UNUSED_VAR(cv);                                                            \
        if (items != 6)                                                                 \
            usage(aTHX_ "Usage: Pello::Image::" #name "(image,font,x,y,s,color)");      \
        int x = int_arg(aTHX_ ST(2));                                                   \
        int y = int_arg(aTHX_ ST(3));                                                   \
        const char *s = SvPV_nolen(ST(4));                                              \
        int color = int_arg(aTHX_ ST(5));                                               \
        pelloImage *im = image_arg(aTHX_ ST(0), "image");                               \
        pelloFontPtr font = font_arg(aTHX_ ST(1));                                      \
        engine(im, font, x, y, s, color);                                               \
        RETURN_SELF();                                                                  \
    }

CHAR_METHOD(char, pelloImageChar)
CHAR_METHOD(charUp, pelloImageCharUp)
STRING_METHOD(string, pelloImageString)
STRING_METHOD(stringUp, pelloImageStringUp)

#define FONT_CONSTRUCTOR(name, font)                                                    \
    XS_INTERNAL(XS_Pello__Font_##name)                                                  \
    {                                                                                   \
        dXSARGS;                                                                        \
        PERL_UNUSED_VAR(cv);                                                            \
        if (items > 1)                                                                  \
            usage(aTHX_ "Usage: Pello::Font::" #name "(packname=\"Pello::Font\")");     \
        if (items == 1)                                                                 \
            (void)SvPV_nolen(ST(0));                                                    \
        RETURN_OBJECT(kFontClass, const_cast<pelloFont *>(font));                       \
    }

FONT_CONSTRUCTOR(Small, pelloFontSmall)
FONT_CONSTRUCTOR(Large, pelloFontLarge)
FONT_CONSTRUCTOR(MediumBold, pelloFontMediumBold)
FONT_CONSTRUCTOR(Tiny, pelloFontTiny)

#define FONT_ACCESSOR(name, field)                                                      \
    XS_INTERNAL(XS_Pello__Font_##name)                                                  \
    {                                                                                   \
        dXSARGS;                                                                        \
        PERL_UNUSED_VAR(cv);                                                            \
        if (items != 1)                                                                 \
            usage(aTHX_ "Usage: Pello::Font::" #name "(font)");                         \
        pelloFontPtr font = font_arg(aTHX_ ST(0));                                      \
        RETURN_INT(font->field);                                                        \
    }

FONT_ACCESSOR(nchars, nchars)
FONT_ACCESSOR(offset, offset)
FONT_ACCESSOR(width, w)
FONT_ACCESSOR(height, h)

// ---- constants and the debug flag ---------------------------------------------

XS_INTERNAL(XS_Pello_constant)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 2)
        usage(aTHX_ "Usage: Pello::constant(name,arg)");
    const char *name = SvPV_nolen(ST(0));
    (void)int_arg(aTHX_ ST(1));  // takes no part in the lookup
    static const struct {
        const char *name;
        int value;
    } table[] = {
        {"pelloBrushed", pelloBrushed},         {"pelloDashSize", pelloDashSize},
        {"pelloMaxColors", pelloMaxColors},     {"pelloStyled", pelloStyled},
        {"pelloStyledBrushed", pelloStyledBrushed}, {"pelloTiled", pelloTiled},
        {"pelloTransparent", pelloTransparent},
    };
    errno = 0;
    if (name[0] == 'p') {
        for (const auto &entry : table)
            if (std::strcmp(name, entry.name) == 0)
                RETURN_NUMBER(entry.value);
    }
    errno = EINVAL;
    RETURN_NUMBER(0);
}

XS_INTERNAL(XS_Pello__Image_Debug)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items > 2)
        usage(aTHX_ "Usage: Pello::Debug([1|0])");
    if (items == 2)
        pelloDebug = int_arg(aTHX_ ST(1)) != 0 ? 1 : 0;
    RETURN_NUMBER(pelloDebug);
}

// ---- bootstrap ------------------------------------------------------------

namespace {

struct Method {
    const char *name;
    XSUBADDR_t handler;
};

// The method table, in its fixed registration order.
const Method kMethods[] = {
    {"Pello::constant", XS_Pello_constant},
    {"Pello::Image::Debug", XS_Pello__Image_Debug},
    {"Pello::Image::new", XS_Pello__Image_new},
    {"Pello::Image::newFromGif", XS_Pello__Image_newFromGif},
    {"Pello::Image::newFromXbm", XS_Pello__Image_newFromXbm},
    {"Pello::Image::newFromPello", XS_Pello__Image_newFromPello},
    {"Pello::Image::DESTROY", XS_Pello__Image_DESTROY},
    {"Pello::Image::__Gif", XS_Pello__Image___Gif},
    {"Pello::Image::__Pello", XS_Pello__Image___Pello},
    {"Pello::Image::transparent", XS_Pello__Image_transparent},
    {"Pello::Image::getBounds", XS_Pello__Image_getBounds},
    {"Pello::Image::rgb", XS_Pello__Image_rgb},
    {"Pello::Image::boundsSafe", XS_Pello__Image_boundsSafe},
    {"Pello::Image::getPixel", XS_Pello__Image_getPixel},
    {"Pello::Image::setPixel", XS_Pello__Image_setPixel},
    {"Pello::Image::line", XS_Pello__Image_line},
    {"Pello::Image::dashedLine", XS_Pello__Image_dashedLine},
    {"Pello::Image::polygon", XS_Pello__Image_polygon},
    {"Pello::Image::filledPolygon", XS_Pello__Image_filledPolygon},
    {"Pello::Image::rectangle", XS_Pello__Image_rectangle},
    {"Pello::Image::filledRectangle", XS_Pello__Image_filledRectangle},
    {"Pello::Image::arc", XS_Pello__Image_arc},
    {"Pello::Image::fillToBorder", XS_Pello__Image_fillToBorder},
    {"Pello::Image::fill", XS_Pello__Image_fill},
    {"Pello::Image::setBrush", XS_Pello__Image_setBrush},
    {"Pello::Image::setTile", XS_Pello__Image_setTile},
    {"Pello::Image::setStyle", XS_Pello__Image_setStyle},
    {"Pello::Image::colorAllocate", XS_Pello__Image_colorAllocate},
    {"Pello::Image::colorClosest", XS_Pello__Image_colorClosest},
    {"Pello::Image::colorExact", XS_Pello__Image_colorExact},
    {"Pello::Image::colorsTotal", XS_Pello__Image_colorsTotal},
    {"Pello::Image::interlaced", XS_Pello__Image_interlaced},
    {"Pello::Image::colorDeallocate", XS_Pello__Image_colorDeallocate},
    {"Pello::Image::copy", XS_Pello__Image_copy},
    {"Pello::Image::copyResized", XS_Pello__Image_copyResized},
    {"Pello::Image::char", XS_Pello__Image_char},
    {"Pello::Image::charUp", XS_Pello__Image_charUp},
    {"Pello::Image::string", XS_Pello__Image_string},
    {"Pello::Image::stringUp", XS_Pello__Image_stringUp},
    {"Pello::Font::Small", XS_Pello__Font_Small},
    {"Pello::Font::Large", XS_Pello__Font_Large},
    {"Pello::Font::MediumBold", XS_Pello__Font_MediumBold},
    {"Pello::Font::Tiny", XS_Pello__Font_Tiny},
    {"Pello::Font::nchars", XS_Pello__Font_nchars},
    {"Pello::Font::offset", XS_Pello__Font_offset},
    {"Pello::Font::width", XS_Pello__Font_width},
    {"Pello::Font::height", XS_Pello__Font_height},
    {"Pello::Image::newFromPng", XS_Pello__Image_newFromPng},
    {"Pello::Image::__Png", XS_Pello__Image___Png},
    {"Pello::Image::__newFromPngData", XS_Pello__Image___newFromPngData},
    {"Pello::Image::__PngData", XS_Pello__Image___PngData},
};

static_assert(sizeof(kMethods) / sizeof(kMethods[0]) == 51, "the module has 51 methods");

}  // namespace

XS_EXTERNAL(boot_Pello)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    PERL_UNUSED_VAR(items);
    static const char file[] = "Ext/Pello/Pello";
    for (const Method &m : kMethods)
        newXS(m.name, m.handler, file);
    ST(0) = &PL_sv_yes;
    XSRETURN(1);
}
