// The Perl binding of Pello: the bootstrap, the method handlers and the bridge
// from Perl file handles to C streams.
//
// Every handler follows the same shape: check the argument count, convert the
// plain arguments (integers and strings first, then defaulted ones, then object
// handles), call one engine or codec function, build the result. All checks and
// conversions come before the engine call, so a death leaves every image as it
// was. Nothing here holds a C++ object with a destructor across anything that
// can die (croak unwinds with longjmp), and the engine never throws.

#include "binding_p.h"
#include "bind_p.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <unistd.h>

using namespace pello_binding;


// ---- image lifecycle and palette ---------------------------------------

// By hand: defaults for missing trailing arguments, a new object as the result.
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

// By hand: returns a list.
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

// By hand: returns a list, empty for an index outside the palette.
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





// ---- stream bridge and image files ----------------------------------------

namespace {

using Reader = pelloImage *(*)(FILE *) noexcept;

// How a write to a descriptor ended.
enum class Wrote { kNoStream, kFailed, kRefused, kDone };

// Opens a stream on a descriptor it takes over, runs write(stream) (false
// when the writer wrote nothing because the image cannot be stored in its
// format), flushes the stream and closes it.
template <class Write>
Wrote write_to_descriptor(IV descriptor, Write write)
{
    FILE *stream = descriptor >= 0 && descriptor <= INT_MAX ? fdopen(static_cast<int>(descriptor), "wb") : nullptr;
    if (!stream)
        return Wrote::kNoStream;
    setvbuf(stream, nullptr, _IOFBF, kStreamBuffer);
    const bool fits = write(stream);
    const bool failed = fflush(stream) != 0 || ferror(stream);
    fclose(stream);
    return failed ? Wrote::kFailed : fits ? Wrote::kDone : Wrote::kRefused;
}

// A memory stream for one writer call, whose bytes become a string. Nothing
// between opening it and taking its bytes may die.
class Capture {
    char *buf_ = nullptr;  // set by the stream (before `stream`: initialised first)
    std::size_t size_ = 0;

public:
    Capture() : stream(open_memstream(&buf_, &size_)) {}
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    FILE *const stream;  // null when none could be had

    // Closes the stream: its bytes as a mortal string, or null when there
    // was no stream, it failed, or `wrote` says the writer failed.
    SV *bytes(pTHX_ bool wrote = true)
    {
        const bool ok = stream && fclose(stream) == 0 && wrote;
        SV *sv = ok ? sv_2mortal(newSVpvn(buf_ ? buf_ : "", size_)) : nullptr;
        std::free(buf_);
        return sv;
    }
};

// __Gif(image, descriptor) and __Pello: take over the descriptor and close
// it; the object, false when the image cannot be stored in the format, or
// the empty list when the stream failed.
template <auto Writer, Usage U>
void descriptor_writer(pTHX_ CV *cv)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 2)
        usage(aTHX_ U.text);
    IV descriptor = SvIV(ST(1));
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    switch (write_to_descriptor(descriptor, [im](FILE *stream) { return Writer(im, stream); })) {
    case Wrote::kDone:
        RETURN_SELF();
    case Wrote::kRefused:
        XSRETURN_NO;
    default:
        XSRETURN_EMPTY;
    }
}

}  // namespace

namespace {

// newFromGif, newFromXbm, newFromPello and newFromPng (packname, filehandle):
// the codec reads a stream on a duplicate of the handle's descriptor; the new
// image, or undef with the class's errstr set.
template <Reader Read, Usage U>
void reading_constructor(pTHX_ CV *cv)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 2)
        usage(aTHX_ U.text);
    const char *handle_name = SvPV_nolen(ST(1));
    (void)SvPV_nolen(ST(0));
    FILE *stream = stream_for_handle(aTHX_ handle_name, "r");
    pelloImage *im = nullptr;
    if (stream) {
        begin_read();
        im = Read(stream);
        fclose(stream);
        end_read(aTHX_ kImageClass, im);
    } else {
        set_errstr(aTHX_ kImageClass, kNoDescriptor);
    }
    RETURN_OBJECT(kImageClass, im);
}

}  // namespace

// __newFromPngData(packname, bytes): the PNG reader on the bytes of a string,
// with no stream between (for in-memory handles).
// By hand: reads a string's bytes in place, with the readers' errstr convention.
XS_INTERNAL(XS_Pello__Image___newFromPngData)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 2)
        usage(aTHX_ "Usage: Pello::Image::__newFromPngData(packname=\"Pello::Image\", bytes)");
    (void)SvPV_nolen(ST(0));
    STRLEN size = 0;
    const char *bytes = SvPVbyte(ST(1), size);
    begin_read();
    pelloImage *im = size <= static_cast<STRLEN>(INT_MAX)
                         ? pelloImageCreateFromPngPtr(static_cast<int>(size), bytes)
                         : nullptr;
    end_read(aTHX_ kImageClass, im);
    RETURN_OBJECT(kImageClass, im);
}

// __PngData(image, level): the bytes of the PNG file as a string, written
// through a memory stream; nothing when the image cannot be written as PNG.
// By hand: a level mapped to the codec's, the bytes captured as a string.
XS_INTERNAL(XS_Pello__Image___PngData)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 2)
        usage(aTHX_ "Usage: Pello::Image::__PngData(image,level)");
    IV level = SvIV(ST(1));
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    const int zlib_level = level >= -1 && level <= 9 ? static_cast<int>(level) : 10;  // 10: refused
    Capture c;
    const bool written = c.stream && pelloImagePng(im, c.stream, zlib_level) != 0;
    SV *bytes = c.bytes(aTHX_ written);
    if (!bytes)
        XSRETURN_EMPTY;
    ST(0) = bytes;
    XSRETURN(1);
}

// __Png(image, descriptor, level) takes over the descriptor and closes it;
// level -1 is the default. Nothing is returned when the image cannot be
// written as PNG (no pixels) or the stream failed.
// By hand: a level mapped to the codec's, and a refused image gives the empty list.
XS_INTERNAL(XS_Pello__Image___Png)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 3)
        usage(aTHX_ "Usage: Pello::Image::__Png(image,filedescriptor,level)");
    IV descriptor = SvIV(ST(1));
    IV level = SvIV(ST(2));
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    const int zlib_level = level >= -1 && level <= 9 ? static_cast<int>(level) : 10;  // 10: refused
    const Wrote wrote = write_to_descriptor(descriptor, [im, zlib_level](FILE *stream) {
        return pelloImagePng(im, stream, zlib_level) != 0;
    });
    if (wrote != Wrote::kDone)
        XSRETURN_EMPTY;
    RETURN_SELF();
}


// In-memory handles skip the streams: __newFromGifData reads the file's bytes
// from a string in place, and __GifData returns the bytes of the file.
//
// Given a handle instead of a string, __newFromGifData reads the handle's
// bytes through its PerlIO layers a block at a time from where the script
// stands, into a block the size of a stream buffer (never the whole file);
// the bytes fetched past the end of what the reader takes are given back to
// the handle. The Perl side passes only handles whose layers are all the C
// library's (files, in-memory scalars, pipes and sockets): a layer of Perl
// code must not run, and perhaps die, in the middle of the reader.
//
// An in-memory handle (one with no descriptor) is the exception: it is read
// to its end in one go, through PerlIO_read, into one block of its size
// (rest_of): its bytes are in memory already, and the reader decodes a block
// holding the whole image fastest. What the reader leaves is given back with
// PerlIO_unread, as for any other handle.
namespace {
struct HandleBlocks {
    PerlIO *handle;
    bool whole;                     // read the handle to its end as one block
    unsigned char *block = nullptr; // from std::malloc, `room` bytes
    std::size_t room = 0;
    std::size_t got = 0;            // the length of the last block read

    // Nothing here dies: a block that cannot grow ends the data.
    static std::size_t next(void *context, const unsigned char **bytes) noexcept
    {
        dTHX;
        auto *h = static_cast<HandleBlocks *>(context);
        h->got = 0;
        for (;;) {
            if (h->got == h->room) {
                const std::size_t room = h->room ? 2 * h->room : kStreamBuffer;
                void *grown = room > h->room ? std::realloc(h->block, room) : nullptr;
                if (!grown)
                    break;
                h->block = static_cast<unsigned char *>(grown);
                h->room = room;
            }
            const SSize_t n = PerlIO_read(h->handle, h->block + h->got, h->room - h->got);
            if (n <= 0)
                break;
            h->got += static_cast<std::size_t>(n);
            if (!h->whole)
                break;
        }
        *bytes = h->block;
        return h->got;
    }

    // Gives the last `left` bytes of the last block back to the handle.
    void give_back(pTHX_ std::size_t left) const
    {
        if (left == 0 || left > got)
            return;
        PerlIO_unread(handle, block + (got - left), static_cast<Size_t>(left));
    }
};

void free_block(pTHX_ void *block)
{
    std::free(block);
}

// How many bytes an in-memory handle holds from where it stands to its end,
// learnt by seeking there and back; 0 when that cannot be learnt.
std::size_t rest_of(pTHX_ PerlIO *handle)
{
    const Off_t at = PerlIO_tell(handle);
    if (at < 0 || PerlIO_seek(handle, 0, SEEK_END) != 0)
        return 0;
    const Off_t end = PerlIO_tell(handle);
    if (PerlIO_seek(handle, at, SEEK_SET) != 0)
        return 0;
    return end > at ? static_cast<std::size_t>(end - at) : 0;
}

bool is_handle(pTHX_ SV *sv)
{
    if (isGV_with_GP(sv))
        return true;
    if (!SvROK(sv))
        return false;
    const svtype type = SvTYPE(SvRV(sv));
    return type == SVt_PVGV || type == SVt_PVIO;
}

pelloImage *gif_from_handle(pTHX_ SV *sv)
{
    IO *io = sv_2io(sv);
    PerlIO *handle = io ? IoIFP(io) : nullptr;
    if (!handle)
        return nullptr;
    HandleBlocks blocks{handle, PerlIO_fileno(handle) < 0};
    if (blocks.whole) {
        // Room for the rest and one byte more, so that one read takes it all
        // and the next finds the end without the block growing.
        const std::size_t rest = rest_of(aTHX_ handle);
        blocks.block = rest ? static_cast<unsigned char *>(std::malloc(rest + 1)) : nullptr;
        blocks.room = blocks.block ? rest + 1 : 0;
    }
    const pelloByteSource source{HandleBlocks::next, &blocks};
    std::size_t left = 0;
    pelloImage *im = pelloImageCreateFromGifSource(&source, &left);
    // Giving bytes back can run a layer's code; the scope frees the block.
    ENTER;
    SAVEDESTRUCTOR_X(free_block, blocks.block);
    blocks.give_back(aTHX_ left);
    LEAVE;
    return im;
}
}  // namespace

// By hand: a string or a handle, read through PerlIO.
XS_INTERNAL(XS_Pello__Image___newFromGifData)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 2)
        usage(aTHX_ "Usage: Pello::Image::__newFromGifData(packname=\"Pello::Image\", data)");
    (void)SvPV_nolen(ST(0));
    pelloImage *im = nullptr;
    if (is_handle(aTHX_ ST(1))) {
        begin_read();
        im = gif_from_handle(aTHX_ ST(1));
    } else {
        STRLEN size;
        const char *data = SvPVbyte(ST(1), size);
        begin_read();
        im = pelloImageCreateFromGifBuffer(data, size);
    }
    end_read(aTHX_ kImageClass, im);
    RETURN_OBJECT(kImageClass, im);
}

// By hand: hands the codec's buffer to a Perl string.
XS_INTERNAL(XS_Pello__Image___GifData)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 1)
        usage(aTHX_ "Usage: Pello::Image::__GifData(image)");
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    std::size_t size = 0;
    unsigned char *bytes = pelloImageGifBuffer(im, &size);
    if (!bytes)
        XSRETURN_EMPTY;
    if (size == 0) {
        // Too large for GIF's 16-bit sizes: nothing was written.
        std::free(bytes);
        XSRETURN_UNDEF;
    }
#if defined(MYMALLOC) || defined(PERL_TRACK_MEMPOOL) || defined(PERL_IMPLICIT_SYS)
    // Perl's strings do not come from the C library's malloc here: copied.
    SV *result = newSVpvn(reinterpret_cast<const char *>(bytes), size);
    std::free(bytes);
#else
    // The string takes the buffer over, so a large file is never held
    // twice. The buffer ends with two zero bytes: one ends the string, and
    // the other leaves Perl room to share the buffer when the string is
    // copied (as gif's return value is).
    SV *result = newSV_type(SVt_PV);
    sv_usepvn_flags(result, reinterpret_cast<char *>(bytes), size + 1, SV_HAS_TRAILING_NUL);
    SvCUR_set(result, size);
#endif
    EXTEND(SP, 1);
    ST(0) = sv_2mortal(result);
    XSRETURN(1);
}

// ---- drawing and copies -----------------------------------------------------




// line gathers its one-pixel lines in palette indices into the image's
// pending lines, drawn all at once by the next method that takes the image
// (image_arg) or when enough have gathered.
// By hand: takes the image without drawing its pending lines.
XS_INTERNAL(XS_Pello__Image_line)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 6)
        usage(aTHX_ "Usage: Pello::Image::line(image,x1,y1,x2,y2,color)");
    int x1 = int_arg(aTHX_ ST(1));
    int y1 = int_arg(aTHX_ ST(2));
    int x2 = int_arg(aTHX_ ST(3));
    int y2 = int_arg(aTHX_ ST(4));
    int color = int_arg(aTHX_ ST(5));
    pelloImage *im = gathering_image_arg(aTHX_ ST(0), "image");
    pelloImageLineLater(im, x1, y1, x2, y2, color);
    RETURN_SELF();
}









// ---- polygons, brushes, tiles and styles ---------------------------------------

namespace {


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

// The code of method `name` of objects of `stash`, or null.
CV *method_of(pTHX_ HV *stash, const char *name)
{
    GV *gv = gv_fetchmethod_autoload(stash, name, FALSE);
    return gv && isGV(gv) ? GvCV(gv) : nullptr;
}

// Whether the method `name` of objects of `stash` is the code that the
// stash's own variable `own` refers to.
bool method_is(pTHX_ HV *stash, const char *name, const char *own, I32 own_length)
{
    SV **entry = hv_fetch(stash, own, own_length, 0);
    SV *ref = entry && isGV(*entry) ? GvSV(reinterpret_cast<GV *>(*entry)) : nullptr;
    CV *code = method_of(aTHX_ stash, name);
    return ref && SvROK(ref) && code && reinterpret_cast<SV *>(code) == SvRV(ref);
}

// The points array of a Pello::Polygon, when its vertices can be read from
// it directly: an object of that class itself whose length and getPt are
// the module's own, so that the values are what calling the methods gives.
// The array comes from the class's own accessor (_points), asked once.
// Null when that is not so.
AV *direct_points(pTHX_ SV *poly)
{
    if (!SvROK(poly))
        return nullptr;
    SV *obj = SvRV(poly);
    if (!SvOBJECT(obj))
        return nullptr;
    HV *stash = SvSTASH(obj);
    if (!stash || stash != gv_stashpvs("Pello::Polygon", 0) ||
        !method_is(aTHX_ stash, "length", "OWN_LENGTH", 10) || !method_is(aTHX_ stash, "getPt", "OWN_GETPT", 9))
        return nullptr;
    CV *accessor = method_of(aTHX_ stash, "_points");
    if (!accessor)
        return nullptr;
    dSP;
    PUSHMARK(SP);
    EXTEND(SP, 1);
    PUSHs(poly);
    PUTBACK;
    const int count = call_sv(reinterpret_cast<SV *>(accessor), G_SCALAR);
    SPAGAIN;
    SV *list = count == 1 ? POPs : nullptr;
    PUTBACK;
    // The reference returned is a mortal: it holds the array for the call.
    if (!list || SvGMAGICAL(list) || !SvROK(list) || SvTYPE(SvRV(list)) != SVt_PVAV || SvRMAGICAL(SvRV(list)))
        return nullptr;
    return reinterpret_cast<AV *>(SvRV(list));
}

// Vertex i of such an array, as getPt gives it; false when the entry is not
// a plain array of two plain values (then the methods are asked instead).
bool direct_vertex(pTHX_ AV *av, SSize_t i, pelloPoint &p)
{
    SV **pt = av_fetch(av, i, 0);
    if (!pt || SvGMAGICAL(*pt) || !SvROK(*pt) || SvTYPE(SvRV(*pt)) != SVt_PVAV || SvRMAGICAL(SvRV(*pt)))
        return false;
    AV *xy = reinterpret_cast<AV *>(SvRV(*pt));
    if (av_top_index(xy) != 1)
        return false;
    SV **x = av_fetch(xy, 0, 0);
    SV **y = av_fetch(xy, 1, 0);
    if (!x || !y || SvGMAGICAL(*x) || SvGMAGICAL(*y))
        return false;
    p.x = clamp_int(SvIV(*x));
    p.y = clamp_int(SvIV(*y));
    return true;
}

void draw_polygon(pTHX_ pelloImage *im, SV *poly, int color, PolygonEngine engine)
{
    AV *direct = direct_points(aTHX_ poly);
    IV n = direct ? static_cast<IV>(av_top_index(direct) + 1) : polygon_length(aTHX_ poly);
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
        if (!direct || !direct_vertex(aTHX_ direct, static_cast<SSize_t>(i), points[i]))
            points[i] = polygon_vertex(aTHX_ poly, i);
    engine(im, points, static_cast<int>(n), color);
    LEAVE;
}

// polygon, filledPolygon and polyline (image, poly, color): the colour, the
// image, then the vertices, asked of the polygon; the object returned.
template <PolygonEngine Engine, Usage U>
void polygon_drawing(pTHX_ CV *cv)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 3)
        usage(aTHX_ U.text);
    int color = int_arg(aTHX_ ST(2));
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    draw_polygon(aTHX_ im, ST(1), color, Engine);
    XSRETURN(1);
}


}  // namespace

// By hand: takes any number of arguments.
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




namespace {

// Small, Large, MediumBold and Tiny ([packname]): the built-in font.
template <const pelloFontPtr *Font, Usage U>
void font_constructor(pTHX_ CV *cv)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items > 1)
        usage(aTHX_ U.text);
    if (items == 1)
        (void)SvPV_nolen(ST(0));
    RETURN_OBJECT(kFontClass, const_cast<pelloFont *>(*Font));
}

}  // namespace



// ---- constants and the debug flag ---------------------------------------------

// By hand: a lookup by name.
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

// By hand: an optional argument that sets a process-wide flag; the result a number.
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

// ---- scalable text: font faces ------------------------------------------------
// Pello::Face (lib/Pello/Face.pm) reads the named options and calls these
// with every argument in place.

namespace {

pelloFace *face_arg(pTHX_ SV *sv)
{
    return static_cast<pelloFace *>(handle_arg(aTHX_ sv, kFace, "face"));
}

// Leaves the eight coordinates of a text box on the stack.
#define RETURN_BOX(box)                                    \
    do {                                                   \
        SP = MARK;                                         \
        EXTEND(SP, 8);                                     \
        for (int k_ = 0; k_ < 8; k_++)                     \
            PUSHs(sv_2mortal(newSViv((box)[k_])));         \
        PUTBACK;                                           \
        return;                                            \
    } while (0)

}  // namespace

// Returns the new face, or undef and the reason it could not be loaded.
// By hand: returns (undef, reason) on failure.
XS_INTERNAL(XS_Pello__Face__new)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 4)
        usage(aTHX_ "Usage: Pello::Face::_new(packname, file, size, index)");
    STRLEN length;
    const char *path = SvPV(ST(1), length);
    int size = int_arg(aTHX_ ST(2));
    int index = int_arg(aTHX_ ST(3));
    (void)SvPV_nolen(ST(0));
    char reason[pelloFaceReasonSize];
    pelloFace *face = nullptr;
    if (std::strlen(path) != length)
        std::snprintf(reason, sizeof reason, "a font file name cannot hold a zero byte");
    else
        face = pelloFaceCreate(path, size, index, reason);
    if (face)
        RETURN_OBJECT(kHandleClasses[kFace].name, face);
    SP = MARK;
    EXTEND(SP, 2);
    PUSHs(&PL_sv_undef);
    PUSHs(sv_2mortal(newSVpv(reason, 0)));
    PUTBACK;
}

// size, index, faces, ascender, descender, lineHeight, cacheLimit, cached
// By hand: returns a list of the record's fields.
XS_INTERNAL(XS_Pello__Face__metrics)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 1)
        usage(aTHX_ "Usage: Pello::Face::_metrics(face)");
    pelloFace *f = face_arg(aTHX_ ST(0));
    int values[8] = {f->size, f->index, f->faces, f->ascender, f->descender, f->lineHeight,
                     f->cacheLimit, f->cached};
    RETURN_BOX(values);
}

// By hand: floating-point and string-length arguments; returns a list.
XS_INTERNAL(XS_Pello__Face__measure)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 4)
        usage(aTHX_ "Usage: Pello::Face::_measure(face, s, angle, antialias)");
    STRLEN length;
    const char *s = SvPV(ST(1), length);  // a character string's bytes are UTF-8
    NV angle = SvNV(ST(2));
    int antialias = SvTRUE(ST(3)) ? 1 : 0;
    pelloFace *f = face_arg(aTHX_ ST(0));
    int box[8];
    pelloFaceMeasure(f, s, length, angle, antialias, box);
    RETURN_BOX(box);
}

// Behind Pello::Image::text: the face draws on the image.
// By hand: floating-point and string-length arguments; returns a list.
XS_INTERNAL(XS_Pello__Face__draw)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 8)
        usage(aTHX_ "Usage: Pello::Face::_draw(face, image, x, y, s, color, angle, antialias)");
    int x = int_arg(aTHX_ ST(2));
    int y = int_arg(aTHX_ ST(3));
    STRLEN length;
    const char *s = SvPV(ST(4), length);
    int color = int_arg(aTHX_ ST(5));
    NV angle = SvNV(ST(6));
    int antialias = SvTRUE(ST(7)) ? 1 : 0;
    pelloFace *f = face_arg(aTHX_ ST(0));
    pelloImage *im = image_arg(aTHX_ ST(1), "image");
    int box[8];
    pelloImageText(im, f, x, y, s, length, color, angle, antialias, box);
    RETURN_BOX(box);
}

// ---- strokes, filled shapes, polylines --------------------------------------

// By hand: gets with one argument and sets (returning the object) with two, the width converted first.
XS_INTERNAL(XS_Pello__Image_lineWidth)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items < 1 || items > 2)
        usage(aTHX_ "Usage: Pello::Image::lineWidth(image, width=undef)");
    int width = items == 2 ? int_arg(aTHX_ ST(1)) : 0;
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    if (items == 1)
        RETURN_INT(pelloImageGetLineWidth(im));
    pelloImageSetLineWidth(im, width);
    RETURN_SELF();
}




// The flat list x1, y1, x2, y2, ... is read into a block that the scope
// releases, so an element whose reading dies (a tied value) frees it too.
// By hand: reads an array of numbers.
XS_INTERNAL(XS_Pello__Image_lines)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 3)
        usage(aTHX_ "Usage: Pello::Image::lines(image,xy,color)");
    int color = int_arg(aTHX_ ST(2));
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    SV *ref = ST(1);
    SvGETMAGIC(ref);
    if (!SvROK(ref) || SvTYPE(SvRV(ref)) != SVt_PVAV)
        Perl_croak(aTHX_ "xy is not an array reference");
    AV *av = reinterpret_cast<AV *>(SvRV(ref));
    SSize_t count = av_len(av) + 1;
    if (count % 4 != 0)
        Perl_croak(aTHX_ "xy holds %ld numbers, not four for each line", static_cast<long>(count));
    if (count / 4 > INT_MAX || static_cast<std::size_t>(count) > SIZE_MAX / sizeof(int))
        Perl_croak(aTHX_ "malloc returned NULL at lines().\n");
    if (count == 0)
        RETURN_SELF();
    int *xy = static_cast<int *>(std::malloc(static_cast<std::size_t>(count) * sizeof(int)));
    if (!xy)
        Perl_croak(aTHX_ "malloc returned NULL at lines().\n");
    ENTER;
    SAVEDESTRUCTOR_X(free_block, xy);
    // Element by element: reading one can run Perl code (a tied value) that
    // changes the array, so the array is looked at afresh for each; what is
    // gone by then reads as 0. A plain integer is read as it is.
    const bool plain_array = !SvMAGICAL(av);
    for (SSize_t i = 0; i < count; i++) {
        SV *item = nullptr;
        if (plain_array) {
            item = i <= AvFILLp(av) ? AvARRAY(av)[i] : nullptr;
        } else {
            SV **fetched = av_fetch(av, i, 0);
            item = fetched ? *fetched : nullptr;
        }
        if (!item)
            xy[i] = 0;
        else if (SvIOK_notUV(item) && !SvGMAGICAL(item))
            xy[i] = clamp_int(SvIVX(item));
        else
            xy[i] = int_arg(aTHX_ item);
    }
    pelloImageLines(im, xy, static_cast<int>(count / 4), color);
    LEAVE;
    RETURN_SELF();
}

// By hand: one or five arguments; returns a list when reading.
XS_INTERNAL(XS_Pello__Image_clipRect)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 1 && items != 5)
        usage(aTHX_ "Usage: Pello::Image::clipRect(image, x1, y1, x2, y2)");
    int c[4] = {0, 0, 0, 0};
    for (int i = 0; i + 1 < items; i++)
        c[i] = int_arg(aTHX_ ST(i + 1));
    pelloImage *im = image_arg(aTHX_ ST(0), "image");
    if (items == 5) {
        pelloImageSetClip(im, c[0], c[1], c[2], c[3]);
        RETURN_SELF();
    }
    pelloImageGetClip(im, &c[0], &c[1], &c[2], &c[3]);
    EXTEND(SP, 4);
    for (int i = 0; i < 4; i++)
        ST(i) = sv_2mortal(newSViv(c[i]));
    XSRETURN(4);
}

// ---- animated GIF ---------------------------------------------------------------
//
// Pello::Animation (lib/Pello/Animation.pm) works through two handle classes:
// Pello::Animation::_Writer, whose calls give back the bytes they wrote, and
// Pello::Animation::_Reader, which keeps a stream on a duplicate of the
// handle's descriptor and brings it back to its own position before every
// read, so that whatever else moves the shared offset in between does not
// matter.

namespace {

const char kAnimationClass[] = "Pello::Animation";  // the Perl class whose errstr the reader sets

struct AnimReaderHandle {
    FILE *in;
    long start;  // where the GIF begins in the stream
    long pos;    // where the next read continues
    pelloGifAnimReader *reader;
};

void *anim_arg(pTHX_ SV *sv, HandleKind kind)
{
    return handle_arg(aTHX_ sv, kind, "animation");
}

}  // namespace

// By hand: fills an options record, undef meaning none.
XS_INTERNAL(XS_Pello__Animation__writer_new)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 5)
        usage(aTHX_ "Usage: Pello::Animation::_writer_new(width,height,loop,optimize,palette)");
    pelloGifAnimOptions options{};
    options.width = int_arg(aTHX_ ST(0));
    options.height = int_arg(aTHX_ ST(1));
    options.loop = SvOK(ST(2)) ? int_arg(aTHX_ ST(2)) : -1;
    options.optimize = SvTRUE(ST(3)) ? 1 : 0;
    options.palette = SvOK(ST(4)) ? image_arg(aTHX_ ST(4), "palette") : nullptr;
    RETURN_OBJECT(kHandleClasses[kAnimWriter].name, pelloGifAnimWriterCreate(&options));
}

// Returns (status, bytes): status 0 when the frame was written.
// By hand: fills a frame record; returns (status, bytes).
XS_INTERNAL(XS_Pello__Animation___Writer_add)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 7)
        usage(aTHX_ "Usage: Pello::Animation::_Writer::add(writer,image,left,top,delay,disposal,transparent)");
    pelloGifFrame frame{};
    frame.left = int_arg(aTHX_ ST(2));
    frame.top = int_arg(aTHX_ ST(3));
    frame.delay = int_arg(aTHX_ ST(4));
    frame.disposal = int_arg(aTHX_ ST(5));
    frame.transparent = int_arg(aTHX_ ST(6));
    auto *w = static_cast<pelloGifAnimWriter *>(anim_arg(aTHX_ ST(0), kAnimWriter));
    pelloImage *im = image_arg(aTHX_ ST(1), "image");
    Capture c;
    int status = c.stream ? pelloGifAnimAdd(w, im, &frame, c.stream) : pelloGifAnimNoMemory;
    SV *bytes = c.bytes(aTHX);
    SP = MARK;
    EXTEND(SP, 2);
    PUSHs(sv_2mortal(newSViv(status)));
    PUSHs(bytes ? bytes : &PL_sv_undef);
    PUTBACK;
}

// By hand: returns the bytes written, captured.
XS_INTERNAL(XS_Pello__Animation___Writer_finish)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 1)
        usage(aTHX_ "Usage: Pello::Animation::_Writer::finish(writer)");
    auto *w = static_cast<pelloGifAnimWriter *>(anim_arg(aTHX_ ST(0), kAnimWriter));
    Capture c;
    if (c.stream)
        pelloGifAnimFinish(w, c.stream);
    SV *bytes = c.bytes(aTHX);
    ST(0) = bytes ? bytes : &PL_sv_undef;
    XSRETURN(1);
}

// By hand: opens a stream and makes a record of the binding's own.
XS_INTERNAL(XS_Pello__Animation__reader_new)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 2)
        usage(aTHX_ "Usage: Pello::Animation::_reader_new(filehandle,every_image)");
    const char *handle_name = SvPV_nolen(ST(0));
    int every_image = SvTRUE(ST(1)) ? 1 : 0;
    FILE *stream = stream_for_handle(aTHX_ handle_name, "r");
    if (!stream) {
        set_errstr(aTHX_ kAnimationClass, kNoDescriptor);
        XSRETURN_UNDEF;
    }
    long start = ftell(stream);
    begin_read();
    pelloGifAnimReader *reader = start >= 0 ? pelloGifAnimReaderCreate(stream, every_image, 0) : nullptr;
    auto *h = reader ? static_cast<AnimReaderHandle *>(std::malloc(sizeof(AnimReaderHandle))) : nullptr;
    if (reader && !h)
        pelloNoteError(pelloErrorMemory);
    end_read(aTHX_ kAnimationClass, h);
    if (!h) {
        if (reader)
            pelloGifAnimReaderDestroy(reader);
        fclose(stream);
        XSRETURN_UNDEF;
    }
    *h = AnimReaderHandle{stream, start, start, reader};
    RETURN_OBJECT(kHandleClasses[kAnimReader].name, h);
}

// By hand: returns a list.
XS_INTERNAL(XS_Pello__Animation___Reader_info)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 1)
        usage(aTHX_ "Usage: Pello::Animation::_Reader::info(reader)");
    auto *h = static_cast<AnimReaderHandle *>(anim_arg(aTHX_ ST(0), kAnimReader));
    pelloGifAnimInfo info{};
    pelloGifAnimReaderInfo(h->reader, &info);
    SP = MARK;
    EXTEND(SP, 5);
    PUSHs(sv_2mortal(newSViv(info.width)));
    PUSHs(sv_2mortal(newSViv(info.height)));
    PUSHs(info.loop >= 0 ? sv_2mortal(newSViv(info.loop)) : &PL_sv_undef);
    PUSHs(sv_2mortal(newSViv(info.frames)));
    PUSHs(sv_2mortal(newSViv(info.images)));
    PUTBACK;
}

// Composites the next frame: (left, top, width, height, delay, disposal,
// transparent, images), or the empty list after the last. Its canvas is
// made only when asked for (canvas).
// By hand: seeks the stream and returns a list.
XS_INTERNAL(XS_Pello__Animation___Reader_advance)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 1)
        usage(aTHX_ "Usage: Pello::Animation::_Reader::advance(reader)");
    auto *h = static_cast<AnimReaderHandle *>(anim_arg(aTHX_ ST(0), kAnimReader));
    pelloGifFrame frame{};
    int got = 0;
    if (fseek(h->in, h->pos, SEEK_SET) == 0) {
        begin_read();
        got = pelloGifAnimAdvance(h->reader, h->in, &frame);
        if (!got && pelloLastError() != pelloErrorNone)
            set_errstr(aTHX_ kAnimationClass, pelloErrorMessage(pelloLastError()));
        long pos = ftell(h->in);
        if (pos >= 0)
            h->pos = pos;
    }
    SP = MARK;
    if (!got) {
        PUTBACK;
        XSRETURN_EMPTY;
    }
    EXTEND(SP, 8);
    const int fields[] = {frame.left, frame.top, frame.width, frame.height, frame.delay,
                          frame.disposal, frame.transparent, frame.images};
    for (int v : fields)
        PUSHs(sv_2mortal(newSViv(v)));
    PUTBACK;
}

// The canvas of the frame advance composited last, as a new image; undef
// (errstr set) when there is none or no memory for it.
// By hand: sets errstr when there is no canvas.
XS_INTERNAL(XS_Pello__Animation___Reader_canvas)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 1)
        usage(aTHX_ "Usage: Pello::Animation::_Reader::canvas(reader)");
    auto *h = static_cast<AnimReaderHandle *>(anim_arg(aTHX_ ST(0), kAnimReader));
    begin_read();
    pelloImage *im = pelloGifAnimCanvas(h->reader);
    if (!im)
        set_errstr(aTHX_ kAnimationClass, pelloErrorMessage(pelloLastError() ? pelloLastError() : pelloErrorData));
    RETURN_OBJECT(kImageClass, im);
}

// By hand: resets the binding's own record as well.
XS_INTERNAL(XS_Pello__Animation___Reader_rewind)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 1)
        usage(aTHX_ "Usage: Pello::Animation::_Reader::rewind(reader)");
    auto *h = static_cast<AnimReaderHandle *>(anim_arg(aTHX_ ST(0), kAnimReader));
    pelloGifAnimRewind(h->reader);
    h->pos = h->start;
    RETURN_SELF();
}

void pello_binding::release_anim_reader(void *record) noexcept
{
    auto *h = static_cast<AnimReaderHandle *>(record);
    pelloGifAnimReaderDestroy(h->reader);
    fclose(h->in);
    std::free(h);
}

// ---- bootstrap ------------------------------------------------------------

namespace {

// What the rows below call where no engine function has the method's shape.

int colors_total(pelloImage *im) noexcept { return im->colorsTotal; }
int transparent_of(pelloImage *im) noexcept { return im->transparent; }
int interlace_of(pelloImage *im) noexcept { return im->interlace; }
void set_interlace(pelloImage *im, Defined on) noexcept { pelloImageInterlace(im, on.value); }

// flush: taking the image draws its pending lines; nothing more to do.
void settle(pelloImage *) noexcept {}

// char and charUp take their character as a string and draw its first byte.
template <void (*Engine)(pelloImage *, pelloFontPtr, int, int, int, int) noexcept>
void char_of(pelloImage *im, pelloFontPtr f, int x, int y, signed char c, int color) noexcept
{
    Engine(im, f, x, y, c, color);
}

template <int pelloFont::*Field>
int font_field(pelloFontPtr f) noexcept
{
    return f->*Field;
}

}  // namespace

namespace {

// The method table, in its fixed registration order.
const Method kMethods[] = {
    {"Pello::constant", XS_Pello_constant},
    {"Pello::Image::Debug", XS_Pello__Image_Debug},
    {"Pello::Image::new", XS_Pello__Image_new},
    {"Pello::Image::newFromGif", reading_constructor<pelloImageCreateFromGif, "Usage: Pello::Image::newFromGif(packname=\"Pello::Image\", filehandle)">},
    {"Pello::Image::newFromXbm", reading_constructor<pelloImageCreateFromXbm, "Usage: Pello::Image::newFromXbm(packname=\"Pello::Image\", filehandle)">},
    {"Pello::Image::newFromPello", reading_constructor<pelloImageCreateFromPello, "Usage: Pello::Image::newFromPello(packname=\"Pello::Image\", filehandle)">},
    {"Pello::Image::__Gif", descriptor_writer<pelloImageGif, "Usage: Pello::Image::__Gif(image,filedescriptor)">},
    {"Pello::Image::__Pello", descriptor_writer<pelloImagePello, "Usage: Pello::Image::__Pello(image,filedescriptor)">},
    {"Pello::Image::transparent", property<transparent_of, pelloImageColorTransparent, "Usage: Pello::Image::transparent(image, ...)">},
    {"Pello::Image::getBounds", XS_Pello__Image_getBounds},
    {"Pello::Image::rgb", XS_Pello__Image_rgb},
    {"Pello::Image::boundsSafe", bound<pelloImageBoundsSafe, "Usage: Pello::Image::boundsSafe(image,x,y)">},
    {"Pello::Image::getPixel", bound<pelloImageGetPixel, "Usage: Pello::Image::getPixel(image,x,y)">},
    {"Pello::Image::setPixel", bound<pelloImageSetPixel, "Usage: Pello::Image::setPixel(image,x,y,color)">},
    {"Pello::Image::line", XS_Pello__Image_line},
    {"Pello::Image::dashedLine", bound<pelloImageDashedLine, "Usage: Pello::Image::dashedLine(image,x1,y1,x2,y2,color)">},
    {"Pello::Image::polygon", polygon_drawing<pelloImagePolygon, "Usage: Pello::Image::polygon(image,poly,color)">},
    {"Pello::Image::filledPolygon", polygon_drawing<pelloImageFilledPolygon, "Usage: Pello::Image::filledPolygon(image,poly,color)">},
    {"Pello::Image::rectangle", bound<pelloImageRectangle, "Usage: Pello::Image::rectangle(image,x1,y1,x2,y2,color)">},
    {"Pello::Image::filledRectangle", bound<pelloImageFilledRectangle, "Usage: Pello::Image::filledRectangle(image,x1,y1,x2,y2,color)">},
    {"Pello::Image::arc", bound<pelloImageArc, "Usage: Pello::Image::arc(image,cx,cy,w,h,s,e,color)">},
    {"Pello::Image::fillToBorder", bound<pelloImageFillToBorder, "Usage: Pello::Image::fillToBorder(image,x,y,border,color)">},
    {"Pello::Image::fill", bound<pelloImageFill, "Usage: Pello::Image::fill(image,x,y,color)">},
    {"Pello::Image::setBrush", lending<pelloImageSetBrush, kKeptBrush, "Usage: Pello::Image::setBrush(image,brush)">},
    {"Pello::Image::setTile", lending<pelloImageSetTile, kKeptTile, "Usage: Pello::Image::setTile(image,tile)">},
    {"Pello::Image::setStyle", XS_Pello__Image_setStyle},
    {"Pello::Image::colorAllocate", bound<pelloImageColorAllocate, "Usage: Pello::Image::colorAllocate(image,r,g,b)">},
    {"Pello::Image::colorClosest", bound<pelloImageColorClosest, "Usage: Pello::Image::colorClosest(image,r,g,b)">},
    {"Pello::Image::colorExact", bound<pelloImageColorExact, "Usage: Pello::Image::colorExact(image,r,g,b)">},
    {"Pello::Image::colorsTotal", bound<colors_total, "Usage: Pello::Image::colorsTotal(image)">},
    {"Pello::Image::interlaced", property<interlace_of, set_interlace, "Usage: Pello::Image::interlaced(image, ...)">},
    {"Pello::Image::colorDeallocate", bound<pelloImageColorDeallocate, "Usage: Pello::Image::colorDeallocate(image,color)">},
    {"Pello::Image::copy", bound<pelloImageCopy, "Usage: Pello::Image::copy(destination,source,dstX,dstY,srcX,srcY,w,h)">},
    {"Pello::Image::copyResized", bound<pelloImageCopyResized, "Usage: Pello::Image::copyResized(destination,source,dstX,dstY,srcX,srcY,destW,destH,srcW,srcH)">},
    {"Pello::Image::char", bound<char_of<pelloImageChar>, "Usage: Pello::Image::char(image,font,x,y,c,color)">},
    {"Pello::Image::charUp", bound<char_of<pelloImageCharUp>, "Usage: Pello::Image::charUp(image,font,x,y,c,color)">},
    {"Pello::Image::string", bound<pelloImageString, "Usage: Pello::Image::string(image,font,x,y,s,color)">},
    {"Pello::Image::stringUp", bound<pelloImageStringUp, "Usage: Pello::Image::stringUp(image,font,x,y,s,color)">},
    {"Pello::Font::Small", font_constructor<&pelloFontSmall, "Usage: Pello::Font::Small(packname=\"Pello::Font\")">},
    {"Pello::Font::Large", font_constructor<&pelloFontLarge, "Usage: Pello::Font::Large(packname=\"Pello::Font\")">},
    {"Pello::Font::MediumBold", font_constructor<&pelloFontMediumBold, "Usage: Pello::Font::MediumBold(packname=\"Pello::Font\")">},
    {"Pello::Font::Tiny", font_constructor<&pelloFontTiny, "Usage: Pello::Font::Tiny(packname=\"Pello::Font\")">},
    {"Pello::Font::nchars", bound<font_field<&pelloFont::nchars>, "Usage: Pello::Font::nchars(font)">},
    {"Pello::Font::offset", bound<font_field<&pelloFont::offset>, "Usage: Pello::Font::offset(font)">},
    {"Pello::Font::width", bound<font_field<&pelloFont::w>, "Usage: Pello::Font::width(font)">},
    {"Pello::Font::height", bound<font_field<&pelloFont::h>, "Usage: Pello::Font::height(font)">},
    {"Pello::Face::_new", XS_Pello__Face__new},
    {"Pello::Face::_metrics", XS_Pello__Face__metrics},
    {"Pello::Face::_measure", XS_Pello__Face__measure},
    {"Pello::Face::_draw", XS_Pello__Face__draw},
    {"Pello::Image::lineWidth", XS_Pello__Image_lineWidth},
    {"Pello::Image::filledEllipse", bound<pelloImageFilledEllipse, "Usage: Pello::Image::filledEllipse(image,cx,cy,w,h,color)">},
    {"Pello::Image::pieSlice", bound<pelloImagePieSlice, "Usage: Pello::Image::pieSlice(image,cx,cy,w,h,s,e,color)">},
    {"Pello::Image::chord", bound<pelloImageChord, "Usage: Pello::Image::chord(image,cx,cy,w,h,s,e,color)">},
    {"Pello::Image::polyline", polygon_drawing<pelloImagePolyline, "Usage: Pello::Image::polyline(image,poly,color)">},
    {"Pello::Image::lines", XS_Pello__Image_lines},
    {"Pello::Image::clipRect", XS_Pello__Image_clipRect},
    {"Pello::Animation::_writer_new", XS_Pello__Animation__writer_new},
    {"Pello::Animation::_Writer::add", XS_Pello__Animation___Writer_add},
    {"Pello::Animation::_Writer::finish", XS_Pello__Animation___Writer_finish},
    {"Pello::Animation::_Writer::frames", bound<pelloGifAnimFrames, "Usage: Pello::Animation::_Writer::frames(writer)">},
    {"Pello::Animation::_reader_new", XS_Pello__Animation__reader_new},
    {"Pello::Animation::_Reader::info", XS_Pello__Animation___Reader_info},
    {"Pello::Animation::_Reader::advance", XS_Pello__Animation___Reader_advance},
    {"Pello::Animation::_Reader::canvas", XS_Pello__Animation___Reader_canvas},
    {"Pello::Animation::_Reader::rewind", XS_Pello__Animation___Reader_rewind},
    {"Pello::Image::__newFromGifData", XS_Pello__Image___newFromGifData},
    {"Pello::Image::__GifData", XS_Pello__Image___GifData},
    {"Pello::Image::newFromPng", reading_constructor<pelloImageCreateFromPng, "Usage: Pello::Image::newFromPng(packname=\"Pello::Image\", filehandle)">},
    {"Pello::Image::__Png", XS_Pello__Image___Png},
    {"Pello::Image::__newFromPngData", XS_Pello__Image___newFromPngData},
    {"Pello::Image::__PngData", XS_Pello__Image___PngData},
    {"Pello::Drawing::_flush", bound<settle, "Usage: Pello::Image::flush(image)">},
};

static_assert(sizeof(kMethods) / sizeof(kMethods[0]) == 73, "this file has 73 methods");

}  // namespace

// The version handshake: the library checks, before it registers anything,
// that it was built for this interpreter's API and from the same version as
// the Pello.pm that loads it (XS_VERSION, which both builds take from
// lib/Pello.pm), so that a stale library dies loudly at load.
#ifndef XS_VERSION
#error "XS_VERSION (the version in lib/Pello.pm) must be defined by the build"
#endif

XS_EXTERNAL(boot_Pello)
{
#ifdef dXSBOOTARGSXSAPIVERCHK
    dXSBOOTARGSXSAPIVERCHK;
#else
    dXSARGS;
    XS_VERSION_BOOTCHECK;
#endif
    PERL_UNUSED_VAR(items);
    static const char file[] = "Ext/Pello/Pello";
    // This file's table first, in its fixed order, then each other file's.
    const MethodTable tables[] = {
        table_of(kMethods),
        kClassesMethods,
        kLimitsMethods,
        kOperationsMethods,
        kPhotoMethods,
        kPathMethods,
        kThreadsMethods,
    };
    for (const MethodTable &t : tables)
        for (std::size_t i = 0; i < t.count; i++)
            newXS(t.rows[i].name, t.rows[i].handler, file);
    register_handle_classes(aTHX_ file);
#ifdef dXSBOOTARGSXSAPIVERCHK
    Perl_xs_boot_epilog(aTHX_ ax);
#else
    ST(0) = &PL_sv_yes;
    XSRETURN(1);
#endif
}
