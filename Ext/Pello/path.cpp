// The binding of paths: the class Pello::Path (lib/Pello/Path.pm documents
// it) and the image methods fillPath and strokePath.
//
// A Pello::Path object is a reference to the address of its engine record,
// as images are. Each handler checks its arguments, converts them and the
// options (every option name is checked: a misspelt one dies naming it), and
// only then makes its one engine call.

#include "binding_p.h"

#include <cmath>
#include <cstring>

using namespace pello_binding;

namespace {

// Turns Perl calls into engine calls that build a path point by point and draw it filled or
// stroked on an image. Numbers and options are converted first, since reading a Perl value can run
// Perl code or die. path_arg takes the path's address only after that, just before the engine uses
// it. The two drawing handlers start from the engine's default options, overwrite those the caller
// names and pass the result to the engine's Later calls. The rows at the end tie the handlers to
// their Perl names.
constexpr char kPathClass[] = "Pello::Path";

// The path behind a handle, held for the call (binding_p.h). An object of
// a class derived from Pello::Path is taken too.
pelloPath *path_arg(pTHX_ SV *sv)
{
    // Fetches a tied or otherwise magical value first, because the flag tests below look only at
    // what the scalar already holds.
    SvGETMAGIC(sv);
    // The length passed is 11, the array's 12 bytes less the closing NUL. SvROK must guard
    // sv_derived_from, which also accepts a plain string naming a class, while SvRV below needs a
    // real reference.
    if (!is_object_of(aTHX_ sv, kPathClass, sizeof kPathClass - 1) && !(SvROK(sv) && sv_derived_from(sv, kPathClass)))
        Perl_croak(aTHX_ "path is not of type Pello::Path");
    SV *inner = SvRV(sv);
    IV address = SvIV(inner);
    // DESTROY sets the stored address to 0, so 0 marks an object whose record is gone or waiting
    // to go.
    if (!address)
        Perl_croak(aTHX_ "path is a destroyed Pello::Path object");
    // While the object is held, a DESTROY during the call finds more than one reference and puts
    // off freeing the record.
    hold(aTHX_ inner);
    return INT2PTR(pelloPath *, address);
}

// A coordinate: any finite number.
double coord_arg(pTHX_ SV *sv, const char *method)
{
    NV v = SvNV(sv);
    // Tested as a double, not as an NV: where Perl uses long doubles, a finite NV can become
    // infinite in the conversion.
    if (!std::isfinite(static_cast<double>(v)))
        Perl_croak(aTHX_ "Pello::Path::%s: coordinates must be finite numbers", method);
    return static_cast<double>(v);
}

// The n numbers after the path on the stack, or a usage message.
#define PATH_METHOD(name, n, usage_text)                                          \
    XS_INTERNAL(XS_Pello__Path_##name)                                            \
    {                                                                             \
        dXSARGS;                                                                  \
        PERL_UNUSED_VAR(cv);                                                      \
        if (items != (n) + 1)                                                     \
            usage(aTHX_ "Usage: $path->" #name usage_text);                       \
        double v[6] = {0, 0, 0, 0, 0, 0};                                         \
        for (int i = 0; i < (n); i++)                                             \
            v[i] = coord_arg(aTHX_ ST(i + 1), #name);                             \
        pelloPath *p = path_arg(aTHX_ ST(0));                                     \
        call_##name(p, v);                                                        \
        RETURN_SELF();                                                            \
    }

// PATH_METHOD pastes the method name onto call_ to find these adapters. Each may read only as many
// elements of v as its macro line converts; the rest are 0.
inline void call_moveTo(pelloPath *p, const double *v) { pelloPathMoveTo(p, v[0], v[1]); }
inline void call_lineTo(pelloPath *p, const double *v) { pelloPathLineTo(p, v[0], v[1]); }
inline void call_curveTo(pelloPath *p, const double *v) { pelloPathCurveTo(p, v[0], v[1], v[2], v[3], v[4], v[5]); }
inline void call_quadTo(pelloPath *p, const double *v) { pelloPathQuadTo(p, v[0], v[1], v[2], v[3]); }
inline void call_arc(pelloPath *p, const double *v) { pelloPathArc(p, v[0], v[1], v[2], v[3], v[4], v[5]); }
inline void call_ellipse(pelloPath *p, const double *v) { pelloPathEllipse(p, v[0], v[1], v[2], v[3]); }
inline void call_roundedRectangle(pelloPath *p, const double *v)
{
    pelloPathRoundedRectangle(p, v[0], v[1], v[2], v[3], v[4]);
}
inline void call_close(pelloPath *p, const double *) { pelloPathClose(p); }

// The count must match what the adapter reads and may not pass 6, the size of v. With 2, items
// must be 3: the path, x and y.
PATH_METHOD(moveTo, 2, "(x, y)")
PATH_METHOD(lineTo, 2, "(x, y)")
PATH_METHOD(curveTo, 6, "(x1, y1, x2, y2, x, y)")
PATH_METHOD(quadTo, 4, "(x1, y1, x, y)")
PATH_METHOD(arc, 6, "(cx, cy, width, height, start, end)")
PATH_METHOD(ellipse, 4, "(cx, cy, width, height)")
PATH_METHOD(roundedRectangle, 5, "(x1, y1, x2, y2, radius)")
PATH_METHOD(close, 0, "()")

XS_INTERNAL(XS_Pello__Path_new)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    // The class plus whole pairs makes an odd count: new(0, 0, 10, 5) has 5 items. No points at
    // all is allowed and gives an empty path; a call without even the class has 0 items and is
    // refused.
    if (items % 2 != 1)
        usage(aTHX_ "Usage: Pello::Path->new(x0, y0, x1, y1, ...)");
    // Called on an object, new takes that object's class; otherwise the first argument is the
    // class name.
    const char *klass = SvROK(ST(0)) && SvOBJECT(SvRV(ST(0))) ? HvNAME_get(SvSTASH(SvRV(ST(0)))) : SvPV_nolen(ST(0));
    // The points, each read once and checked before the path is made (a
    // check that dies leaves nothing behind): a line through them.
    double few[8];
    double *v = few;
    ENTER;
    // Up to four points fit in the local array. Five points, 10 numbers, take a heap block, which
    // the save stack frees at LEAVE or when a check dies.
    if (items - 1 > 8) {
        Newx(v, items - 1, double);
        SAVEFREEPV(v);
    }
    for (I32 i = 1; i < items; i++)
        v[i - 1] = coord_arg(aTHX_ ST(i), "new");
    pelloPath *p = pelloPathCreate();
    if (!p)
        Perl_croak(aTHX_ "Pello::Path->new: out of memory");
    // i steps over the x positions on the stack, one ahead of v: i = 1 uses v[0] and v[1], i = 3
    // uses v[2] and v[3]. Only the first point moves; the others draw lines.
    for (I32 i = 1; i < items; i += 2) {
        if (i == 1)
            pelloPathMoveTo(p, v[0], v[1]);
        else
            pelloPathLineTo(p, v[i - 1], v[i]);
    }
    LEAVE;
    // Blessing into klass rather than kPathClass lets a derived class get objects of its own.
    RETURN_OBJECT(klass, p);
}

XS_INTERNAL(XS_Pello__Path_subpaths)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 1)
        usage(aTHX_ "Usage: $path->subpaths");
    RETURN_INT(path_arg(aTHX_ ST(0))->subpaths);
}

// Option names and values, from the stack's pairs after the colour.
bool is_key(const char *k, STRLEN n, const char *name)
{
    // Comparing lengths first keeps memcmp within both strings and refuses prefixes: "joi" is not
    // "join".
    return n == std::strlen(name) && std::memcmp(k, name, n) == 0;
}

// Returns the position of the value in names, so the order of that array matters to the caller.
// count must be 2 or 3, as the messages print that many names.
int choice_arg(pTHX_ SV *sv, const char *method, const char *option, const char *const *names, int count)
{
    STRLEN n;
    const char *v = SvPV(sv, n);
    for (int i = 0; i < count; i++)
        if (is_key(v, n, names[i]))
            return i;
    if (count == 2)
        Perl_croak(aTHX_ "%s: %s must be '%s' or '%s', not '%s'", method, option, names[0], names[1], v);
    Perl_croak(aTHX_ "%s: %s must be '%s', '%s' or '%s', not '%s'", method, option, names[0], names[1], names[2], v);
}

// min itself is accepted, and NaN and the infinities are refused whatever min is. Passing
// -HUGE_VAL leaves just the finite check.
double number_arg(pTHX_ SV *sv, const char *method, const char *option, double min)
{
    NV v = SvNV(sv);
    if (!std::isfinite(static_cast<double>(v)) || v < min)
        Perl_croak(aTHX_ "%s: %s must be a number of at least %g", method, option, min);
    return static_cast<double>(v);
}

}  // namespace

XS_INTERNAL(XS_Pello__Image_fillPath)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    // Three fixed arguments, then name and value pairs: 5 items pass, while 4 would leave a name
    // without its value.
    if (items < 3 || (items - 3) % 2)
        usage(aTHX_ "Usage: $image->fillPath($path, $color, rule => 'nonzero'|'evenodd', antialias => 0|1)");
    int color = int_arg(aTHX_ ST(2));
    pelloFillOptions o;
    pelloFillOptionsInit(&o);
    static const char *const rules[] = {"nonzero", "evenodd"};
    // An option given twice keeps its last value, and one not given keeps the engine's default.
    for (I32 i = 3; i < items; i += 2) {
        STRLEN n;
        const char *k = SvPV(ST(i), n);
        if (is_key(k, n, "rule"))
            o.rule = choice_arg(aTHX_ ST(i + 1), "fillPath", "rule", rules, 2) ? pelloRuleEvenOdd : pelloRuleNonzero;
        else if (is_key(k, n, "antialias"))
            o.antialias = SvTRUE(ST(i + 1)) ? 1 : 0;
        else
            Perl_croak(aTHX_ "fillPath: unknown option '%s'", k);
    }
    // Taken after the options: if reading one destroyed the path, the address is now 0 and
    // path_arg dies instead of returning a stale record.
    pelloPath *p = path_arg(aTHX_ ST(1));
    // Gathered: the image's pending lines and paths stay pending.
    pelloImage *im = gathering_image_arg(aTHX_ ST(0), "image");
    pelloImageFillPathLater(im, p, color, &o);
    RETURN_SELF();
}

XS_INTERNAL(XS_Pello__Image_strokePath)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items < 3 || (items - 3) % 2)
        usage(aTHX_ "Usage: $image->strokePath($path, $color, width => $w, join => ..., cap => ..., "
                    "miterLimit => $m, dash => [...], dashOffset => $d, antialias => 0|1)");
    int color = int_arg(aTHX_ ST(2));
    pelloStrokeOptions o;
    pelloStrokeOptionsInit(&o);
    static const char *const joins[] = {"miter", "round", "bevel"};
    static const char *const caps[] = {"butt", "round", "square"};
    // Only remembered in the loop and checked after it, so when dash is given twice just the last
    // one is looked at.
    SV *dash = nullptr;
    ENTER;  // the dash lengths' block is freed on leaving, or when a check dies
    for (I32 i = 3; i < items; i += 2) {
        STRLEN n;
        const char *k = SvPV(ST(i), n);
        SV *v = ST(i + 1);
        if (is_key(k, n, "width"))
            o.width = number_arg(aTHX_ v, "strokePath", "width", 0);
        else if (is_key(k, n, "join"))
            o.join = choice_arg(aTHX_ v, "strokePath", "join", joins, 3);  // pelloJoin* in this order
        else if (is_key(k, n, "cap"))
            o.cap = choice_arg(aTHX_ v, "strokePath", "cap", caps, 3);  // pelloCap* in this order
        else if (is_key(k, n, "miterLimit"))
            o.miterLimit = number_arg(aTHX_ v, "strokePath", "miterLimit", 1);
        else if (is_key(k, n, "dash"))
            dash = v;
        else if (is_key(k, n, "dashOffset"))
            o.dashOffset = number_arg(aTHX_ v, "strokePath", "dashOffset", -HUGE_VAL);
        else if (is_key(k, n, "antialias"))
            o.antialias = SvTRUE(v) ? 1 : 0;
        else
            Perl_croak(aTHX_ "strokePath: unknown option '%s'", k);
    }
    double *lengths = nullptr;
    // An undef dash counts as not given and leaves the defaults in place.
    if (dash && SvOK(dash)) {
        if (!SvROK(dash) || SvTYPE(SvRV(dash)) != SVt_PVAV)
            Perl_croak(aTHX_ "strokePath: dash must be an array reference of lengths");
        AV *av = reinterpret_cast<AV *>(SvRV(dash));
        // av_top_index gives the last index, -1 for an empty array, so an empty one has count 0
        // and lengths stays null.
        SSize_t count = av_top_index(av) + 1;
        // The limit also keeps count well within the int it is cast to below.
        if (count > 1024)
            Perl_croak(aTHX_ "strokePath: dash takes at most 1024 lengths");
        double total = 0;
        if (count > 0) {
            Newx(lengths, count, double);
            SAVEFREEPV(lengths);
            for (SSize_t j = 0; j < count; j++) {
                SV **e = av_fetch(av, j, 0);
                // av_fetch gives null for an element that was never set; it is read as undef,
                // which counts as length 0.
                lengths[j] = number_arg(aTHX_ e ? *e : &PL_sv_undef, "strokePath", "each dash length", 0);
                total += lengths[j];
            }
            // Single zeros are allowed: [4, 0] totals 4 and passes, [0, 0] totals 0 and dies.
            if (!(total > 0))
                Perl_croak(aTHX_ "strokePath: dash lengths must not all be 0");
        }
        // o only borrows the block, which the save stack owns.
        o.dash = lengths;
        o.dashCount = static_cast<int>(count);
    }
    pelloPath *p = path_arg(aTHX_ ST(1));
    // Gathered: the image's pending lines and paths stay pending.
    pelloImage *im = gathering_image_arg(aTHX_ ST(0), "image");
    pelloImageStrokePathLater(im, p, color, &o);
    // Must follow the engine call, because it frees the block o.dash points to.
    LEAVE;
    RETURN_SELF();
}

namespace pello_binding {

namespace {
// A further path method needs a call_ adapter, a PATH_METHOD line and a row here; without the row
// Perl cannot reach it.
const Method kPathRows[] = {
    {"Pello::Path::new", XS_Pello__Path_new},
    {"Pello::Path::moveTo", XS_Pello__Path_moveTo},
    {"Pello::Path::lineTo", XS_Pello__Path_lineTo},
    {"Pello::Path::curveTo", XS_Pello__Path_curveTo},
    {"Pello::Path::quadTo", XS_Pello__Path_quadTo},
    {"Pello::Path::arc", XS_Pello__Path_arc},
    {"Pello::Path::ellipse", XS_Pello__Path_ellipse},
    {"Pello::Path::roundedRectangle", XS_Pello__Path_roundedRectangle},
    {"Pello::Path::close", XS_Pello__Path_close},
    {"Pello::Path::subpaths", XS_Pello__Path_subpaths},
    {"Pello::Image::fillPath", XS_Pello__Image_fillPath},
    {"Pello::Image::strokePath", XS_Pello__Image_strokePath},
};
}  // namespace

const MethodTable kPathMethods = table_of(kPathRows);

}  // namespace pello_binding
