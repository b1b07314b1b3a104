// Fuzz target for the GIF reader over bytes in memory. Whatever the bytes,
// the buffer reader must stay inside them (the input is a copy of exactly
// their length) and give what the stream reader gives for the same bytes:
// the same size, flags, palette with its free marks, and pixels, or nothing
// from both. So must the source reader fed the bytes in blocks (each a copy
// of exactly its length), which must also stop where the stream reader
// stops, and the buffer reader with a second thread writing the columns.
// Its seeds and saved crashers are the stream reader's.
#include "pello.h"
#include "gif_p.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Blocks {
    const std::uint8_t *data;
    std::size_t size, block, given;
    std::unique_ptr<unsigned char[]> current;

    static std::size_t next(void *context, const unsigned char **bytes) noexcept
    {
        auto *b = static_cast<Blocks *>(context);
        const std::size_t n = b->size - b->given < b->block ? b->size - b->given : b->block;
        if (n == 0)
            return 0;
        b->current.reset(new unsigned char[n]);
        std::memcpy(b->current.get(), b->data + b->given, n);
        b->given += n;
        *bytes = b->current.get();
        return n;
    }
};

}  // namespace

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
    const long consumed = std::ftell(in);
    std::fclose(in);

    // Blocks of 1 to 64 bytes, or of 4 KiB, as the input's last byte says.
    const std::uint8_t last = size ? data[size - 1] : 0;
    Blocks blocks{data, size, last & 0x40 ? std::size_t{4096} : std::size_t{1} + (last & 0x3F), 0, nullptr};
    const pelloByteSource source{Blocks::next, &blocks};
    std::size_t left = 0;
    pelloImage *from_source = pelloImageCreateFromGifSource(&source, &left);

    // Room for the threads below whatever CPUs the fuzzer may use.
    static const bool threads = pelloThreads() >= 3 || pelloSetThreads(3);
    (void)threads;
    const long long saved = pello_tuning.gif_threaded_decode_pixels.exchange(1);
    pelloImage *two_threads = pelloImageCreateFromGifBuffer(exact.get(), size);
    pello_tuning.gif_threaded_decode_pixels.store(saved);

    // The stretches between clear codes side by side, on three threads, in
    // place and from a source of one block.
    const long long saved_side = pello_tuning.gif_parallel_decode_pixels.exchange(1);
    const int saved_threads = pello_tuning.gif_parallel_decode_threads.exchange(3);
    pelloImage *side_by_side = pelloImageCreateFromGifBuffer(exact.get(), size);
    Blocks whole{data, size, size ? size : 1, 0, nullptr};
    const pelloByteSource whole_source{Blocks::next, &whole};
    std::size_t whole_left = 0;
    pelloImage *side_by_side_source = pelloImageCreateFromGifSource(&whole_source, &whole_left);
    pello_tuning.gif_parallel_decode_pixels.store(saved_side);
    pello_tuning.gif_parallel_decode_threads.store(saved_threads);

    if (!same_image(from_buffer, from_stream) || !same_image(from_source, from_stream) ||
        !same_image(two_threads, from_stream) || !same_image(side_by_side, from_stream) ||
        !same_image(side_by_side_source, from_stream) || static_cast<long>(blocks.given - left) != consumed ||
        static_cast<long>(whole.given - whole_left) != consumed)
        std::abort();
    pelloImageDestroy(from_buffer);
    pelloImageDestroy(from_stream);
    pelloImageDestroy(from_source);
    pelloImageDestroy(two_threads);
    pelloImageDestroy(side_by_side);
    pelloImageDestroy(side_by_side_source);
    return 0;
}
