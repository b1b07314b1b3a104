// photo.cpp - the binding of photos: the JPEG and WebP readers, PNG with
// options, truecolour pixels in and out, and resampling. The options are
// checked on the Perl side (lib/Pello/Photo.pm) and arrive here in a fixed
// order: colors, dither, palette (an image or undef), then fit width and
// height (0 for none) and orient for the readers.
#include "binding_p.h"
#include "bind_p.h"

#include <cstdio>

namespace {

using namespace pello_binding;

using PhotoReader = pelloImage *(*)(std::size_t, const void *, const pelloPhotoOptions *, char *,
                                    std::size_t) noexcept;

// colors, dither and palette from arguments first .. first + 2, each read
// from the stack afresh: reading one can run Perl code that moves the stack.
pelloPhotoOptions options_from(pTHX_ I32 ax, I32 first)
{
    pelloPhotoOptions o;
    pelloPhotoOptionsInit(&o);
    o.colors = int_arg(aTHX_ PL_stack_base[ax + first]);
    o.dither = SvTRUE(PL_stack_base[ax + first + 1]) ? 1 : 0;
    SV *palette = PL_stack_base[ax + first + 2];
    SvGETMAGIC(palette);
    o.palette = SvOK(palette) ? image_arg(aTHX_ palette, "palette") : nullptr;
    return o;
}

// (packname, bytes, colors, dither, palette, fit_w, fit_h, orient): the image
// and an empty reason, or undef and the reason.
template <PhotoReader reader, Usage U>
void read_photo(pTHX_ CV *cv)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 8)
        usage(aTHX_ U.text);
    (void)SvPV_nolen(ST(0));
    pelloPhotoOptions o = options_from(aTHX_ ax, 2);
    o.fitWidth = int_arg(aTHX_ ST(5));
    o.fitHeight = int_arg(aTHX_ ST(6));
    o.orient = SvTRUE(ST(7)) ? 1 : 0;
    // The bytes last: no Perl code runs between taking them and reading them.
    STRLEN size = 0;
    const char *bytes = SvPVbyte(ST(1), size);
    char why[256] = "";
    begin_read();
    pelloImage *im = reader(size, bytes, &o, why, sizeof why);
    if (!im && !why[0]) {
        const int reason = pelloLastError();
        std::snprintf(why, sizeof why, "%s", pelloErrorMessage(reason == pelloErrorNone ? pelloErrorData : reason));
    }
    EXTEND(SP, 2);
    ST(0) = sv_newmortal();
    if (im)
        sv_setref_pv(ST(0), kImageClass, im);
    ST(1) = sv_2mortal(newSVpv(why, 0));
    XSRETURN(2);
}

// __newFromRGBA(packname, w, h, bytes, colors, dither, palette); the Perl side
// has checked that bytes holds w * h * 4.
// By hand: a string of pixels and the photo options.
XS_INTERNAL(XS_Pello__Image___newFromRGBA)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 7)
        usage(aTHX_ "Usage: Pello::Image::__newFromRGBA(packname, w, h, bytes, colors, dither, palette)");
    (void)SvPV_nolen(ST(0));
    const int w = int_arg(aTHX_ ST(1)), h = int_arg(aTHX_ ST(2));
    const pelloPhotoOptions o = options_from(aTHX_ ax, 4);
    STRLEN size = 0;
    const char *bytes = SvPVbyte(ST(3), size);  // last: no Perl code runs after it
    pelloImage *im = nullptr;
    begin_read();
    if (w > 0 && h > 0 && size / 4 / static_cast<STRLEN>(w) >= static_cast<STRLEN>(h))
        im = pelloImageCreateFromRGBA(w, h, reinterpret_cast<const unsigned char *>(bytes), &o);
    end_read(aTHX_ kImageClass, im);
    RETURN_OBJECT(kImageClass, im);
}

// rgba(image): sx * sy * 4 bytes.
// By hand: returns a string the engine fills.
XS_INTERNAL(XS_Pello__Image_rgba)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 1)
        usage(aTHX_ "Usage: $image->rgba");
    const pelloImage *im = image_arg(aTHX_ ST(0), "image");
    const std::size_t size = im->sx > 0 && im->sy > 0
                                 ? static_cast<std::size_t>(im->sx) * static_cast<std::size_t>(im->sy) * 4
                                 : 0;
    SV *out = newSV(size + 1);
    SvPOK_only(out);
    if (size)
        pelloImageRGBA(im, reinterpret_cast<unsigned char *>(SvPVX(out)));
    SvCUR_set(out, size);
    *SvEND(out) = '\0';
    ST(0) = sv_2mortal(out);
    XSRETURN(1);
}

// __resampled(image, w, h, filter, colors, dither, palette): filter 0 nearest,
// 1 box, 2 triangle, 3 Lanczos 3.
// By hand: a clamped filter and the photo options.
XS_INTERNAL(XS_Pello__Image___resampled)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 7)
        usage(aTHX_ "Usage: Pello::Image::__resampled(image, w, h, filter, colors, dither, palette)");
    const int w = int_arg(aTHX_ ST(1)), h = int_arg(aTHX_ ST(2));
    const int filter = std::clamp(int_arg(aTHX_ ST(3)), 0, 3);
    const pelloPhotoOptions o = options_from(aTHX_ ax, 4);
    const pelloImage *im = image_arg(aTHX_ ST(0), "image");
    RETURN_OBJECT(kImageClass, pelloImageResampled(im, w, h, static_cast<pelloFilter>(filter), &o));
}

const Method rows[] = {
    {"Pello::Image::__newFromJpegData", read_photo<pelloImageCreateFromJpegPtr, "Usage: Pello::Image::__newFromJpegData(packname, bytes, colors, dither, palette, fit_w, fit_h, orient)">},
    {"Pello::Image::__newFromWebpData", read_photo<pelloImageCreateFromWebpPtr, "Usage: Pello::Image::__newFromWebpData(packname, bytes, colors, dither, palette, fit_w, fit_h, orient)">},
    {"Pello::Image::__newFromPngDataWith", read_photo<pelloImageCreateFromPngPtrWith, "Usage: Pello::Image::__newFromPngDataWith(packname, bytes, colors, dither, palette, fit_w, fit_h, orient)">},
    {"Pello::Image::__newFromRGBA", XS_Pello__Image___newFromRGBA},
    {"Pello::Image::rgba", XS_Pello__Image_rgba},
    {"Pello::Image::__resampled", XS_Pello__Image___resampled},
};

}  // namespace

const pello_binding::MethodTable pello_binding::kPhotoMethods = table_of(rows);
