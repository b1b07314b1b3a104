// copy_p.h - internal to the engine (and its tests): which instructions the
// scaled copies gather a column's painted rows with.
#ifndef PELLO_ENGINE_COPY_P_H
#define PELLO_ENGINE_COPY_P_H

#include "tuning_p.h"

// The way copies use now: pello_tuning.copy_gather, or less where the processor
// lacks it.
int pello_copy_gather_in_use();

#endif
