// Helper of the animated GIF cross-checks (gif_anim_pillow.sh):
//   gif_anim_tool write CASE OPTIMIZE OUT.gif   writes the named animation
//   gif_anim_tool read IN.gif OUT.dump          reads every image as a frame
//                                               with the animation reader and
//                                               dumps the frames (exit 2:
//                                               nothing read)
//   gif_anim_tool cases                         lists the CASE names
// A dump is "ADMP", the screen width, height and the frame count as 32-bit
// little-endian integers, then per frame its delay and disposal (32-bit) and
// its canvas row by row as red, green, blue, alpha (alpha 0 where the canvas
// is transparent, the colour bytes then 0).
#include "pello.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Draws a named animation from the case table into a GIF, or plays a GIF back into a raw dump of
// its frames. For writing, main looks the name up and hands the row and the open file to
// write_case, which feeds one frame after another to the library's writer. For reading, the header
// goes out first, from what the reader reports, then each frame as the reader delivers it. The
// exit status tells the calling script which step failed.
struct image_deleter {
    void operator()(pelloImage *im) const { pelloImageDestroy(im); }
};
using image_ptr = std::unique_ptr<pelloImage, image_deleter>;

struct anim_case {
    const char *name;
    int width, height, frames, colours;
    int disposal;  // -1: varies
    bool transparency, local_palettes, offsets;
};

const anim_case cases[] = {
    {"moving-square-16", 40, 30, 12, 16, pelloDisposalNone, false, false, false},
    {"background-disposal", 33, 21, 10, 6, pelloDisposalBackground, true, false, true},
    {"previous-disposal", 33, 21, 10, 6, pelloDisposalPrevious, true, false, true},
    {"mixed-local-tables", 48, 36, 15, 40, -1, true, true, true},
    {"many-colours", 64, 48, 8, 256, pelloDisposalNone, false, true, false},
};

void write_case(const anim_case &c, int optimize, FILE *out)
{
    // The fixed seed makes a case draw the same frames in every run. All random choices share this
    // one generator, so adding, removing or reordering a call to random changes everything drawn
    // after it.
    std::mt19937 rng(7);
    auto random = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    pelloGifAnimOptions options{};
    options.width = c.width;
    options.height = c.height;
    options.loop = 0;
    options.optimize = optimize;
    pelloGifAnimWriter *w = pelloGifAnimWriterCreate(&options);
    for (int k = 0; k < c.frames; k++) {
        // The first frame covers the whole canvas. With offsets, later ones measure from 4 up to
        // one less than the canvas: for a width of 33, random(29) gives 0 to 28, so fw is 4 to 32.
        const int fw = c.offsets && k > 0 ? 4 + random(c.width - 4) : c.width;
        const int fh = c.offsets && k > 0 ? 4 + random(c.height - 4) : c.height;
        image_ptr im(pelloImageCreate(fw, fh));
        // Odd frames get half the colours, and shifted reds below, so that neighbouring frames
        // differ in palette: 40 colours become 20.
        const int ncol = c.local_palettes && k % 2 ? std::max(2, c.colours / 2) : c.colours;
        for (int i = 0; i < ncol; i++)
            pelloImageColorAllocate(im.get(), (i * 37 + (c.local_palettes && k % 2 ? 101 : 0)) % 256, (i * 91) % 256,
                                    (i * 53 + 7) % 256);
        // A background, a square moving right and some noise.
        for (int x = 0; x < fw; x++)
            for (int y = 0; y < fh; y++) {
                int v = (x / 8 + y / 8) % 2;
                // The square starts at column k * 2, wrapped at the frame width, and is clipped at
                // the right edge: frame 5 of a 40 wide case fills columns 10 to 15, rows 3 to 8.
                // The modulo keeps the index inside a two-colour palette.
                if (x >= k * 2 % fw && x < k * 2 % fw + 6 && y >= 3 && y < 9)
                    v = 2 % ncol;
                if (random(20) == 0)
                    v = random(ncol);
                im->pixels[x][y] = static_cast<unsigned char>(v);
            }
        pelloGifFrame f{};
        f.delay = 2 + random(5);
        // A varying case gets disposal 0 for about a third of the frames, otherwise 2 or 3, and
        // never 1.
        f.disposal = c.disposal >= 0 ? c.disposal : (random(3) == 0 ? 0 : 2 + random(2));
        f.transparent = c.transparency && random(2) ? 1 : -1;
        // The range depends on the size drawn above, so the frame stays on the canvas: at width 33
        // and fw 30, left is 0 to 3.
        f.left = c.offsets && k > 0 ? random(c.width - fw + 1) : 0;
        f.top = c.offsets && k > 0 ? random(c.height - fh + 1) : 0;
        pelloGifAnimAdd(w, im.get(), &f, out);
    }
    pelloGifAnimFinish(w, out);
    pelloGifAnimWriterDestroy(w);
}

void put32(FILE *f, std::int32_t v)
{
    // Shifting makes the byte order independent of the host: 300 becomes 2C 01 00 00, and -1
    // becomes four FF bytes.
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    std::fwrite(b, 1, 4, f);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "cases") == 0) {
        for (const anim_case &c : cases)
            std::printf("%s\n", c.name);
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "write") == 0) {
        for (const anim_case &c : cases) {
            if (std::strcmp(c.name, argv[2]) != 0)
                continue;
            FILE *out = std::fopen(argv[4], "wb");
            if (!out)
                return 1;
            write_case(c, std::atoi(argv[3]), out);
            return std::fclose(out) == 0 ? 0 : 1;
        }
        std::fprintf(stderr, "no case %s\n", argv[2]);
        return 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "read") == 0) {
        FILE *in = std::fopen(argv[2], "rb");
        if (!in)
            return 1;
        pelloGifAnimReader *r = pelloGifAnimReaderCreate(in, 1, 0);
        if (!r)
            return 2;
        pelloGifAnimInfo info;
        pelloGifAnimReaderInfo(r, &info);
        // The frames are read through this same stream, so it goes back to the start after the
        // reader was created from it.
        std::rewind(in);
        FILE *out = std::fopen(argv[3], "wb");
        std::fwrite("ADMP", 1, 4, out);
        put32(out, info.width);
        put32(out, info.height);
        put32(out, info.frames);
        pelloGifFrame f;
        int n = 0;
        while (pelloImage *im = pelloGifAnimNext(r, in, &f)) {
            put32(out, f.delay);
            put32(out, f.disposal);
            std::vector<unsigned char> rgba;
            for (int y = 0; y < im->sy; y++)
                for (int x = 0; x < im->sx; x++) {
                    const int v = im->pixels[x][y];
                    // An image without a transparent colour, marked by -1, matches no pixel here
                    // and comes out opaque throughout.
                    const bool clear = v == im->transparent;
                    rgba.push_back(clear ? 0 : static_cast<unsigned char>(im->red[v]));
                    rgba.push_back(clear ? 0 : static_cast<unsigned char>(im->green[v]));
                    rgba.push_back(clear ? 0 : static_cast<unsigned char>(im->blue[v]));
                    rgba.push_back(clear ? 0 : 255);
                }
            std::fwrite(rgba.data(), 1, rgba.size(), out);
            pelloImageDestroy(im);
            n++;
        }
        pelloGifAnimReaderDestroy(r);
        std::fclose(in);
        std::fclose(out);
        // The header already holds the reported frame count, so a reader that stops early or runs
        // on is told apart by status 3.
        return n == info.frames ? 0 : 3;
    }
    std::fprintf(stderr, "usage: gif_anim_tool cases | write CASE OPTIMIZE OUT.gif | read IN.gif OUT.dump\n");
    return 1;
}
