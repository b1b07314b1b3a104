// tuning.cpp - the one record of tuning knobs (tuning_p.h), at its defaults.
#include "tuning_p.h"

pello_tuning_knobs pello_tuning;
