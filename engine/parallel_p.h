// Splitting a large operation over a few threads. The threads are started
// and joined inside the call that splits, so none outlives it; each part
// writes only what it alone writes, so the outcome is the same at any number
// of parts.
#ifndef PELLO_PARALLEL_P_H
#define PELLO_PARALLEL_P_H

#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

// Bytes of work each part of a split takes at least: an operation that
// touches fewer than twice as many runs on the caller's thread alone. Tests
// set it low to split small pictures, or high to split none.
extern std::int64_t pello_parallel_part_bytes;

// How many parts an operation touching `bytes` bytes is split into: 1 below
// two parts' worth, else as many parts as it has, at most the threads the
// PELLO_THREADS environment variable allows (read once; 1 keeps every
// operation on the caller's thread) or else at most 8 and the processors.
int pello_parallel_parts(std::int64_t bytes);

// Runs work(part) for every part in [0, parts): parts 1 and up on threads of
// their own, part 0 on the caller's, all finished on return. A thread that
// cannot be started has its part run on the caller's thread instead. Work
// must not throw.
template <class Work>
void pello_parallel_run(int parts, Work &&work)
{
    std::vector<std::thread> threads;
    try {
        threads.reserve(static_cast<std::size_t>(parts > 1 ? parts - 1 : 0));
    } catch (...) {
        parts = 1;  // no room even for the handles: everything on this thread
    }
    for (int part = 1; part < parts; ++part) {
        try {
            threads.emplace_back([&work, part] { work(part); });
        } catch (...) {
            work(part);
        }
    }
    work(0);
    for (std::thread &t : threads)
        t.join();
}

// Runs work(chunk) for every chunk in [0, chunks), each exactly once, on up
// to `threads` threads, the caller's among them; all finished on return.
// Every thread takes the next chunk left until none is: a thread that starts
// late takes fewer, and the caller starts on the first chunk at once. The
// threads start one another, each the next two, so that starting them costs
// the caller one start and the last one starts after a few. A thread that
// cannot be started leaves its chunks to the others. Work must not throw.
template <class Work>
void pello_parallel_chunks(int threads, std::int64_t chunks, Work &&work)
{
    std::atomic<std::int64_t> next{0};
    const auto take = [&] {
        for (std::int64_t c; (c = next.fetch_add(1, std::memory_order_relaxed)) < chunks;)
            work(c);
    };
    // The caller (thread 0) starts thread 1, and thread `id` from 1 on
    // starts threads 2 id and 2 id + 1, while chunks are left; each then
    // takes chunks and waits for the threads it started.
    struct starter {
        int threads;
        const std::atomic<std::int64_t> &next;
        std::int64_t chunks;
        const decltype(take) &take_chunks;
        void run(int id) const
        {
            std::thread children[2];
            for (int k = 0; k < (id == 0 ? 1 : 2); ++k) {
                const int child = id == 0 ? 1 : 2 * id + k;
                if (child >= threads || next.load(std::memory_order_relaxed) >= chunks)
                    break;
                try {
                    children[k] = std::thread([this, child] { run(child); });
                } catch (...) {
                    break;
                }
            }
            take_chunks();
            for (std::thread &t : children)
                if (t.joinable())
                    t.join();
        }
    };
    const starter start{threads, next, chunks, take};
    start.run(0);
}

#endif
