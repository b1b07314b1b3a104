// Helper of the scalable-text cross-check (face_pillow.sh):
//   face_tool FONT SIZE WIDTH HEIGHT X Y TEXT
// draws the UTF-8 TEXT crisp with pelloImageText on a WIDTH x HEIGHT image of
// index 0, in index 1, with its baseline origin at (X, Y), and writes to
// standard output the box (eight integers on one line), then the pixels row
// by row, one byte each. Exit 2: the face did not load.
#include "pello.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 8) {
        std::fprintf(stderr, "usage: face_tool FONT SIZE WIDTH HEIGHT X Y TEXT\n");
        return 1;
    }
    char reason[pelloFaceReasonSize];
    pelloFace *face = pelloFaceCreate(argv[1], std::atoi(argv[2]), 0, reason);
    if (!face) {
        std::fprintf(stderr, "face_tool: %s\n", reason);
        return 2;
    }
    int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    pelloImage *im = pelloImageCreate(w, h);
    pelloImageColorAllocate(im, 255, 255, 255);
    pelloImageColorAllocate(im, 0, 0, 0);
    int box[8];
    pelloImageText(im, face, std::atoi(argv[5]), std::atoi(argv[6]), argv[7], std::strlen(argv[7]), 1, 0.0, 0,
                   box);
    std::printf("%d %d %d %d %d %d %d %d\n", box[0], box[1], box[2], box[3], box[4], box[5], box[6], box[7]);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            std::putchar(pelloImageGetPixel(im, x, y));
    pelloImageDestroy(im);
    pelloFaceDestroy(face);
    return 0;
}
