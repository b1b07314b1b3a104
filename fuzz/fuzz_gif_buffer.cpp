// Fuzz target for the GIF reader over bytes in memory. Whatever the bytes,
// the buffer reader must stay inside them (the input is a copy of exactly
// their length) and give what the stream reader gives for the same bytes:
// the same size, flags, palette with its free marks, and pixels, or nothing
// from both. Its seeds and saved crashers are the stream reader's.
#include "pello.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

static bool same_image(const pelloImage *a, const pelloImage *b)
{
    if (!a || !b)
        return a == b;
    if (a->sx != b->sx || a->sy != b->sy || a->colorsTotal != b->colorsTotal || a->transparent != b->transparent ||
        a->interlace != b->interlace)
        return false;
    if (std::memcmp(a->red, b->red, sizeof a->red) != 0 || std::memcmp(a->green, b->green, sizeof a->green) != 0 ||
        std::memcmp(a->blue, b->blue, sizeof a->blue) != 0 || std::memcmp(a->open, b->open, sizeof a->open) != 0)
        return false;
    for (int x = 0; x < a->sx && a->sy > 0; x++)
        if (std::memcmp(a->pixels[x], b->pixels[x], static_cast<std::size_t>(a->sy)) != 0)
            return false;
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(exact.get(), data, size);
    pelloImage *from_buffer = pelloImageCreateFromGifBuffer(exact.get(), size);

    std::vector<std::uint8_t> copy(data, data + size);
    copy.push_back(0);  // fmemopen wants a buffer even for an empty input
    FILE *in = fmemopen(copy.data(), size, "rb");
    if (!in)
        std::abort();
    pelloImage *from_stream = pelloImageCreateFromGif(in);
    std::fclose(in);

    if (!same_image(from_buffer, from_stream))
        std::abort();
    pelloImageDestroy(from_buffer);
    pelloImageDestroy(from_stream);
    return 0;
}
