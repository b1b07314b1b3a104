// Helper for the XBM and native-format cross-checks.
//   xbm_tool xbm FILE   read FILE as XBM, write the image to stdout in the native format
//   xbm_tool native     read a native file from stdin, write it back to stdout
// Exit status 1 (with a line on stderr) when the reader gives no image.
#include "pello.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    pelloImage *im = nullptr;
    if (argc == 3 && std::strcmp(argv[1], "xbm") == 0) {
        FILE *in = std::fopen(argv[2], "rb");
        if (!in) {
            std::perror(argv[2]);
            return 2;
        }
        im = pelloImageCreateFromXbm(in);
        std::fclose(in);
    } else if (argc == 2 && std::strcmp(argv[1], "native") == 0) {
        im = pelloImageCreateFromPello(stdin);
    } else {
        std::fprintf(stderr, "usage: xbm_tool xbm FILE | xbm_tool native < FILE\n");
        return 2;
    }
    if (!im) {
        std::fprintf(stderr, "no image\n");
        return 1;
    }
    pelloImagePello(im, stdout);
    pelloImageDestroy(im);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
}
