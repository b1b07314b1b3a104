package Pello::Path;

use 5.010;
use strict;
use warnings;

our $VERSION = '0.01';

# The methods are the module's own (Ext/Pello/path.cpp); DESTROY and
# CLONE_SKIP come with the binding's table of handle classes (Pello.pm).

1;
__END__

=head1 NAME

Pello::Path - shapes of lines, curves and arcs, filled and stroked antialiased

=head1 SYNOPSIS

    use Pello;

    my $im = Pello::Image->new(220, 140);
    my $white = $im->colorAllocate(255, 255, 255);
    my $blue  = $im->colorAllocate(40, 80, 220);

    my $wave = Pello::Path->new->moveTo(10, 70)
        ->curveTo(60, -10, 100, 150, 150, 70)->quadTo(180, 30, 210, 70);
    $im->strokePath($wave, $blue, width => 3, cap => 'round');

    my $slice = Pello::Path->new->moveTo(60, 70)->arc(60, 70, 100, 100, -90, 45)->close;
    $im->fillPath($slice, $blue);

    $im->fillPath(Pello::Path->new->ellipse(160, 100, 60, 30)->ellipse(160, 100, 30, 15),
        $blue, rule => 'evenodd');

=for html <p><img src="docs/images/paths.png" alt="joins and caps, a dash pattern, even-odd fills and an aliased ellipse"></p>

=head1 DESCRIPTION

A path is a list of subpaths, each a run of lines and curves, built by
chained calls: every method below returns the path. Coordinates are pixels
and may be fractional; as everywhere in Pello the point (x, y) is the centre
of pixel (x, y), which covers the square from x - 1/2 to x + 1/2 and from
y - 1/2 to y + 1/2, and y grows downward. Angles are degrees, clockwise on
the screen from the +x axis, and may be fractional. A path is drawn by
C<< $image->fillPath >> and C<< $image->strokePath >>, which only read it:
one path can be drawn many times, on many images.

Curves and arcs are cut into straight segments when they are added, never
more than a twentieth of a pixel away from the curve, so that no facet shows
at any size.

=head2 new

    my $path = Pello::Path->new;
    my $line = Pello::Path->new($x0, $y0, $x1, $y1, ...);

An empty path, without a current point; or, given points (x, y pairs), the
path C<moveTo> to the first point and C<lineTo> to each of the others would
make, built in one call (an open polyline: C<close> closes it).

=head2 moveTo

    $path->moveTo($x, $y);

Starts a new subpath at (x, y), which becomes the current point.

=head2 lineTo

    $path->lineTo($x, $y);

A line from the current point to (x, y). Without a current point it starts a
subpath at (x, y), as C<moveTo> does.

=head2 curveTo

    $path->curveTo($x1, $y1, $x2, $y2, $x, $y);

A cubic Bezier curve from the current point to (x, y), with control points
(x1, y1) and (x2, y2). Without a current point it starts at (x1, y1).

=head2 quadTo

    $path->quadTo($x1, $y1, $x, $y);

A quadratic Bezier curve from the current point to (x, y) with control point
(x1, y1).

=head2 arc

    $path->arc($cx, $cy, $width, $height, $start, $end);

The elliptical arc that C<< $image->arc >> draws: the ellipse of width and
height I<width> and I<height> about (cx, cy), from angle I<start> to I<end>,
the point at angle t being (cx + width/2 cos t, cy + height/2 sin t). An end
below the start is raised by whole turns, and more than a turn draws one. If
there is a current point, a line joins it to the arc's start (so a pie slice
is C<< moveTo($cx, $cy)->arc(...)->close >>); otherwise the arc starts a
subpath.

=head2 ellipse

    $path->ellipse($cx, $cy, $width, $height);

The whole ellipse of semi-axes width/2 and height/2 about (cx, cy), as a
closed subpath of its own. Filled, it covers exactly that ellipse.

=head2 roundedRectangle

    $path->roundedRectangle($x1, $y1, $x2, $y2, $radius);

The rectangle whose corners are the two points given, its corners rounded to
I<radius> (at most half its width and height; 0 gives square corners), as a
closed subpath of its own. Its edges pass through the centres of the pixels
at x1, x2, y1 and y2, as a path through those points does, so filled it
covers half of those edge pixels.

=head2 close

    $path->close;

Closes the current subpath with a line back to its start, which becomes the
current point: a following C<lineTo> starts a new subpath there. A closed
subpath is stroked with a join where it closes instead of two caps.

=head2 subpaths

    my $n = $path->subpaths;

The number of subpaths begun so far.

=head1 DRAWING

=for coverage Pello::Image

=head2 fillPath

    $image->fillPath($path, $color, rule => 'nonzero', antialias => 1);

Fills every subpath of the path, each closed by a line back to its start, in
one colour. The winding rule decides what is inside where subpaths overlap
or a subpath crosses itself: C<nonzero> (the default) fills every point the
outline winds around, C<evenodd> those it winds around an odd number of
times (a ring is two ellipses filled even-odd). Returns the image.

=head2 strokePath

    $image->strokePath($path, $color,
        width => 1, join => 'miter', cap => 'butt', miterLimit => 10,
        dash => [6, 3], dashOffset => 0, antialias => 1);

Strokes the path: the band I<width> pixels wide (fractional; default 1)
around each subpath. C<join> shapes the outside of each corner: C<miter>
(the default; the two edges extended until they meet, but beveled where the
miter would be longer than C<miterLimit> times the width), C<round> or
C<bevel>. C<cap> shapes the ends of open subpaths: C<butt> (the default; cut
square at the end point), C<round> or C<square> (half the width past the end
point). A subpath of a single point is a dot with round or square caps and
nothing with butt caps. C<dash> is a list of lengths, on, off, on, ... (a
list of odd length is repeated to make it even), laid along each subpath
from C<dashOffset> into the pattern; each dash gets the caps. Returns the
image.

=head2 Coverage and the palette

Each pixel takes the share of its square that the shape covers, as exact as
an area rasteriser gives it (the winding of the outline integrated over the
square), in 16 levels, and the colour is blended over the pixel's present
colour at that share, as antialiased text is: the palette's exact colour for
the blend if there is one, else a new entry while free ones remain, else the
nearest colour. A pixel of the transparent colour takes the colour at half
coverage or more and stays transparent below. So a picture with a full
palette is drawn with the colours it has.

Everything one call draws is covered together and each pixel blended once
with its total coverage: subpaths that share an edge, a stroke crossing
itself, the corners and dashes of one stroke show no seams and no doubled
edges. (Where two edges pass through the same pixel in the same direction,
as where subpaths overlap, or cross inside a pixel, the coverage is that of
the averaged winding, as in every area rasteriser: close to the truth, not
always exact.)

With C<< antialias => 0 >> a pixel is painted, in the colour itself, when its
centre lies inside the shape; a centre exactly on the outline belongs to the
shape to its right or below it (a square from (1, 1) to (3, 3) paints the
pixels 1 and 2 in each direction), so shapes that share an edge share no
pixel. Brushed, tiled and styled colours always paint this way, through
the brush, tile or style, column by column and down each column; a style
takes one entry per pixel. The clip rectangle (C<clipRect>) holds: nothing
outside it changes.

=head2 Gathered paths

Once the palette has no free slot (256 colours in use), an antialiased
C<fillPath> or C<strokePath> in a plain colour is gathered on the image, as
C<line> gathers lines (L<Pello/line>), and painted with the paths
that follow it, all at once and on up to C<Pello::threads> threads when
there are many, each thread painting its own stripe of columns: when any
other method takes the image, when C<flush> is called, or every 32,768
paths. Aliased paths in a plain colour are gathered at any palette. Each
waits with the clip rectangle and the palette it came under, and a blend
never allocates a colour then, so every method sees exactly the pixels the
calls painting one by one would have left, the same at any number of
threads. With free slots left, an antialiased path is painted at once: its
blends may take new entries, in the order its pixels come. Each thread
keeps its own memory of blended colours (about 1.3 MB) for the next calls.

=head2 Speed

The rasteriser visits only the cells the outline crosses and fills the rest
of each column in runs, so the cost grows with the length of the outline and
the height of the runs, not with a sampling factor: on one thread a 1-pixel
line 150 pixels long takes about 3 microseconds, a filled polygon of 50,000
pixels about 30. F<bench/compare.sh> runs the workloads W14 to W17 against
Cairo; a timing of gathered paths should end with C<flush>.

=head1 SEE ALSO

L<Pello>, L<Pello::Drawing> (line widths and the aliased shapes),
L<Pello::Face> (antialiased text).

=cut
