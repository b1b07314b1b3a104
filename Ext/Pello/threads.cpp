// The binding of the thread limit: Pello::threads([n]).
#define PERL_NO_GET_CONTEXT
// The interpreter's headers predate C++20's deprecation of volatile parameters.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvolatile"
#include "EXTERN.h"
#include "perl.h"
#include "XSUB.h"
#pragma GCC diagnostic pop

#include "pello.h"

#include <cmath>

void pello_register_threads(pTHX_ const char *file);

namespace {

// Pello::threads() is the limit; Pello::threads($n) sets it to $n, a whole
// number from 1 to pelloMaxThreads, and returns it.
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

struct Method {
    const char *name;
    XSUBADDR_t handler;
};

const Method kThreadsMethods[] = {
    {"Pello::threads", XS_Pello_threads},
};

}  // namespace

// Registers this file's methods (called by boot_Pello).
void pello_register_threads(pTHX_ const char *file)
{
    for (const Method &m : kThreadsMethods)
        newXS(m.name, m.handler, file);
}
