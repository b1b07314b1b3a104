// Matching a colour into a palette in one pass (engine/palette_match.cpp)
// answers exactly as an exact match, an allocation and the nearest colour
// asked in turn, on palettes built to hit every branch: full and partly used,
// with freed slots early and late, many equal colours and equal distances
// (ties go to the lower index), components outside 0-255 whose squared
// distances wrap, and counts that leave a tail of fewer than eight entries.
#include "palette_match.h"
#include "support/grid.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>

namespace {

using pello_test::ImagePtr;
using pello_test::make_image;

// The three public steps in turn, on the image given.
int three_steps(pelloImage *im, int r, int g, int b, bool &allocated)
{
    allocated = false;
    int c = pelloImageColorExact(im, r, g, b);
    if (c < 0) {
        c = pelloImageColorAllocate(im, r, g, b);
        allocated = c >= 0;
    }
    if (c < 0)
        c = pelloImageColorClosest(im, r, g, b);
    return c;
}

struct Shape {
    const char *name;
    int count;        // colorsTotal
    int levels;       // components drawn from 0 .. levels - 1, scaled to 0-255 (few levels: many ties)
    int freed_every;  // every n-th slot freed (0: none)
    bool wild;        // some components far outside 0-255
};

TEST(PaletteMatch, OnePassAnswersAsTheThreeStepsDo)
{
    const Shape shapes[] = {
        {"full, distinct", 256, 256, 0, false},  {"full, many ties", 256, 3, 0, false},
        {"full, one freed late", 256, 256, 0, false}, {"full, freed slots", 256, 4, 37, false},
        {"partly used", 100, 256, 0, false},      {"partly used, freed", 203, 5, 11, false},
        {"tail of three", 251, 256, 0, false},    {"one colour", 1, 256, 0, false},
        {"none", 0, 256, 0, false},               {"full, wild components", 256, 256, 0, true},
        {"all freed", 64, 256, 1, false},
    };
    std::mt19937 rng(20270104);
    for (const Shape &s : shapes) {
        for (int round = 0; round < 20; round++) {
            ImagePtr base = make_image(4, 4);
            std::uniform_int_distribution<int> level(0, s.levels - 1), wild(INT_MIN / 2, INT_MAX / 2);
            auto component = [&] { return s.levels >= 256 ? level(rng) : level(rng) * 255 / (s.levels - 1); };
            for (int i = 0; i < s.count; i++) {
                base->red[i] = component(), base->green[i] = component(), base->blue[i] = component();
                if (s.wild && i % 5 == 0)
                    base->green[i] = wild(rng);
                base->open[i] = s.freed_every && i % s.freed_every == 0;
            }
            base->colorsTotal = s.count;
            if (std::string(s.name) == "full, one freed late")
                base->open[250] = 1;
            for (int q = 0; q < 64; q++) {
                // Queries: palette colours (exact matches) and colours between them.
                int r, g, b;
                if (q % 3 == 0 && s.count > 0) {
                    const int i = static_cast<int>(rng() % static_cast<unsigned>(s.count));
                    r = base->red[i], g = base->green[i], b = base->blue[i];
                } else {
                    r = component(), g = component(), b = component();
                }
                ImagePtr one = make_image(4, 4), other = make_image(4, 4);
                for (pelloImage *im : {one.get(), other.get()}) {
                    std::copy_n(base->red, pelloMaxColors, im->red);
                    std::copy_n(base->green, pelloMaxColors, im->green);
                    std::copy_n(base->blue, pelloMaxColors, im->blue);
                    std::copy_n(base->open, pelloMaxColors, im->open);
                    im->colorsTotal = base->colorsTotal;
                }
                bool want_allocated = false, got_allocated = true;
                const int want = three_steps(one.get(), r, g, b, want_allocated);
                const int got = pello_match_color(other.get(), r, g, b, &got_allocated);
                ASSERT_EQ(got, want) << s.name << " round " << round << " query " << r << "," << g << "," << b;
                ASSERT_EQ(got_allocated, want_allocated) << s.name;
                ASSERT_EQ(other->colorsTotal, one->colorsTotal) << s.name;
                if (want >= 0) {
                    ASSERT_EQ(other->open[want], one->open[want]) << s.name;
                }
            }
        }
    }
}

}  // namespace
