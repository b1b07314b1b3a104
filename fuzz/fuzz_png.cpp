// Fuzz target for the PNG reader. Whatever the bytes, the reader must return
// an image or nothing, without touching memory it does not own, and:
//  * wherever its fast path (plain palette files) takes the bytes, libspng
//    must read the same image from them: same size, pixels, palette and
//    transparent index;
//  * the stream entry point gives what the buffer entry point gives;
//  * an image it returns survives the writer: written and read again, it
//    gives back the same pixels, colours and transparent index (checked for
//    images of up to 65536 pixels, to keep each run quick).
// Mutations almost always break a chunk's CRC, which stops every reader at
// once; so each input is also tried with every CRC put right, which lets the
// fuzzer reach the chunks' contents and the pixel data.
#include "pello.h"
#include "png_read_p.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void same_or_abort(const pelloImage *a, const pelloImage *b, bool whole_palette)
{
    if (!a || !b || a->sx != b->sx || a->sy != b->sy || a->transparent != b->transparent)
        std::abort();
    if (whole_palette && (a->colorsTotal != b->colorsTotal || a->interlace != b->interlace))
        std::abort();
    for (int x = 0; x < a->sx; x++)
        if (std::memcmp(a->pixels[x], b->pixels[x], static_cast<std::size_t>(a->sy)) != 0)
            std::abort();
    for (int i = 0; i < a->colorsTotal; i++)
        if (a->red[i] != b->red[i] || a->green[i] != b->green[i] || a->blue[i] != b->blue[i])
            std::abort();
}

void check_round_trip(const pelloImage *im)
{
    if (static_cast<long long>(im->sx) * im->sy > 65536)
        return;
    char *buf = nullptr;
    std::size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    if (!out)
        return;
    const int written = pelloImagePng(im, out, -1);
    std::fclose(out);
    pelloImage *back = written ? pelloImageCreateFromPngPtr(static_cast<int>(size), buf) : nullptr;
    same_or_abort(im, back, false);
    pelloImageDestroy(back);
    std::free(buf);
}

// A copy with the CRC of every chunk recomputed, as far as the chunks'
// lengths hold together; false when there is nothing to put right.
bool with_crcs_put_right(const std::uint8_t *data, std::size_t size, std::vector<std::uint8_t> &out)
{
    out.assign(data, data + size);
    bool changed = false;
    for (std::size_t at = 8; size >= 8 && size - at >= 12;) {
        const std::size_t n = static_cast<std::size_t>(out[at]) << 24 | out[at + 1] << 16 | out[at + 2] << 8 | out[at + 3];
        if (n > size - at - 12)
            break;
        const auto crc = static_cast<std::uint32_t>(crc32(0L, out.data() + at + 4, static_cast<uInt>(n + 4)));
        std::uint8_t *p = out.data() + at + 8 + n;
        const std::uint8_t want[4] = {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                                      static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
        if (std::memcmp(p, want, 4) != 0) {
            std::memcpy(p, want, 4);
            changed = true;
        }
        at += 12 + n;
    }
    return changed;
}

void check(const std::uint8_t *data, std::size_t size);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > (1 << 24))
        return 0;
    check(data, size);
    std::vector<std::uint8_t> fixed;
    if (with_crcs_put_right(data, size, fixed))
        check(fixed.data(), fixed.size());
    return 0;
}

namespace {

void check(const std::uint8_t *data, std::size_t size)
{
    pelloImage *im = pelloImageCreateFromPngPtr(static_cast<int>(size), data);

    if (pelloImage *fast = pello_png::read_fast(data, size)) {
        pelloImage *general = pello_png::read_general(data, size);
        same_or_abort(fast, general, true);
        pelloImageDestroy(general);
        pelloImageDestroy(fast);
    }

    std::vector<std::uint8_t> copy(data, data + size);
    copy.push_back(0);  // fmemopen wants a buffer even for an empty input
    if (FILE *in = fmemopen(copy.data(), size, "rb")) {
        pelloImage *streamed = pelloImageCreateFromPng(in);
        std::fclose(in);
        if (!im != !streamed)
            std::abort();
        if (im)
            same_or_abort(im, streamed, true);
        pelloImageDestroy(streamed);
    }

    if (!im)
        return;
    if (im->colorsTotal < 0 || im->colorsTotal > pelloMaxColors || im->sx < 1 || im->sy < 1 ||
        static_cast<long long>(im->sx) * im->sy > (1LL << 28))
        std::abort();
    check_round_trip(im);
    pelloImageDestroy(im);
}

}  // namespace
