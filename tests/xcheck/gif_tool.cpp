// Helper of the GIF cross-checks (gif_pillow.sh):
//   gif_tool write CASE OUT.gif OUT.dump   writes the named test picture as a
//                                          GIF with pelloImageGif, and its dump
//   gif_tool read IN.gif OUT.dump          reads a GIF with pelloImageCreateFromGif
//                                          and dumps it (exit 2: nothing read)
//   gif_tool cases                         lists the CASE names
// The dump's format is described in tool_support.h.
#include "pello.h"
#include "tool_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

std::vector<picture_case> cases()
{
    std::vector<picture_case> out = {
        {"random256", [] { return random_picture(300, 300, 256, 1); }},
        {"random256-interlaced",
         [] {
             image_ptr im = random_picture(300, 300, 256, 2);
             pelloImageInterlace(im.get(), 1);
             return im;
         }},
        {"transparent",
         [] {
             image_ptr im = random_picture(50, 40, 12, 3);
             pelloImageColorTransparent(im.get(), 5);
             return im;
         }},
        {"one-colour",
         [] {
             image_ptr im(pelloImageCreate(64, 48));
             pelloImageColorAllocate(im.get(), 10, 200, 30);
             return im;
         }},
        {"two-colour-stripes",
         [] {
             image_ptr im(pelloImageCreate(33, 17));
             pelloImageColorAllocate(im.get(), 255, 255, 255);
             pelloImageColorAllocate(im.get(), 0, 0, 0);
             for (int x = 0; x < 33; x++)
                 for (int y = 0; y < 17; y++)
                     im->pixels[x][y] = static_cast<unsigned char>((x / 3 + y) % 2);
             return im;
         }},
        {"wide", [] { return random_picture(2000, 1, 7, 4); }},
        {"tall", [] { return random_picture(1, 2000, 200, 5); }},
        {"wide-runs",
         [] {
             image_ptr im(pelloImageCreate(40000, 2));
             for (int i = 0; i < 4; i++)
                 pelloImageColorAllocate(im.get(), 60 * i, 255 - 60 * i, 7);
             for (int x = 0; x < 40000; x++)
                 for (int y = 0; y < 2; y++)
                     im->pixels[x][y] = static_cast<unsigned char>((x / 1000 + y) % 4);
             return im;
         }},
        // Pixels set beyond the palette: index 9 and 200 in an image of 3 colours.
        {"beyond-palette",
         [] {
             image_ptr im = random_picture(20, 10, 3, 6);
             im->red[9] = 90;
             im->red[200] = 201;
             im->green[200] = 202;
             im->pixels[3][4] = 9;
             im->pixels[19][9] = 200;
             return im;
         }},
        // 256 colours through the native format first, whose count byte holds
        // them as 0: what comes back must still be written with all 256, also
        // when the pixels use only the first few.
        {"palette256-via-native",
         [] {
             image_ptr im = random_picture(40, 30, 256, 7);
             for (int x = 0; x < 40; x++)
                 for (int y = 0; y < 30; y++)
                     im->pixels[x][y] &= 3;
             char *buf = nullptr;
             std::size_t size = 0;
             std::FILE *out = open_memstream(&buf, &size);
             pelloImagePello(im.get(), out);
             std::fclose(out);
             std::FILE *in = fmemopen(buf, size, "rb");
             image_ptr back(pelloImageCreateFromPello(in));
             std::fclose(in);
             std::free(buf);
             return back;
         }},
    };
    for (int h = 1; h <= 9; h++)
        out.push_back({"interlaced-" + std::to_string(h), [h] {
                           image_ptr im = random_picture(13, h, 16, 10u + unsigned(h));
                           for (int x = 0; x < 13; x++)
                               im->pixels[x][h - 1] = static_cast<unsigned char>(h);  // mark the last row
                           pelloImageInterlace(im.get(), 1);
                           return im;
                       }});
    return out;
}

int usage()
{
    std::fprintf(stderr, "usage: gif_tool write CASE OUT.gif OUT.dump | read IN.gif OUT.dump | cases\n");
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
            pelloImageGif(im.get(), f);
            if (std::ferror(f) || std::fclose(f) != 0)
                return 1;
            return dump(im.get(), argv[4]) ? 0 : 1;
        }
        std::fprintf(stderr, "gif_tool: no case %s\n", argv[2]);
        return 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "read") == 0) {
        std::FILE *f = std::fopen(argv[2], "rb");
        if (!f)
            return 1;
        image_ptr im(pelloImageCreateFromGif(f));
        std::fclose(f);
        if (!im)
            return 2;
        return dump(im.get(), argv[3]) ? 0 : 1;
    }
    return usage();
}
