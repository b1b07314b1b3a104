// font_sheet: pictures of the four built-in fonts, as binary PGM files.
//
//   font_sheet OUTDIR [sheet|sample] [SCALE]
//
// sheet (the default) writes OUTDIR/font-NAME-sheet.pgm for NAME in small,
// large, mediumbold and tiny: every glyph of the font, 16 to a row in code
// order starting at the font's first code, each cell magnified SCALE times
// (default 4) and framed by a 1-pixel grey grid. The sheet is
//   16 * w * SCALE + 17  pixels wide and  rows * h * SCALE + rows + 1  high,
// rows being nchars / 16 rounded up.
//
// sample writes OUTDIR/pello-font-NAME.pgm: the font's name and the printable
// ASCII range drawn as text with pelloImageString (and, for the fonts that
// have them, the line-drawing codes 1-31 and a small box made of them),
// magnified SCALE times (default 2).
//
// Every glyph is drawn by the engine (pelloImageChar, pelloImageString).
// Exit status 0 on success, 1 when a file cannot be written, 2 on bad usage.
#include "pello.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct NamedFont {
    const char *key;
    const char *handle;
    pelloFontPtr font;
};

const NamedFont kFonts[] = {
    {"small", "pelloFontSmall", pelloFontSmall},
    {"large", "pelloFontLarge", pelloFontLarge},
    {"mediumbold", "pelloFontMediumBold", pelloFontMediumBold},
    {"tiny", "pelloFontTiny", pelloFontTiny},
};

constexpr unsigned char kWhite = 255;
constexpr unsigned char kGrid = 160;
constexpr unsigned char kInk = 0;

struct ImageDeleter {
    void operator()(pelloImage *im) const { pelloImageDestroy(im); }
};
using ImagePtr = std::unique_ptr<pelloImage, ImageDeleter>;

// A grey picture, row by row.
struct Grey {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;

    Grey(int w, int h, unsigned char fill)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}
    unsigned char &at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

bool write_pgm(const std::string &path, const Grey &g)
{
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) {
        std::perror(path.c_str());
        return false;
    }
    std::fprintf(out, "P5\n%d %d\n255\n", g.width, g.height);
    std::fwrite(g.pixels.data(), 1, g.pixels.size(), out);
    bool ok = !std::ferror(out);
    ok = std::fclose(out) == 0 && ok;
    if (!ok)
        std::fprintf(stderr, "font_sheet: cannot write %s\n", path.c_str());
    return ok;
}

// Copies image pixels into g magnified: index 0 is paper, anything else ink.
void blit(Grey &g, const pelloImage *im, int left, int top, int scale)
{
    for (int y = 0; y < im->sy; y++)
        for (int x = 0; x < im->sx; x++) {
            unsigned char v = pelloImageGetPixel(im, x, y) ? kInk : kWhite;
            for (int dy = 0; dy < scale; dy++)
                for (int dx = 0; dx < scale; dx++)
                    g.at(left + x * scale + dx, top + y * scale + dy) = v;
        }
}

Grey glyph_sheet(pelloFontPtr f, int scale)
{
    const int per_row = 16;
    int rows = (f->nchars + per_row - 1) / per_row;
    int cell_w = f->w * scale;
    int cell_h = f->h * scale;
    Grey g(per_row * cell_w + per_row + 1, rows * cell_h + rows + 1, kGrid);
    ImagePtr cell(pelloImageCreate(f->w, f->h));
    for (int i = 0; i < rows * per_row; i++) {
        for (int x = 0; x < f->w; x++)
            for (int y = 0; y < f->h; y++)
                cell->pixels[x][y] = 0;
        if (i < f->nchars)
            pelloImageChar(cell.get(), f, 0, 0, f->offset + i, 1);
        blit(g, cell.get(), 1 + (i % per_row) * (cell_w + 1), 1 + (i / per_row) * (cell_h + 1),
             scale);
    }
    return g;
}

Grey text_sample(const NamedFont &nf, int scale)
{
    pelloFontPtr f = nf.font;
    std::vector<std::string> lines;
    lines.push_back(std::string(nf.handle) + " " + std::to_string(f->w) + "x" +
                    std::to_string(f->h));
    lines.push_back("");
    lines.push_back(" !\"#$%&'()*+,-./0123456789:;<=>?");
    lines.push_back("@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_");
    lines.push_back("`abcdefghijklmnopqrstuvwxyz{|}~");
    if (f->offset <= 1) {
        std::string graphics;
        for (int c = 1; c <= 31; c++)
            graphics += static_cast<char>(c);
        lines.push_back("");
        lines.push_back(graphics);
        lines.push_back("\x0d\x12\x12\x12\x18\x12\x12\x12\x0c");
        lines.push_back("\x19 A \x19 B \x19");
        lines.push_back("\x15\x12\x12\x12\x0f\x12\x12\x12\x16");
        lines.push_back("\x19 C \x19 D \x19");
        lines.push_back("\x0e\x12\x12\x12\x17\x12\x12\x12\x0b");
    }
    std::size_t longest = 0;
    for (const std::string &l : lines)
        longest = std::max(longest, l.size());
    int margin_x = f->w;
    int margin_y = f->h / 2;
    int width = static_cast<int>(longest) * f->w + 2 * margin_x;
    int height = static_cast<int>(lines.size()) * f->h + 2 * margin_y;
    ImagePtr im(pelloImageCreate(width, height));
    for (std::size_t i = 0; i < lines.size(); i++)
        pelloImageString(im.get(), f, margin_x, margin_y + static_cast<int>(i) * f->h,
                         lines[i].c_str(), 1);
    Grey g(width * scale, height * scale, kWhite);
    blit(g, im.get(), 0, 0, scale);
    return g;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: font_sheet OUTDIR [sheet|sample] [SCALE]\n");
        return 2;
    }
    std::string dir = argv[1];
    std::string mode = argc > 2 ? argv[2] : "sheet";
    if (mode != "sheet" && mode != "sample") {
        std::fprintf(stderr, "font_sheet: unknown mode %s\n", mode.c_str());
        return 2;
    }
    int scale = argc > 3 ? std::atoi(argv[3]) : (mode == "sheet" ? 4 : 2);
    if (scale < 1 || scale > 32) {
        std::fprintf(stderr, "font_sheet: scale must be 1 to 32\n");
        return 2;
    }
    bool ok = true;
    for (const NamedFont &nf : kFonts) {
        if (mode == "sheet")
            ok = write_pgm(dir + "/font-" + nf.key + "-sheet.pgm", glyph_sheet(nf.font, scale)) && ok;
        else
            ok = write_pgm(dir + "/pello-font-" + nf.key + ".pgm", text_sample(nf, scale)) && ok;
    }
    return ok ? 0 : 1;
}
