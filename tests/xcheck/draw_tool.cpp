// Helper of the drawing cross-checks (draw_pillow.sh): draws one shape on a
// W x H image of index 0 with index 1 and writes its pixels to standard
// output as W * H bytes, row by row.
//   draw_tool ellipse W H CX CY WIDTH HEIGHT     pelloImageFilledEllipse
//   draw_tool slice W H CX CY WIDTH HEIGHT S E   pelloImagePieSlice
//   draw_tool line W H X1 Y1 X2 Y2 N             pelloImageLine at line width N
#include "pello.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    std::vector<int> v;
    for (int i = 2; i < argc; i++)
        v.push_back(std::atoi(argv[i]));
    std::unique_ptr<pelloImage, void (*)(pelloImage *)> im(pelloImageCreate(v[0], v[1]),
                                                           [](pelloImage *p) { pelloImageDestroy(p); });
    if (!im)
        return 2;
    if (!std::strcmp(argv[1], "ellipse") && v.size() == 6)
        pelloImageFilledEllipse(im.get(), v[2], v[3], v[4], v[5], 1);
    else if (!std::strcmp(argv[1], "slice") && v.size() == 8)
        pelloImagePieSlice(im.get(), v[2], v[3], v[4], v[5], v[6], v[7], 1);
    else if (!std::strcmp(argv[1], "line") && v.size() == 7) {
        pelloImageSetLineWidth(im.get(), v[6]);
        pelloImageLine(im.get(), v[2], v[3], v[4], v[5], 1);
    } else
        return 2;
    std::vector<unsigned char> out;
    for (int y = 0; y < v[1]; y++)
        for (int x = 0; x < v[0]; x++)
            out.push_back(static_cast<unsigned char>(pelloImageGetPixel(im.get(), x, y)));
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
