// The part size and the thread count of split operations (parallel_p.h).
#include "parallel_p.h"

#include <algorithm>
#include <cstdlib>

// Turns a byte count into a number of parts, capped by a thread count fixed at the first call.
std::int64_t pello_parallel_part_bytes = std::int64_t{4} << 20;

namespace {

int allowed_threads()
{
    if (const char *text = std::getenv("PELLO_THREADS")) {
        char *end = nullptr;
        const long n = std::strtol(text, &end, 10);
        // Text without a leading number, or with one below 1, falls through to the processor
        // count.
        if (end != text && n >= 1)
            return static_cast<int>(std::min<long>(n, 64));
    }
    const unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : static_cast<int>(std::min(processors, 8u));
}

}  // namespace

int pello_parallel_parts(std::int64_t bytes)
{
    static const int threads = allowed_threads();
    // A part size set to 0 would otherwise divide by zero below.
    const std::int64_t part = std::max<std::int64_t>(pello_parallel_part_bytes, 1);
    if (threads <= 1 || bytes < 2 * part)
        return 1;
    // With 4 MiB parts and 8 threads, 20 MiB gives 5 parts and 100 MiB gives 8.
    return static_cast<int>(std::min<std::int64_t>(threads, bytes / part));
}
