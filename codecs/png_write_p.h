// The PNG writer with the number of threads it deflates on, for the tests
// that check the bytes are the same for any number (see png_write.cpp).
#ifndef PELLO_CODECS_PNG_WRITE_P_H
#define PELLO_CODECS_PNG_WRITE_P_H

#include "pello.h"

#include <cstdio>

namespace pello_png {

// The threads pelloImagePng deflates on at most, the caller's among them.
constexpr int writer_threads = 4;

// pelloImagePng on at most `threads` threads (1: the caller's alone).
int write(const pelloImage *im, FILE *out, int level, int threads) noexcept;

}  // namespace pello_png

#endif
