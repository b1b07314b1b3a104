// trig.h - the arc tables (internal to the engine; the tests read them too).
//
// Entry i (0-359) is 1024 times the cosine (sine) of i degrees, truncated
// toward zero, and exact wherever that product is a whole number: 1024, 0 and
// -1024 at the right angles, +-512 at the 60-degree family of the cosine and
// the 30-degree family of the sine. sin[i] == cos[(i + 270) % 360].
#ifndef PELLO_ENGINE_TRIG_H
#define PELLO_ENGINE_TRIG_H

#include <array>

extern const std::array<int, 360> pello_cos_table;
extern const std::array<int, 360> pello_sin_table;

#endif
