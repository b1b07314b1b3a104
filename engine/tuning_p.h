// tuning_p.h - every tuning knob of the engine and the codecs, in one record.
//
// The knobs choose between ways of doing the same work (which gather a scaled
// copy uses, when work is split over threads, which decoder a GIF takes);
// every way gives the same pixels and bytes, and the tests set the knobs to
// run each way and compare them. The counts say which way work took, for the
// tests to see that a case takes the way it is meant to test; they are never
// reset. Nothing but the tests and the benchmarks sets a knob: the defaults
// below are the production settings. Private to the engine and codecs.
#ifndef PELLO_ENGINE_TUNING_P_H
#define PELLO_ENGINE_TUNING_P_H

#include <atomic>
#include <cstdint>

// The ways a scaled copy may gather a column's rows: byte by byte, with one
// byte shuffle per 16 rows (SSSE3), or with one byte permutation per 64 rows
// (AVX-512 VBMI). All give the same bytes.
enum pello_gather_kind { pello_gather_bytes = 0, pello_gather_ssse3 = 1, pello_gather_vbmi = 2 };

struct pello_tuning_knobs {
    // ---- scaled copies (engine/copy*.cpp) ----
    // The fastest way of gathering a copy may use; the processor may allow
    // less (pello_copy_gather_in_use). Read at each copy.
    int copy_gather = pello_gather_vbmi;
    // Per way of gathering: column passes that gathered their rows that way.
    std::atomic<unsigned long long> copy_gathers[3] = {};

    // ---- work split over threads (engine/workers.cpp) ----
    // Bytes each part of a split takes at least: an operation that touches
    // fewer than twice as many runs on the caller's thread alone.
    std::int64_t part_bytes = std::int64_t{4} << 20;
    // Gathered lines (engine/draw.cpp) go to several threads in stripes of
    // columns, one a stripe_points points to paint and of at least
    // stripe_columns columns.
    std::int64_t stripe_points = std::int64_t{1} << 16;
    int stripe_columns = 16;
    // Pending paths (engine/path_batch.cpp) are painted on several threads,
    // in stripes of columns, from this many on.
    long long path_split_items = 256;

    // ---- fills (engine/fill.cpp) ----
    // Steps taken by fills seeded outside the image (the tests bound the work
    // of a far seed with it: it must not grow with the seed's distance).
    unsigned long long fill_outside_steps = 0;

    // ---- GIF reading (codecs/gif_read.cpp) ----
    // From this many pixels, one thread decodes the data while a second puts
    // the pixels into the columns.
    std::atomic<long long> gif_threaded_decode_pixels{1LL << 23};
    // From this many pixels (read from memory), the stretches between clear
    // codes are decoded side by side, on as many threads as
    // gif_parallel_decode_threads says (0: pelloThreads()).
    std::atomic<long long> gif_parallel_decode_pixels{1LL << 21};
    std::atomic<int> gif_parallel_decode_threads{0};
    // Interlaced rows go into the columns with byte-masked stores where the
    // processor has them.
    std::atomic<bool> gif_masked_stores{true};
    // Images decoded side by side so far.
    std::atomic<long long> gif_side_by_side_decodes{0};
};

extern pello_tuning_knobs pello_tuning;

#endif
