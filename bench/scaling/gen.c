/* Inputs of the scaling benchmark: for each size WxH given as arguments,
 * random16_WxH.raw and drawing16_WxH.raw, one palette index a byte, row by
 * row (offset y*W + x), and pal16.bin (16 entries of red, green, blue).
 *   random16:  every pixel rnd(16), s = s*1664525 + 1013904223, rnd(n) = (s >> 16) % n, seed 16
 *   drawing16: the side-by-side W1b drawing, its closed form taken over the
 *              picture whatever its size: 15 on the grid x%37 == 0 ||
 *              y%29 == 0; else, with d2 = (x-512)^2 + (y-512)^2, rings
 *              8 + (d2 >> 12) % 7 where d2 < 90000; else the diagonal bands
 *              ((x + 2y) / 96) % 8. At 1024 x 1024 this is W1b itself; a
 *              smaller picture is its top left corner, a larger one has W1b
 *              in its top left corner and grid and bands beyond. Every size
 *              has the same shapes at the same size in pixels, as a chart
 *              drawn larger has.
 * Each file holds as many pictures of its size, one after the other, as
 * variants() gives: up to 64 for small sizes, so that a benchmark that calls
 * the same operation thousands of times meets other pixels on every call, as
 * a server does, and the processor's branch predictors cannot learn the
 * picture. Picture 0 is the one described above; picture v of random16 starts
 * from seed 16 + 7919 v, and picture v of drawing16 is the drawing moved by
 * (5 v, 3 v) (x and y above read x + 5 v and y + 3 v).
 * Usage: gen DIR WxH...  */
#include <stdio.h>
#include <stdlib.h>

/* The pictures of a size in each file: 2^24 pixels' worth, from 1 to 64. */
static int variants(int w, int h)
{
    long long n = (1LL << 24) / ((long long)w * h);
    return n < 1 ? 1 : n > 64 ? 64 : (int)n;
}

static int put(const char *dir, const char *kind, int w, int h, const unsigned char *px)
{
    char path[512];
    snprintf(path, sizeof path, "%s/%s_%dx%d.raw", dir, kind, w, h);
    FILE *f = fopen(path, "wb");
    size_t bytes = (size_t)w * h * variants(w, h);
    if (!f || fwrite(px, 1, bytes, f) != bytes || fclose(f) != 0) {
        perror(path);
        return 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    char path[512];
    snprintf(path, sizeof path, "%s/pal16.bin", argv[1]);
    FILE *f = fopen(path, "wb");
    for (int i = 0; i < 16; i++) {
        unsigned char rgb[3] = {(unsigned char)(17 * i), (unsigned char)((97 * i) & 255), (unsigned char)(255 - 17 * i)};
        fwrite(rgb, 1, 3, f);
    }
    fclose(f);
    for (int a = 2; a < argc; a++) {
        int w, h;
        if (sscanf(argv[a], "%dx%d", &w, &h) != 2)
            return 2;
        const int n = variants(w, h);
        unsigned char *px = malloc((size_t)w * h * n);
        if (!px)
            return 1;
        for (int v = 0; v < n; v++) {
            unsigned char *p = px + (size_t)w * h * v;
            unsigned s = 16u + 7919u * (unsigned)v;
            for (size_t i = 0; i < (size_t)w * h; i++) {
                s = s * 1664525u + 1013904223u;
                p[i] = (unsigned char)((s >> 16) % 16);
            }
        }
        if (put(argv[1], "random16", w, h, px))
            return 1;
        for (int v = 0; v < n; v++) {
            unsigned char *p = px + (size_t)w * h * v;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    long long xs = x + 5 * v, ys = y + 3 * v;
                    long long dx = xs - 512, dy = ys - 512, d2 = dx * dx + dy * dy;
                    int c = (xs % 37 == 0 || ys % 29 == 0) ? 15
                            : d2 < 90000                   ? 8 + (int)((d2 >> 12) % 7)
                                                           : (int)(((xs + 2 * ys) / 96) % 8);
                    p[(size_t)y * w + x] = (unsigned char)c;
                }
        }
        if (put(argv[1], "drawing16", w, h, px))
            return 1;
        free(px);
    }
    return 0;
}
