// The handle classes: the one table of the Perl classes whose objects hold a
// C record, their DESTROY, the list Pello.pm installs CLONE_SKIP from, and
// the class errstr each reader sets.
//
// A record is freed exactly once, and never while it is in use. DESTROY
// (whether Perl calls it as the object goes, or a script calls it itself,
// once or twice, on this object or on one of another class) first checks
// that the object is one of its class, then takes the address out of the
// object, so that every later call sees a destroyed object. It frees the
// record at once when the object is referenced only by the one reference
// DESTROY was called through. Otherwise something still reaches the object:
// a call running on it (the handle checks of binding_p.h hold every object
// they take for the rest of the call), an image that borrows it as a brush
// or tile (keep_alive), or another variable. The record then goes with the
// object's last reference, by magic whose free hook releases it.

#include "binding_p.h"

namespace pello_binding {

namespace {

void release_image(void *record) noexcept
{
    pelloImageDestroy(static_cast<pelloImage *>(record));
}

void release_face(void *record) noexcept
{
    pelloFaceDestroy(static_cast<pelloFace *>(record));
}

void release_anim_writer(void *record) noexcept
{
    pelloGifAnimWriterDestroy(static_cast<pelloGifAnimWriter *>(record));
}

void release_path(void *record) noexcept
{
    pelloPathDestroy(static_cast<pelloPath *>(record));
}

}  // namespace

const HandleClass kHandleClasses[kHandleKinds] = {
    /* kImage      */ {"Pello::Image", "image", release_image},
    /* kFont       */ {"Pello::Font", "font", nullptr},  // the built-in fonts are static records
    /* kFace       */ {"Pello::Face", "face", release_face},
    /* kAnimWriter */ {"Pello::Animation::_Writer", "writer", release_anim_writer},
    /* kAnimReader */ {"Pello::Animation::_Reader", "reader", release_anim_reader},
    /* kPath       */ {"Pello::Path", "path", release_path},
};

void set_errstr(pTHX_ const char *klass, const char *message)
{
    SV *sv = get_sv(Perl_form(aTHX_ "%s::_errstr", klass), GV_ADD);
    sv_setpv(sv, message ? message : "");
}

namespace {

// The record of an object destroyed while still referenced: freed with the
// object (mg_ptr is the record, mg_private its kind).
int release_doomed(pTHX_ SV *, MAGIC *mg)
{
    kHandleClasses[mg->mg_private].release(mg->mg_ptr);
    return 0;
}

MGVTBL doomed_vtbl = {nullptr, nullptr, nullptr, nullptr, release_doomed, nullptr, nullptr, nullptr};

// DESTROY(object) for every class of the table with records to free; the
// kind is the XSUB's own. An object of a class derived from the table's is
// freed too (a script may hand a record to one); an object of any other
// class, or one whose referent is not a plain scalar, is refused: freeing
// what it holds as this class's record would free something else.
// By hand: one handler for every handle class.
XS_INTERNAL(XS_Pello_handle_DESTROY)
{
    dXSARGS;
    const auto kind = static_cast<HandleKind>(XSANY.any_i32);
    const HandleClass &c = kHandleClasses[kind];
    if (items != 1)
        Perl_croak(aTHX_ "Usage: %s::DESTROY(%s)", c.name, c.argument);
    SV *obj = ST(0);
    if (!SvROK(obj))
        Perl_croak(aTHX_ "%s is not a reference", c.argument);
    SV *inner = SvRV(obj);
    if (!SvOBJECT(inner) || SvTYPE(inner) >= SVt_PVAV || !sv_derived_from(obj, c.name))
        Perl_croak(aTHX_ "%s::DESTROY: the %s is not a %s object", c.name, c.argument, c.name);
    const IV address = SvIV(inner);
    if (!address)
        XSRETURN_EMPTY;
    sv_setiv(inner, 0);
    if (SvREFCNT(inner) > 1) {
        MAGIC *mg = sv_magicext(inner, nullptr, PERL_MAGIC_ext, &doomed_vtbl, INT2PTR(char *, address), 0);
        mg->mg_private = static_cast<U16>(kind);
    } else {
        c.release(INT2PTR(void *, address));
        release_kept(aTHX_ inner);
    }
    XSRETURN_EMPTY;
}

// Pello::_handle_classes(): the names of the table's classes, in its order.
// By hand: returns a list.
XS_INTERNAL(XS_Pello__handle_classes)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 0)
        usage(aTHX_ "Usage: Pello::_handle_classes()");
    EXTEND(SP, kHandleKinds);
    for (int k = 0; k < kHandleKinds; k++)
        ST(k) = sv_2mortal(newSVpv(kHandleClasses[k].name, 0));
    XSRETURN(kHandleKinds);
}

const Method kRows[] = {
    {"Pello::_handle_classes", XS_Pello__handle_classes},
};

}  // namespace

const MethodTable kClassesMethods = table_of(kRows);

void register_handle_classes(pTHX_ const char *file)
{
    for (int k = 0; k < kHandleKinds; k++) {
        if (!kHandleClasses[k].release)
            continue;
        CV *destroy = newXS(Perl_form(aTHX_ "%s::DESTROY", kHandleClasses[k].name), XS_Pello_handle_DESTROY, file);
        CvXSUBANY(destroy).any_i32 = k;
    }
}

}  // namespace pello_binding
