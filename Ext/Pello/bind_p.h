// bind_p.h - the generic handler: a method of the binding written as a row,
// its conversions and its result derived from the engine function it calls.
//
//     {"Pello::Image::arc", bound<pelloImageArc, "Usage: Pello::Image::arc(image,cx,cy,w,h,s,e,color)">},
//
// makes the handler every such method had written out by hand:
//   * exactly as many arguments as the engine function has parameters, or the
//     usage message;
//   * argument i is parameter i. The plain ones are converted first, in order
//     (int: int_arg, clamped to 32 bits; signed char: the first byte of the
//     string; const char *: the string), then the handles, in order (an image:
//     image_arg, its pending lines drawn; a font: font_arg). A handle's name in
//     its error message is the parameter's name in the usage message;
//   * the engine is called once; a void function returns the object the
//     method was called on, an int function the number.
// Every conversion happens before the call, so a death in one leaves every
// image as it was; nothing converted has a destructor, so croaking is safe.
//
// Beside it, rows of three other shapes (below): property, a getter that
// sets with an optional argument; lending, which sets a brush or tile image;
// and the readers' and writers' rows in Ext/Pello/Pello.cpp.
//
// Methods that take optional arguments, lists, callbacks or streams, or that
// return lists, stay written out by hand, each with a comment saying why.
#ifndef PELLO_EXT_BIND_P_H
#define PELLO_EXT_BIND_P_H

#include "binding_p.h"

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace pello_binding {

// A usage message as a template argument.
template <std::size_t N>
struct Usage {
    char text[N];
    constexpr Usage(const char (&s)[N])
    {
        for (std::size_t i = 0; i < N; i++)
            text[i] = s[i];
    }
};

// The name of parameter i in a usage message "Usage: Name(a,b,c)", as a
// string of its own; empty when there is no such parameter.
template <Usage U>
constexpr auto parameter_name(std::size_t i)
{
    std::array<char, sizeof U.text> name{};
    std::size_t at = 0;
    while (at < sizeof U.text && U.text[at] != '(')
        at++;
    for (std::size_t k = 0; k < i && at < sizeof U.text; at++)
        if (U.text[at] == ',')
            k++;
    if (i == 0)
        at++;
    std::size_t n = 0;
    while (at < sizeof U.text && U.text[at] != ',' && U.text[at] != ')' && U.text[at] != '\0')
        name[n++] = U.text[at++];
    return name;
}

template <Usage U, std::size_t I>
inline constexpr auto kParameterName = parameter_name<U>(I);

// A parameter of this type is 1 when its argument is defined, 0 when not
// (definedness, not truth).
struct Defined {
    int value;
};

// How a parameter's type is taken from its argument.
template <class T>
inline constexpr bool is_handle_v = std::is_same_v<T, pelloImage *> || std::is_same_v<T, const pelloImage *> ||
                                     std::is_same_v<T, pelloFontPtr> || std::is_same_v<T, const pelloGifAnimWriter *>;

template <class T>
T plain_arg(pTHX_ SV *sv)
{
    if constexpr (std::is_same_v<T, int>)
        return int_arg(aTHX_ sv);
    else if constexpr (std::is_same_v<T, signed char>)
        return static_cast<signed char>(SvPV_nolen(sv)[0]);
    else if constexpr (std::is_same_v<T, const char *>)
        return SvPV_nolen(sv);
    else if constexpr (std::is_same_v<T, Defined>)
        return Defined{SvOK(sv) ? 1 : 0};
    else
        static_assert(sizeof(T) == 0, "no conversion for this parameter type");
}

template <class T>
T handle_arg(pTHX_ SV *sv, const char *name)
{
    if constexpr (std::is_same_v<T, pelloImage *> || std::is_same_v<T, const pelloImage *>)
        return image_arg(aTHX_ sv, name);
    else if constexpr (std::is_same_v<T, const pelloGifAnimWriter *>)
        return (void)name, static_cast<T>(handle_arg(aTHX_ sv, kAnimWriter, "animation"));
    else
        return (void)name, font_arg(aTHX_ sv);
}

template <class F>
struct Signature;

template <class R, class... P>
struct Signature<R (*)(P...) noexcept> {
    using Result = R;
    using Params = std::tuple<P...>;
    static constexpr std::size_t count = sizeof...(P);
};

// Argument i is read from the stack afresh each time (PL_stack_base[ax + i]):
// a conversion can run Perl code (a tied or overloaded value) that moves the
// stack.
template <auto Engine, Usage U, std::size_t... I>
SV *call_bound(pTHX_ I32 ax, std::index_sequence<I...>)
{
    using S = Signature<decltype(Engine)>;
    typename S::Params values{};
    // Plain arguments first, then handles, each group in order: a comma fold
    // runs left to right.
    (
        [&] {
            using T = std::tuple_element_t<I, typename S::Params>;
            if constexpr (!is_handle_v<T>)
                std::get<I>(values) = plain_arg<T>(aTHX_ PL_stack_base[ax + static_cast<I32>(I)]);
        }(),
        ...);
    (
        [&] {
            using T = std::tuple_element_t<I, typename S::Params>;
            if constexpr (is_handle_v<T>)
                std::get<I>(values) = handle_arg<T>(aTHX_ PL_stack_base[ax + static_cast<I32>(I)],
                                                       kParameterName<U, I>.data());
        }(),
        ...);
    if constexpr (std::is_void_v<typename S::Result>) {
        std::apply(Engine, values);
        return nullptr;
    } else {
        static_assert(std::is_same_v<typename S::Result, int>, "results are numbers or nothing");
        return sv_2mortal(newSViv(std::apply(Engine, values)));
    }
}

// The handler of one row.
template <auto Engine, Usage U>
void bound(pTHX_ CV *cv)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    using S = Signature<decltype(Engine)>;
    if (items != static_cast<I32>(S::count))
        usage(aTHX_ U.text);
    SV *result = call_bound<Engine, U>(aTHX_ ax, std::make_index_sequence<S::count>{});
    if (result)
        ST(0) = result;  // otherwise ST(0) is the object the method was called on
    XSRETURN(1);
}

// A property of an image read and, given a second argument, set:
//
//     {"Pello::Image::transparent", property<transparent_of, pelloImageColorTransparent, "Usage: ...">},
//
// at least the image, or the usage message; arguments past the second are
// ignored. The image is taken first, then the value (converted as a plain
// parameter of Set's type), Set called with it; the result is Get's number,
// after the setting.
template <auto Get, auto Set, Usage U>
void property(pTHX_ CV *cv)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    using Value = std::tuple_element_t<1, typename Signature<decltype(Set)>::Params>;
    if (items < 1)
        usage(aTHX_ U.text);
    pelloImage *im = image_arg(aTHX_ ST(0), kParameterName<U, 0>.data());
    if (items >= 2)
        Set(im, plain_arg<Value>(aTHX_ ST(1)));
    RETURN_INT(Get(im));
}

// An image lent to another as its brush or tile (setBrush, setTile): both
// images taken in order, the lent one's object kept alive in `Slot` of the
// borrower's (keep_alive), then the engine's setter; the object returned.
template <void (*Engine)(pelloImage *, pelloImage *) noexcept, int Slot, Usage U>
void lending(pTHX_ CV *cv)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 2)
        usage(aTHX_ U.text);
    pelloImage *im = image_arg(aTHX_ ST(0), kParameterName<U, 0>.data());
    pelloImage *lent = image_arg(aTHX_ ST(1), kParameterName<U, 1>.data());
    keep_alive(aTHX_ ST(0), Slot, ST(1));
    Engine(im, lent);
    RETURN_SELF();
}

}  // namespace pello_binding

#endif
