// Reading limits and the reason of the last failure.
//
// The limits are process-wide and atomic: any thread may read or change them
// while others read files. Each reader asks pelloLimitsAllow before it
// allocates a picture (and the animation reader asks pelloLimitsAllowFrames
// once it knows how many frames a file holds), so that a small hostile file
// cannot make it allocate or work in proportion to the size it claims.
//
// The reason is per thread: a reader that gives up notes why
// (pelloNoteError) and the caller reads it afterwards (pelloLastError). The
// first reason noted since the caller cleared it stands: an allocation that
// fails deep inside a reader is reported as such even when the reader then
// also finds the data cut short.
#include "pello.h"

#include <atomic>

namespace {

std::atomic<long long> max_pixels{pelloDefaultMaxPixels};
std::atomic<long long> max_frames{pelloDefaultMaxFrames};
thread_local int last_error = pelloErrorNone;

}  // namespace

void pelloGetLimits(pelloLimits *limits) noexcept
{
    limits->pixels = max_pixels.load(std::memory_order_relaxed);
    limits->frames = max_frames.load(std::memory_order_relaxed);
}

void pelloSetLimits(const pelloLimits *limits) noexcept
{
    if (limits->pixels > 0)
        max_pixels.store(limits->pixels, std::memory_order_relaxed);
    if (limits->frames >= 0)
        max_frames.store(limits->frames, std::memory_order_relaxed);
}

bool pelloLimitsAllow(long long width, long long height) noexcept
{
    // Sizes come from 16- or 32-bit fields: the product of two non-negative
    // ones cannot overflow; a negative one is the caller's to refuse.
    if (width > 0 && height > 0 && width > max_pixels.load(std::memory_order_relaxed) / height) {
        pelloNoteError(pelloErrorPixels);
        return false;
    }
    return true;
}

bool pelloLimitsAllowFrames(long long frames) noexcept
{
    const long long limit = max_frames.load(std::memory_order_relaxed);
    if (limit > 0 && frames > limit) {
        pelloNoteError(pelloErrorFrames);
        return false;
    }
    return true;
}

void pelloClearError() noexcept
{
    last_error = pelloErrorNone;
}

void pelloNoteError(int reason) noexcept
{
    if (last_error == pelloErrorNone)
        last_error = reason;
}

int pelloLastError() noexcept
{
    return last_error;
}

const char *pelloErrorMessage(int reason) noexcept
{
    switch (reason) {
    case pelloErrorNone:
        return "";
    case pelloErrorMemory:
        return "out of memory";
    case pelloErrorPixels:
        return "over the pixel limit";
    case pelloErrorFrames:
        return "over the frame limit";
    case pelloErrorSignature:
        return "not a file of this format";
    case pelloErrorData:
    default:
        return "damaged or unsupported data";
    }
}
