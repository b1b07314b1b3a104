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

[[maybe_unused]] pelloFontPtr font_arg(pTHX_ SV *sv)
{
    if (!sv_isa(sv, kFontClass))
        Perl_croak(aTHX_ "font is not of type Pello::Font");
    IV address = SvIV(SvRV(sv));
    if (!address)
        Perl_croak(aTHX_ "font is not of type Pello::Font");
    return INT2PTR(pelloFontPtr, address);
}

int int_arg(pTHX_ SV *sv)
{
    return static_cast<int>(SvIV(sv));
}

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

// ---- bootstrap ------------------------------------------------------------

namespace {

struct Method {
    const char *name;
    XSUBADDR_t handler;
};

// Registration order is fixed; each method joins the table once it works.
const Method kMethods[] = {
    {"Pello::Image::new", XS_Pello__Image_new},
    {"Pello::Image::DESTROY", XS_Pello__Image_DESTROY},
    {"Pello::Image::transparent", XS_Pello__Image_transparent},
    {"Pello::Image::getBounds", XS_Pello__Image_getBounds},
    {"Pello::Image::rgb", XS_Pello__Image_rgb},
    {"Pello::Image::colorAllocate", XS_Pello__Image_colorAllocate},
    {"Pello::Image::colorClosest", XS_Pello__Image_colorClosest},
    {"Pello::Image::colorExact", XS_Pello__Image_colorExact},
    {"Pello::Image::colorsTotal", XS_Pello__Image_colorsTotal},
    {"Pello::Image::interlaced", XS_Pello__Image_interlaced},
    {"Pello::Image::colorDeallocate", XS_Pello__Image_colorDeallocate},
};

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
