// binding_p.h - what every file of the Perl binding shares: the interpreter's
// headers, the conversions of arguments and handles, the result macros and the
// method table's row. Private to Ext/Pello/.
#ifndef PELLO_EXT_BINDING_P_H
#define PELLO_EXT_BINDING_P_H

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

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "pello.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <unistd.h>

namespace pello_binding {

// ---- handle classes ---------------------------------------------------------
//
// Every Perl class whose objects carry the address of a C record (a scalar
// reference holding it as an integer, 0 once destroyed) has one row in
// kHandleClasses (Ext/Pello/classes.cpp), and only there: boot_Pello installs
// each row's DESTROY, Pello.pm installs each row's CLONE_SKIP (interpreter
// threads must not copy a record's address, or both copies would free it)
// from Pello::_handle_classes(), and the handle checks below name the class
// from it. A new class adds its kind to the enum and its row to the table.
enum HandleKind { kImage, kFont, kFace, kAnimWriter, kAnimReader, kPath, kHandleKinds };

struct HandleClass {
    const char *name;
    const char *argument;                    // what its messages call an object: "image"
    void (*release)(void *record) noexcept;  // frees the record; null: a static record, never freed
};

extern const HandleClass kHandleClasses[kHandleKinds];

inline constexpr char kImageClass[] = "Pello::Image";
inline constexpr char kFontClass[] = "Pello::Font";

// Dies with a fixed usage message; Perl appends the caller's location.
[[noreturn]] inline void usage(pTHX_ const char *message)
{
    Perl_croak(aTHX_ "%s", message);
}

// Whether sv is an object blessed into exactly the class named (the name
// compared in place: this test runs on every call of every method).
inline bool is_object_of(pTHX_ SV *sv, const char *name, std::size_t length)
{
    SvGETMAGIC(sv);
    if (!SvROK(sv))
        return false;
    SV *inner = SvRV(sv);
    if (!SvOBJECT(inner))
        return false;
    HV *stash = SvSTASH(inner);
    const char *klass = HvNAME_get(stash);
    return klass && static_cast<std::size_t>(HvNAMELEN_get(stash)) == length &&
           std::memcmp(klass, name, length) == 0;
}

inline bool is_image(pTHX_ SV *sv)
{
    return is_object_of(aTHX_ sv, kImageClass, sizeof kImageClass - 1);
}

// A record in use is never freed. Every handle check below holds the object
// for the rest of the call: a reference to it on the mortals' stack, let go
// when the statement that made the call ends. Perl code that runs meanwhile
// (a tied or overloaded argument, a polygon's own getPt) may drop its last
// reference or call DESTROY on it; DESTROY then finds it referenced and
// leaves the record to the last reference (handle_destroy, classes.cpp).
// An image lent as a brush or tile is held the same way by its borrower
// (keep_alive below).
inline void hold(pTHX_ SV *inner)
{
    // sv_2mortal(SvREFCNT_inc(inner)), in place: it runs on every call.
    SvREFCNT_inc_simple_void_NN(inner);
    EXTEND_MORTAL(1);
    PL_tmps_stack[++PL_tmps_ix] = inner;
    SvTEMP_on(inner);
}

// The record behind a handle of the given kind, held for the call; dies
// naming the argument when sv is not such an object or was destroyed.
inline void *handle_arg(pTHX_ SV *sv, HandleKind kind, const char *name)
{
    const char *klass = kHandleClasses[kind].name;
    if (!is_object_of(aTHX_ sv, klass, std::strlen(klass)))
        Perl_croak(aTHX_ "%s is not of type %s", name, klass);
    SV *inner = SvRV(sv);
    IV address = SvIV(inner);
    if (!address)
        Perl_croak(aTHX_ "%s is a destroyed %s object", name, klass);
    hold(aTHX_ inner);
    return INT2PTR(void *, address);
}

// The image behind an object handle, its pending lines not drawn, held for
// the call. Only objects blessed into exactly Pello::Image are accepted; a
// handle whose record was destroyed holds 0.
inline pelloImage *gathering_image_arg(pTHX_ SV *sv, const char *name)
{
    if (!is_image(aTHX_ sv))
        Perl_croak(aTHX_ "%s is not of type Pello::Image", name);
    SV *inner = SvRV(sv);
    IV address = SvIV(inner);
    if (!address)
        Perl_croak(aTHX_ "%s is a destroyed Pello::Image object", name);
    hold(aTHX_ inner);
    return INT2PTR(pelloImage *, address);
}

// The image behind an object handle, with the lines that `line` gathered on
// it drawn (pelloImageLineLater): every method but `line` sees and leaves
// the image as the lines drawn one by one would.
inline pelloImage *image_arg(pTHX_ SV *sv, const char *name)
{
    pelloImage *im = gathering_image_arg(aTHX_ sv, name);
    pelloImageFlush(im);
    return im;
}

inline pelloFontPtr font_arg(pTHX_ SV *sv)
{
    if (!sv_isa(sv, kFontClass))
        Perl_croak(aTHX_ "font is not of type Pello::Font");
    IV address = SvIV(SvRV(sv));
    if (!address)
        Perl_croak(aTHX_ "font is not of type Pello::Font");
    return INT2PTR(pelloFontPtr, address);
}

// Makes a new object of the given kind for a record, as a mortal; undef for
// a null record.
inline SV *new_handle(pTHX_ HandleKind kind, void *record)
{
    SV *obj = sv_newmortal();
    sv_setref_pv(obj, kHandleClasses[kind].name, record);
    return obj;
}

// Sets (message non-null) or clears (null) the errstr of the class named,
// read by its errstr method (lib/Pello.pm): $<class>::_errstr.
void set_errstr(pTHX_ const char *klass, const char *message);

// The error convention of the readers: begin_read clears the thread's
// reason (engine/limits.cpp) before a reader runs; end_read then clears the
// class's errstr when the reader gave a result, or sets it to the reason
// the reader noted ("damaged or unsupported data" when it noted none). A
// new reader's method calls both around its one engine call.
inline void begin_read()
{
    pelloClearError();
}

inline void end_read(pTHX_ const char *klass, const void *result)
{
    if (result) {
        set_errstr(aTHX_ klass, nullptr);
        return;
    }
    const int reason = pelloLastError();
    set_errstr(aTHX_ klass, pelloErrorMessage(reason == pelloErrorNone ? pelloErrorData : reason));
}

inline constexpr char kNoDescriptor[] = "the handle has no file descriptor to read";

// Integers beyond 32 bits are clamped to the nearest 32-bit value rather than
// wrapped: a coordinate of 2**32 stays far outside the image instead of
// landing on column 0.
inline int clamp_int(IV v)
{
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

inline int int_arg(pTHX_ SV *sv)
{
    return clamp_int(SvIV(sv));
}

// Keeps the Perl objects of an image's brush and tile alive while they are
// set: references to them hang off the image object's scalar as magic, and go
// with it (or with DESTROY). An image that is its own brush keeps no reference
// to itself, which would never be released.
inline MGVTBL keep_alive_vtbl = {};

inline void keep_alive(pTHX_ SV *image_obj, int slot, SV *other_obj)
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

inline void release_kept(pTHX_ SV *inner)
{
    sv_unmagicext(inner, PERL_MAGIC_ext, &keep_alive_vtbl);
}

enum { kKeptBrush = 0, kKeptTile = 1 };


// Image files are read and written in large blocks, not the C library's
// default of a few kilobytes per system call.
inline constexpr std::size_t kStreamBuffer = 1 << 16;

// Asks the Perl side (Pello::fileno) for the descriptor behind a file handle
// given in its string form, and opens a read stream on a duplicate of it. The
// duplicate is the stream's own: closing the stream after reading releases it
// and leaves the script's handle open and usable. Null when there is no such
// descriptor or no stream can be had.
inline FILE *stream_for_handle(pTHX_ const char *handle_name, const char *mode)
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

// One row of a method table: the Perl name and its handler. Each file of the
// binding keeps its own table; boot_Pello registers them all.
struct Method {
    const char *name;
    XSUBADDR_t handler;
};

struct MethodTable {
    const Method *rows;
    std::size_t count;
};

template <std::size_t N>
constexpr MethodTable table_of(const Method (&rows)[N])
{
    return {rows, N};
}

// The tables of the binding's other files, each defined in its own file
// (`const MethodTable kThreadsMethods = table_of(rows);` in Ext/Pello/threads.cpp,
// say) and registered by boot_Pello after Pello.cpp's own. A new file of the
// binding adds its line here and its name to boot_Pello's list.
extern const MethodTable kClassesMethods;  // Ext/Pello/classes.cpp
extern const MethodTable kLimitsMethods;   // Ext/Pello/limits.cpp

// Installs DESTROY for every class of kHandleClasses (Ext/Pello/classes.cpp).
void register_handle_classes(pTHX_ const char *file);

// Frees an animation reader's handle (Ext/Pello/Pello.cpp).
void release_anim_reader(void *record) noexcept;
extern const MethodTable kOperationsMethods;  // Ext/Pello/operations.cpp
extern const MethodTable kPhotoMethods;  // Ext/Pello/photo.cpp
extern const MethodTable kPathMethods;  // Ext/Pello/path.cpp
extern const MethodTable kThreadsMethods;  // Ext/Pello/threads.cpp

}  // namespace pello_binding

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

#endif
