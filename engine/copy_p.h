// copy_p.h - internal to the engine (and its tests): which instructions the
// scaled copies gather a column's painted rows with.
#ifndef PELLO_ENGINE_COPY_P_H
#define PELLO_ENGINE_COPY_P_H

#include <atomic>

// The ways of gathering the rows of a scaled column, from the plainest: one
// byte at a time, sixteen rows from up to four loads and byte shuffles
// (SSSE3), up to sixty-four rows from one or two loads of sixty-four source
// rows and one byte permutation (AVX-512 VBMI). All give the same bytes.
enum pello_gather_kind { pello_gather_bytes = 0, pello_gather_ssse3 = 1, pello_gather_vbmi = 2 };

// The fastest way a copy may use; the processor may allow less (see
// pello_copy_gather_in_use). Tests lower it to run the others on a machine
// that has them all; it is read at each copy.
extern int pello_copy_gather;

// The way copies use now: pello_copy_gather, or less where the processor
// lacks it.
int pello_copy_gather_in_use();

// Per way of gathering (SSSE3, VBMI): how many column passes of copies have
// gathered their rows that way; never reset. Tests see with it that a case
// takes the way it is meant to test.
extern std::atomic<unsigned long long> pello_copy_gathers[3];

#endif
