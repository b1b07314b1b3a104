// Pello::_limits: the process-wide reading limits (engine/limits.cpp), set
// and read by Pello::limits in lib/Pello.pm, which checks the names and
// values first.

#include "binding_p.h"

using namespace pello_binding;

namespace {

// _limits(pixels, frames): each defined value is set; returns the settings
// from before, (pixels, frames).
// By hand: undef leaves a limit as it is; returns a list.
XS_INTERNAL(XS_Pello__limits)
{
    dXSARGS;
    PERL_UNUSED_VAR(cv);
    if (items != 2)
        usage(aTHX_ "Usage: Pello::_limits(pixels, frames)");
    pelloLimits wanted{0, -1};  // nothing to change
    if (SvOK(ST(0)))
        wanted.pixels = static_cast<long long>(SvIV(ST(0)));
    if (SvOK(ST(1)))
        wanted.frames = static_cast<long long>(SvIV(ST(1)));
    pelloLimits before;
    pelloGetLimits(&before);
    pelloSetLimits(&wanted);
    EXTEND(SP, 2);
    ST(0) = sv_2mortal(newSViv(static_cast<IV>(before.pixels)));
    ST(1) = sv_2mortal(newSViv(static_cast<IV>(before.frames)));
    XSRETURN(2);
}

const Method kRows[] = {
    {"Pello::_limits", XS_Pello__limits},
};

}  // namespace

const MethodTable pello_binding::kLimitsMethods = table_of(kRows);
