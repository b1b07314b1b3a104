// Counts the heap memory a measured call holds: this header replaces the
// program's allocation functions, so include it in exactly one source file of
// a program (each test and benchmark program is a single file).
// peak_memory_of(run) gives the most bytes that run() held at once besides
// what was allocated before it started.
#ifndef PELLO_TESTS_SUPPORT_HEAP_COUNTER_H
#define PELLO_TESTS_SUPPORT_HEAP_COUNTER_H

#include <malloc.h>

#include <cstdlib>
#include <new>

// The counted functions pair malloc with free themselves; the compiler, seeing
// free() reached from operator delete, would warn of a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pello_heap {

inline bool counting = false;
inline long long live_bytes = 0;
inline long long peak_bytes = 0;

inline void *counted_alloc(std::size_t n) noexcept
{
    void *p = std::malloc(n ? n : 1);
    if (p && counting) {
        live_bytes += static_cast<long long>(malloc_usable_size(p));
        if (live_bytes > peak_bytes)
            peak_bytes = live_bytes;
    }
    return p;
}

inline void counted_free(void *p) noexcept
{
    if (p && counting)
        live_bytes -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}

template <typename Run>
long long peak_memory_of(Run &&run)
{
    live_bytes = 0;
    peak_bytes = 0;
    counting = true;
    run();
    counting = false;
    return peak_bytes;
}

}  // namespace pello_heap

void *operator new(std::size_t n)
{
    if (void *p = pello_heap::counted_alloc(n))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t n) { return operator new(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return pello_heap::counted_alloc(n); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return pello_heap::counted_alloc(n); }
void operator delete(void *p) noexcept { pello_heap::counted_free(p); }
void operator delete[](void *p) noexcept { pello_heap::counted_free(p); }
void operator delete(void *p, std::size_t) noexcept { pello_heap::counted_free(p); }
void operator delete[](void *p, std::size_t) noexcept { pello_heap::counted_free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { pello_heap::counted_free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { pello_heap::counted_free(p); }

#pragma GCC diagnostic pop

#endif
