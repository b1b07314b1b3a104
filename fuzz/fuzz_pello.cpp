// Fuzz target for the native image reader. Besides running the reader, it
// checks the format's defining property: a file that reads writes back as
// exactly the bytes the reader consumed, and the reader consumed exactly the
// 775 + width x height bytes the header asks for.
#include "pello.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::uint8_t> copy(data, data + size);
    copy.push_back(0);  // fmemopen wants a buffer even for an empty input
    FILE *in = fmemopen(copy.data(), size, "rb");
    if (!in)
        return 0;
    pelloImage *im = pelloImageCreateFromPello(in);
    const long consumed = std::ftell(in);
    std::fclose(in);
    if (!im)
        return 0;

    const std::size_t expected = 775 + static_cast<std::size_t>(im->sx) * static_cast<std::size_t>(im->sy);
    if (static_cast<std::size_t>(consumed) != expected)
        std::abort();
    char *out = nullptr;
    std::size_t out_size = 0;
    FILE *back = open_memstream(&out, &out_size);
    if (!back)
        std::abort();
    pelloImagePello(im, back);
    std::fclose(back);
    if (out_size != expected || std::memcmp(out, data, expected) != 0)
        std::abort();
    std::free(out);
    pelloImageDestroy(im);
    return 0;
}
