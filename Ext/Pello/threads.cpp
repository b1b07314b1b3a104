// The binding of the thread limit: Pello::threads([n]).
#include "binding_p.h"

#include <cmath>

namespace {

using namespace pello_binding;

// Pello::threads() is the limit; Pello::threads($n) sets it to $n, a whole
// number from 1 to pelloMaxThreads, and returns it.
// By hand: an optional, checked argument.
XS_INTERNAL(XS_Pello_threads)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items > 1)
        Perl_croak(aTHX_ "Usage: Pello::threads([n])");
    if (items == 1) {
        SV *n = ST(0);
        SvGETMAGIC(n);
        const bool number = SvOK(n) && !SvROK(n) && looks_like_number(n);
        const NV v = number ? SvNV_nomg(n) : 0;
        if (!number || v != std::floor(v) || v < 1 || v > pelloMaxThreads)
            Perl_croak(aTHX_ "Pello::threads: the limit must be a whole number from 1 to %d", pelloMaxThreads);
        pelloSetThreads(static_cast<int>(v));
    }
    ST(0) = sv_2mortal(newSViv(pelloThreads()));
    XSRETURN(1);
}

const Method kRows[] = {
    {"Pello::threads", XS_Pello_threads},
};

}  // namespace

const pello_binding::MethodTable pello_binding::kThreadsMethods = table_of(kRows);
