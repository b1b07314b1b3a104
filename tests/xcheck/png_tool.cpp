// Helper of the PNG cross-checks (png_pillow.sh):
//   png_tool write CASE OUT.png OUT.dump   writes the named test picture as a
//                                          PNG with pelloImagePng, and its dump
//   png_tool read IN.png OUT.dump          reads a PNG with pelloImageCreateFromPng
//                                          and dumps it (exit 2: nothing read)
//   png_tool cases                         lists the CASE names
// The dump's format is described in tool_support.h.
#include "pello.h"
#include "tool_support.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using pello_xcheck::dump;
using pello_xcheck::image_ptr;
using pello_xcheck::picture_case;
using pello_xcheck::random_picture;

// Builds small palette pictures, writes one as a PNG together with a dump of the same picture in
// memory, or reads a PNG and dumps the result, so that two dumps can be compared. Each case pairs
// a name with a function, and nothing is drawn until main calls make() on the one it wants, so
// listing the names stays cheap.
std::vector<picture_case> cases()
{
    // The palettes of 2, 4 and 16 colours just fit 1, 2 and 4 bits per pixel. At a width of 37 no
    // such row ends on a byte boundary: at 1 bit it takes 5 bytes with 3 bits left over.
    std::vector<picture_case> out = {
        {"depth1", [] { return random_picture(37, 11, 2, 1); }},
        {"depth2", [] { return random_picture(37, 11, 4, 2); }},
        {"depth4", [] { return random_picture(37, 11, 16, 3); }},
        {"depth8-random256", [] { return random_picture(300, 300, 256, 4); }},
        {"transparent",
         [] {
             image_ptr im = random_picture(50, 40, 12, 5);
             pelloImageColorTransparent(im.get(), 5);
             return im;
         }},
        {"transparent-depth1",
         [] {
             image_ptr im = random_picture(9, 9, 2, 6);
             pelloImageColorTransparent(im.get(), 0);
             return im;
         }},
        {"adam7-random256",
         [] {
             image_ptr im = random_picture(300, 300, 256, 7);
             pelloImageInterlace(im.get(), 1);
             return im;
         }},
        {"1x1", [] { return random_picture(1, 1, 1, 8); }},
        {"1x4096", [] { return random_picture(1, 4096, 200, 9); }},
        {"4096x1", [] { return random_picture(4096, 1, 3, 10); }},
        {"big-segmented", [] { return random_picture(1200, 900, 256, 11); }},
    };
    // Small heights leave some Adam7 passes without rows: the third starts at row 4 and is empty
    // up to height 4, the last starts at row 1 and is empty at height 1. Height 9 gives the first
    // pass a second row, row 8. The width of h + 4 is at least 5, so the second pass, starting at
    // column 4, has a pixel.
    for (int h = 1; h <= 9; h++)
        out.push_back({"adam7-" + std::to_string(h) + "-rows", [h] {
                           image_ptr im = random_picture(h + 4, h, 16, 20u + unsigned(h));
                           pelloImageInterlace(im.get(), 1);
                           return im;
                       }});
    return out;
}

int usage()
{
    std::fprintf(stderr, "usage: png_tool write CASE OUT.png OUT.dump | read IN.png OUT.dump | cases\n");
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "cases") == 0) {
        for (const picture_case &c : cases())
            std::printf("%s\n", c.name.c_str());
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "write") == 0) {
        for (const picture_case &c : cases()) {
            if (c.name != argv[2])
                continue;
            image_ptr im = c.make();
            std::FILE *f = std::fopen(argv[3], "wb");
            if (!f)
                return 1;
            const int written = pelloImagePng(im.get(), f, -1);
            // The order matters: the stream's error flag can only be asked before fclose, and
            // fclose itself can fail while writing out buffered data.
            if (!written || std::ferror(f) || std::fclose(f) != 0)
                return 1;
            return dump(im.get(), argv[4]) ? 0 : 1;
        }
        std::fprintf(stderr, "png_tool: no case %s\n", argv[2]);
        return 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "read") == 0) {
        std::FILE *f = std::fopen(argv[2], "rb");
        if (!f)
            return 1;
        image_ptr im(pelloImageCreateFromPng(f));
        std::fclose(f);
        // The file is closed before this test, so both outcomes release it. Status 2 keeps a PNG
        // that gave no image apart from a file that would not open.
        if (!im)
            return 2;
        return dump(im.get(), argv[3]) ? 0 : 1;
    }
    return usage();
}
