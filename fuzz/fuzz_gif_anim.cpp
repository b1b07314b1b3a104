// Fuzz target for the animation reader. Whatever the bytes, the reader must
// give an animation or nothing, and the walk must hand out exactly the frames
// the first pass counted, each a canvas of the screen's size whose pixels
// lie inside its palette. The frames of small animations must also survive
// the writer: written again (optimised and not) and read back, they show the
// same colours at every pixel, and read again a step at a time
// (pelloGifAnimAdvance, pelloGifAnimCanvas) they are the same frames.
#include "pello.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr long long max_pixels = 1 << 18;

// The colour of a canvas pixel, or 0xFFFFFFFF where it is transparent.
std::uint32_t shown(const pelloImage *im, int x, int y)
{
    const int v = im->pixels[x][y];
    if (v == im->transparent)
        return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(im->red[v]) << 16 | static_cast<std::uint32_t>(im->green[v]) << 8 |
           static_cast<std::uint32_t>(im->blue[v]);
}

struct reader_deleter {
    void operator()(pelloGifAnimReader *r) const { pelloGifAnimReaderDestroy(r); }
};

// Reads every frame; aborts when the walk disagrees with the count.
std::vector<pelloImage *> read_all(const std::uint8_t *data, std::size_t size, int every_image, bool keep,
                                   pelloGifAnimInfo *info_out)
{
    std::vector<pelloImage *> frames;
    std::vector<std::uint8_t> copy(data, data + size);
    copy.push_back(0);
    FILE *in = fmemopen(copy.data(), size, "rb");
    if (!in)
        return frames;
    pelloGifAnimReader *r = pelloGifAnimReaderCreate(in, every_image, max_pixels);
    if (!r) {
        std::fclose(in);
        info_out->frames = -1;
        return frames;
    }
    pelloGifAnimInfo info;
    pelloGifAnimReaderInfo(r, &info);
    *info_out = info;
    for (int pass = 0; pass < 2; pass++) {
        std::rewind(in);
        pelloGifAnimRewind(r);
        int n = 0;
        pelloGifFrame f;
        if (pass == 1) {
            // Again in two steps, the canvas asked for every other frame:
            // the same frames, the same colours.
            while (pelloGifAnimAdvance(r, in, &f)) {
                if (n % 2 == 0 && static_cast<std::size_t>(n) < frames.size()) {
                    pelloImage *im = pelloGifAnimCanvas(r);
                    const pelloImage *want = frames[static_cast<std::size_t>(n)];
                    if (!im || im->sx != want->sx || im->sy != want->sy)
                        std::abort();
                    for (int x = 0; x < im->sx; x++)
                        for (int y = 0; y < im->sy; y++)
                            if (shown(im, x, y) != shown(want, x, y))
                                std::abort();
                    pelloImageDestroy(im);
                }
                n++;
            }
            if (n != info.frames)
                std::abort();
            break;
        }
        while (pelloImage *im = pelloGifAnimNext(r, in, &f)) {
            if (im->sx != info.width || im->sy != info.height || (im->colorsTotal < 1 && info.width * info.height > 0) ||
                im->colorsTotal > 256 || im->transparent >= 256 || f.images < 1)
                std::abort();
            for (int x = 0; x < im->sx; x++)
                for (int y = 0; y < im->sy; y++)
                    if (im->pixels[x][y] >= im->colorsTotal)
                        std::abort();
            n++;
            if (keep && pass == 0)
                frames.push_back(im);
            else
                pelloImageDestroy(im);
        }
        if (n != info.frames)
            std::abort();
        if (!keep)
            break;
    }
    pelloGifAnimReaderDestroy(r);
    std::fclose(in);
    return frames;
}

void round_trip(const std::vector<pelloImage *> &frames, int optimize)
{
    char *buf = nullptr;
    std::size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    pelloGifAnimOptions options{};
    options.width = frames[0]->sx;
    options.height = frames[0]->sy;
    options.loop = 0;
    options.optimize = optimize;
    pelloGifAnimWriter *w = pelloGifAnimWriterCreate(&options);
    for (const pelloImage *im : frames) {
        pelloGifFrame f{};
        f.delay = 1;
        // Cleared after each frame, so that its transparent pixels stay
        // transparent in the next one.
        f.disposal = pelloDisposalBackground;
        f.transparent = im->transparent;
        if (pelloGifAnimAdd(w, im, &f, out) != 0)
            std::abort();
    }
    pelloGifAnimFinish(w, out);
    pelloGifAnimWriterDestroy(w);
    std::fclose(out);
    pelloGifAnimInfo info{};
    std::vector<pelloImage *> back =
        read_all(reinterpret_cast<const std::uint8_t *>(buf), size, 0, true, &info);
    if (back.size() != frames.size())
        std::abort();
    for (std::size_t i = 0; i < frames.size(); i++) {
        for (int x = 0; x < frames[i]->sx; x++)
            for (int y = 0; y < frames[i]->sy; y++)
                if (shown(frames[i], x, y) != shown(back[i], x, y))
                    std::abort();
        pelloImageDestroy(back[i]);
    }
    std::free(buf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    pelloGifAnimInfo info{};
    std::vector<pelloImage *> frames = read_all(data, size, 0, true, &info);
    if (info.frames >= 0) {
        pelloGifAnimInfo every{};
        read_all(data, size, 1, false, &every);
        if (every.frames != info.images)
            std::abort();
    }
    if (!frames.empty() && frames.size() <= 32 &&
        static_cast<long long>(info.width) * info.height <= 4096 && info.width > 0 && info.height > 0) {
        round_trip(frames, 0);
        round_trip(frames, 1);
    }
    for (pelloImage *im : frames)
        pelloImageDestroy(im);
    return 0;
}
