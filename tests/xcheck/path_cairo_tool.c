/* Cairo's side of the paths' cross-check (path_cairo.sh), built there with
 * pkg-config's flags for cairo: reads the scenes path_tool reads, draws each
 * in white on an A8 surface at Cairo's default antialiasing, a point (x, y)
 * of the scene at (x + 0.5, y + 0.5) (Pello puts pixel centres at whole
 * coordinates, Cairo at halves), and writes the alpha, W * H bytes row by
 * row for each scene. An arc of width w and height h is Cairo's unit arc
 * scaled by w/2 and h/2, as its manual draws an ellipse. */
#include <cairo.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Appends an elliptical arc to the current path; w and h are full diameters, s and e are degrees.
   If the path has a current point, cairo_arc first draws a line from it to the arc's start. */
static void ellipse_arc(cairo_t *cr, double cx, double cy, double w, double h, double s, double e)
{
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, w / 2, h / 2);
    /* Adds whole turns until the end is not before the start: 350 to 10 becomes 350 to 370, a
       sweep of 20 degrees. */
    if (e < s)
        e += 360 * ceil((s - e) / 360);
    /* Caps the sweep at one full turn, so 0 to 800 is drawn as 0 to 360. */
    if (e - s > 360)
        e = s + 360;
    cairo_arc(cr, 0, 0, 1, s * M_PI / 180, e * M_PI / 180);
    /* The path keeps its points already transformed, while the pen takes the matrix in force at
       the stroke. Undoing the scale here keeps the line width even around the ellipse. */
    cairo_restore(cr);
}

int main(void)
{
    static char line[1 << 16];
    while (fgets(line, sizeof line, stdin)) {
        int w, h, n = 0;
        char op[16], rule[16], join[16], cap[16];
        double width = 1, limit = 10, dash[64], offset = 0;
        char *p = line;
        int used = 0;
        /* A line without two sizes and a word, such as a blank one, produces no output. %n stores
           the characters consumed and does not count in the result, hence 3. */
        if (sscanf(p, "%d %d %15s%n", &w, &h, op, &used) != 3)
            continue;
        p += used;
        cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
        cairo_t *cr = cairo_create(s);
        cairo_translate(cr, 0.5, 0.5);
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        if (!strcmp(op, "fill")) {
            sscanf(p, "%15s%n", rule, &used);
            p += used;
            cairo_set_fill_rule(cr, strcmp(rule, "evenodd") ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
        } else {
            sscanf(p, "%lf %15s %15s %lf %d%n", &width, join, cap, &limit, &n, &used);
            p += used;
            /* dash has room for 64 lengths. */
            if (n > 64)
                return 2;
            for (int i = 0; i < n; i++) {
                sscanf(p, "%lf%n", &dash[i], &used);
                p += used;
            }
            sscanf(p, "%lf%n", &offset, &used);
            p += used;
            cairo_set_line_width(cr, width);
            cairo_set_line_join(cr, !strcmp(join, "round") ? CAIRO_LINE_JOIN_ROUND
                                    : !strcmp(join, "bevel") ? CAIRO_LINE_JOIN_BEVEL : CAIRO_LINE_JOIN_MITER);
            cairo_set_line_cap(cr, !strcmp(cap, "round") ? CAIRO_LINE_CAP_ROUND
                                  : !strcmp(cap, "square") ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT);
            cairo_set_miter_limit(cr, limit);
            /* With no dashes the line stays solid, and the offset is read only to move past it. */
            if (n)
                cairo_set_dash(cr, dash, n, offset);
        }
        p = strchr(p, ';');
        if (!p)
            return 2;
        p++;
        char cmd[4];
        double v[6];
        while (sscanf(p, " %3s%n", cmd, &used) == 1) {
            p += used;
            /* Operand count of each command. Z takes none, and neither does an unknown word, which
               ends the program with status 2 below. */
            int k = !strcmp(cmd, "M") || !strcmp(cmd, "L") ? 2 : !strcmp(cmd, "C") || !strcmp(cmd, "A") ? 6
                  : !strcmp(cmd, "Q") || !strcmp(cmd, "E") ? 4 : !strcmp(cmd, "R") ? 5 : 0;
            for (int i = 0; i < k; i++) {
                sscanf(p, "%lf%n", &v[i], &used);
                p += used;
            }
            if (!strcmp(cmd, "M"))
                cairo_move_to(cr, v[0], v[1]);
            else if (!strcmp(cmd, "L"))
                cairo_line_to(cr, v[0], v[1]);
            else if (!strcmp(cmd, "C"))
                cairo_curve_to(cr, v[0], v[1], v[2], v[3], v[4], v[5]);
            else if (!strcmp(cmd, "Q")) {
                double x0, y0;
                /* Cairo has only cubic curves, so the quadratic is raised in degree: each control
                   point lies two thirds of the way from an end to the quadratic's control point.
                   From (0, 0) by (3, 3) to (6, 0) gives (2, 2) and (4, 2). */
                cairo_get_current_point(cr, &x0, &y0);
                cairo_curve_to(cr, x0 + 2.0 / 3 * (v[0] - x0), y0 + 2.0 / 3 * (v[1] - y0), v[2] + 2.0 / 3 * (v[0] - v[2]),
                               v[3] + 2.0 / 3 * (v[1] - v[3]), v[2], v[3]);
            } else if (!strcmp(cmd, "A"))
                ellipse_arc(cr, v[0], v[1], v[2], v[3], v[4], v[5]);
            else if (!strcmp(cmd, "E")) {
                /* Drops the current point, so that no line joins the previous figure to the
                   ellipse. */
                cairo_new_sub_path(cr);
                ellipse_arc(cr, v[0], v[1], v[2], v[3], 0, 360);
                cairo_close_path(cr);
            } else if (!strcmp(cmd, "R")) {
                double l = fmin(v[0], v[2]), r = fmax(v[0], v[2]), t = fmin(v[1], v[3]), b = fmax(v[1], v[3]);
                /* Limits the radius to between 0 and half the shorter side: a 10 by 6 rectangle
                   with radius 5 gets 3. */
                double rad = fmin(fmax(v[4], 0), fmin(r - l, b - t) / 2);
                cairo_new_sub_path(cr);
                /* Quarter arcs from the top right corner, clockwise on screen; cairo_arc's joining
                   lines and the final close make the straight sides. */
                cairo_arc(cr, r - rad, t + rad, rad, -M_PI / 2, 0);
                cairo_arc(cr, r - rad, b - rad, rad, 0, M_PI / 2);
                cairo_arc(cr, l + rad, b - rad, rad, M_PI / 2, M_PI);
                cairo_arc(cr, l + rad, t + rad, rad, M_PI, 3 * M_PI / 2);
                cairo_close_path(cr);
            } else if (!strcmp(cmd, "Z"))
                cairo_close_path(cr);
            else
                return 2;
        }
        if (!strcmp(op, "fill"))
            cairo_fill(cr);
        else
            cairo_stroke(cr);
        /* Cairo requires a flush before the pixels are read directly, so that pending drawing
           reaches them. */
        cairo_surface_flush(s);
        const unsigned char *data = cairo_image_surface_get_data(s);
        int stride = cairo_image_surface_get_stride(s);
        /* Rows may be padded to the stride, so each is written separately and only its first w
           bytes. */
        for (int y = 0; y < h; y++)
            fwrite(data + (size_t)y * stride, 1, (size_t)w, stdout);
        cairo_destroy(cr);
        cairo_surface_destroy(s);
    }
    return 0;
}
