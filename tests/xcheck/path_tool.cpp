// Helper of the paths' cross-check (path_cairo.sh): reads scenes, one a
// line, from standard input, draws each with the path methods on a black
// image in white, and writes its coverage (the blended grey, 0-255) to
// standard output, W * H bytes row by row for each scene. A scene is
//   W H fill RULE ; COMMANDS
//   W H stroke WIDTH JOIN CAP MITERLIMIT DASHES D1 .. Dn OFFSET ; COMMANDS
// with RULE nonzero|evenodd, JOIN miter|round|bevel, CAP butt|round|square,
// and COMMANDS a sequence of M x y, L x y, C x1 y1 x2 y2 x y, Q x1 y1 x y,
// A cx cy w h s e, E cx cy w h, R x1 y1 x2 y2 r, Z (pixel centres at whole
// coordinates). path_cairo_tool.c reads the same scenes.
#include "pello.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

int index_of(const std::string &word, const char *const *names, int n)
{
    for (int i = 0; i < n; i++)
        if (word == names[i])
            return i;
    return -1;
}

}  // namespace

int main()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty())
            continue;
        std::istringstream in(line);
        int w = 0, h = 0;
        std::string op;
        in >> w >> h >> op;
        std::unique_ptr<pelloImage, void (*)(pelloImage *)> im(pelloImageCreate(w, h),
                                                               [](pelloImage *p) { pelloImageDestroy(p); });
        std::unique_ptr<pelloPath, void (*)(pelloPath *)> path(pelloPathCreate(),
                                                               [](pelloPath *p) { pelloPathDestroy(p); });
        if (!im || !path)
            return 2;
        pelloImageColorAllocate(im.get(), 0, 0, 0);
        pelloImageColorAllocate(im.get(), 255, 255, 255);
        pelloFillOptions fo;
        pelloFillOptionsInit(&fo);
        pelloStrokeOptions so;
        pelloStrokeOptionsInit(&so);
        std::vector<double> dashes;
        std::string word;
        if (op == "fill") {
            in >> word;
            fo.rule = word == "evenodd" ? pelloRuleEvenOdd : pelloRuleNonzero;
        } else if (op == "stroke") {
            static const char *const joins[] = {"miter", "round", "bevel"}, *const caps[] = {"butt", "round", "square"};
            std::string j, c;
            int n = 0;
            in >> so.width >> j >> c >> so.miterLimit >> n;
            so.join = index_of(j, joins, 3);
            so.cap = index_of(c, caps, 3);
            dashes.resize(static_cast<std::size_t>(n));
            for (double &d : dashes)
                in >> d;
            in >> so.dashOffset;
            so.dash = dashes.empty() ? nullptr : dashes.data();
            so.dashCount = n;
            if (so.join < 0 || so.cap < 0)
                return 2;
        } else {
            return 2;
        }
        in >> word;  // ;
        double v[6];
        while (in >> word) {
            auto take = [&](int n) {
                for (int i = 0; i < n; i++)
                    in >> v[i];
            };
            if (word == "M")
                take(2), pelloPathMoveTo(path.get(), v[0], v[1]);
            else if (word == "L")
                take(2), pelloPathLineTo(path.get(), v[0], v[1]);
            else if (word == "C")
                take(6), pelloPathCurveTo(path.get(), v[0], v[1], v[2], v[3], v[4], v[5]);
            else if (word == "Q")
                take(4), pelloPathQuadTo(path.get(), v[0], v[1], v[2], v[3]);
            else if (word == "A")
                take(6), pelloPathArc(path.get(), v[0], v[1], v[2], v[3], v[4], v[5]);
            else if (word == "E")
                take(4), pelloPathEllipse(path.get(), v[0], v[1], v[2], v[3]);
            else if (word == "R")
                take(5), pelloPathRoundedRectangle(path.get(), v[0], v[1], v[2], v[3], v[4]);
            else if (word == "Z")
                pelloPathClose(path.get());
            else
                return 2;
        }
        if (op == "fill")
            pelloImageFillPath(im.get(), path.get(), 1, &fo);
        else
            pelloImageStrokePath(im.get(), path.get(), 1, &so);
        std::vector<unsigned char> out;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                out.push_back(static_cast<unsigned char>(im->red[pelloImageGetPixel(im.get(), x, y)]));
        if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size())
            return 1;
    }
    return 0;
}
