// fill_p.h - internal to the engine (and its tests): the work counter of the
// fills seeded outside the image.
#ifndef PELLO_ENGINE_FILL_P_H
#define PELLO_ENGINE_FILL_P_H

// One for each outside row a fill seeded outside the image walks to decide
// whether its chain of fills reaches the image, and one for each fill it starts
// at the column just right of the image; never reset. The tests bound the work
// of a far seed with it: it must not grow with the seed's distance.
extern unsigned long long pello_fill_outside_steps;

#endif
