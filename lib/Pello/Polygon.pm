package Pello::Polygon;

use 5.010;
use strict;
use warnings;

use Carp qw(croak);

our $VERSION = '0.01';

# A polygon is a blessed hash whose 'points' entry is an array of [x, y]
# pairs, in order. Every method that takes an index treats anything outside
# 0 .. length-1 (negative indices included) as "no such vertex".

sub new {
    my ($class) = @_;
    return bless { points => [] }, ref($class) || $class;
}

sub _index {
    my ($self, $i) = @_;
    return undef unless defined $i;
    $i = int $i;
    return ($i >= 0 && $i < @{ $self->{points} }) ? $i : undef;
}

sub addPt {
    my ($self, @xy) = @_;
    croak 'Usage: $poly->addPt(x, y)' unless @xy == 2;
    push @{ $self->{points} }, [$xy[0] + 0, $xy[1] + 0];
    return $self;
}

# Called once per vertex by every polygon drawing, so kept to the bone: the
# index is checked and used without a further method call.
sub getPt {
    my $points = $_[0]{points};
    my $i = $_[1];
    return unless defined $i;
    $i = int $i;
    return unless $i >= 0 && $i < @$points;
    return @{ $points->[$i] };
}

sub setPt {
    my ($self, $i, @xy) = @_;
    croak 'Usage: $poly->setPt(index, x, y)' unless @xy == 2;
    my $k = $self->_index($i);
    return unless defined $k;
    $self->{points}[$k] = [$xy[0] + 0, $xy[1] + 0];
    return $self;
}

sub deletePt {
    my ($self, $i) = @_;
    my $k = $self->_index($i);
    return unless defined $k;
    my ($point) = splice @{ $self->{points} }, $k, 1;
    return @$point;
}

sub length {
    my ($self) = @_;
    return scalar @{ $self->{points} };
}

sub vertices {
    my ($self) = @_;
    return CORE::map { [@$_] } @{ $self->{points} };
}

sub bounds {
    my ($self) = @_;
    my @p = @{ $self->{points} } or return;
    my ($left, $top, $right, $bottom) = (@{ $p[0] }, @{ $p[0] });
    for my $pt (@p) {
        my ($x, $y) = @$pt;
        $left   = $x if $x < $left;
        $right  = $x if $x > $right;
        $top    = $y if $y < $top;
        $bottom = $y if $y > $bottom;
    }
    return ($left, $top, $right, $bottom);
}

# Applies the affine map x' = sx*x + ry*y + tx, y' = rx*x + sy*y + ty to
# every vertex.
sub _apply {
    my ($self, $sx, $rx, $sy, $ry, $tx, $ty) = @_;
    for my $pt (@{ $self->{points} }) {
        my ($x, $y) = @$pt;
        @$pt = ($sx * $x + $ry * $y + $tx, $rx * $x + $sy * $y + $ty);
    }
    return $self;
}

sub offset {
    my ($self, @d) = @_;
    croak 'Usage: $poly->offset(dx, dy)' unless @d == 2;
    return $self->_apply(1, 0, 1, 0, @d);
}

sub scale {
    my ($self, $sx, $sy, @rest) = @_;
    croak 'Usage: $poly->scale(sx [, sy])' if !defined $sx || @rest;
    $sy //= $sx;
    return $self->_apply($sx, 0, $sy, 0, 0, 0);
}

sub transform {
    my ($self, @m) = @_;
    croak 'Usage: $poly->transform(sx, rx, sy, ry, tx, ty)' unless @m == 6;
    return $self->_apply(@m);
}

sub map {
    my ($self, @r) = @_;
    croak 'Usage: $poly->map(srcL, srcT, srcR, srcB, dstL, dstT, dstR, dstB)' unless @r == 8;
    my ($sl, $st, $sr, $sb, $dl, $dt, $dr, $db) = @r;
    croak 'Pello::Polygon::map: the source rectangle has no width'  if $sr == $sl;
    croak 'Pello::Polygon::map: the source rectangle has no height' if $sb == $st;
    my $fx = ($dr - $dl) / ($sr - $sl);
    my $fy = ($db - $dt) / ($sb - $st);
    return $self->_apply($fx, 0, $fy, 0, $dl - $sl * $fx, $dt - $st * $fy);
}

# The drawing methods of Pello::Image read a Pello::Polygon's points from
# its array directly when its length and getPt are still these: the same
# values as calling them, without a call per vertex. A subclass, or a
# redefined method, is called as before.
# _points gives them that array, the polygon's own (not a copy).
our $OWN_LENGTH = \&length;
our $OWN_GETPT  = \&getPt;

sub _points { return $_[0]{points} }

1;
__END__

=head1 NAME

Pello::Polygon - a list of vertices for Pello's polygon drawing

=head1 SYNOPSIS

    use Pello;    # loads Pello::Polygon too

    my $poly = Pello::Polygon->new;
    $poly->addPt(10, 10)->addPt(90, 30)->addPt(40, 80);

    my $im    = Pello::Image->new(100, 100);
    my $white = $im->colorAllocate(255, 255, 255);
    my $red   = $im->colorAllocate(255, 0, 0);
    $im->filledPolygon($poly, $red);

    $poly->offset(5, 5);               # move it
    $poly->scale(0.5);                 # halve it, about the origin
    my ($left, $top, $right, $bottom) = $poly->bounds;

=head1 DESCRIPTION

A C<Pello::Polygon> holds an ordered list of vertices. The drawing methods
C<polygon> and C<filledPolygon> of L<Pello::Image|Pello> join vertex 0 to
vertex 1, vertex 1 to vertex 2 and so on, and the last vertex back to the
first. They read the vertices through the two methods C<length> and C<getPt>,
so any class with those two methods can stand in for this one.

Coordinates are image pixels: the origin is the top-left corner and y grows
downward. Vertices may lie anywhere, inside the image or not. The class keeps
whatever numbers it is given or computes, fractions included, so a polygon
can be scaled or mapped several times without losing precision; when the
polygon is drawn, each coordinate is taken as an integer with its fractional
part dropped (toward zero), and should then lie within the range of a signed
32-bit integer.

Methods that change the polygon return the polygon itself, so calls can be
chained. Methods that take a vertex index accept 0 up to C<length> - 1; any
other index, negative ones included, names no vertex: such a call changes
nothing and returns an empty list.

=head1 METHODS

=head2 new

    my $poly = Pello::Polygon->new;

Creates a polygon with no vertices.

=head2 addPt

    $poly->addPt($x, $y);
    $poly->addPt(0, 0)->addPt(10, 0)->addPt(0, 10);   # a triangle

Appends the vertex ($x, $y) after the last one and returns the polygon.
Dies with a usage message unless given exactly two coordinates.

=head2 getPt

    my ($x, $y) = $poly->getPt($i);
    my @none    = $poly->getPt(99);      # () when there is no vertex 99

Returns vertex $i as the list ($x, $y), or an empty list when $i names no
vertex.

=head2 setPt

    $poly->setPt($i, $x, $y);
    $poly->setPt(0, 5, 5);               # move the first vertex to (5, 5)

Replaces vertex $i with ($x, $y) and returns the polygon; returns an empty
list and changes nothing when $i names no vertex. Dies with a usage message
unless given an index and two coordinates.

=head2 deletePt

    my ($x, $y) = $poly->deletePt($i);
    $poly->deletePt($poly->length - 1);  # drop the last vertex

Removes vertex $i, so that the vertices after it move down by one, and
returns the removed vertex as ($x, $y); returns an empty list when $i names
no vertex.

=head2 length

    my $n = $poly->length;
    for my $i (0 .. $poly->length - 1) { my ($x, $y) = $poly->getPt($i); ... }

The number of vertices.

=head2 vertices

    for my $v ($poly->vertices) {
        my ($x, $y) = @$v;
        ...
    }

Returns every vertex, in order, as a list of array references [$x, $y].
They are copies: changing them does not change the polygon.

=head2 bounds

    my ($left, $top, $right, $bottom) = $poly->bounds;

The smallest rectangle holding every vertex: the least and greatest x and y.
For a polygon of one vertex ($x, $y) it is ($x, $y, $x, $y); for a polygon
with no vertices, an empty list.

=head2 offset

    $poly->offset($dx, $dy);
    $poly->offset(-10, 0);               # 10 pixels to the left

Moves every vertex by ($dx, $dy) and returns the polygon.

=head2 map

    $poly->map($srcL, $srcT, $srcR, $srcB, $dstL, $dstT, $dstR, $dstB);

    # Fit the polygon into the rectangle from (0, 0) to (99, 49).
    $poly->map($poly->bounds, 0, 0, 99, 49);

Fits the source rectangle, given by its left, top, right and bottom, onto the
destination rectangle: each vertex keeps its relative place, so a vertex at
the source's left edge moves to the destination's left edge, one at the
source's right edge to the destination's right edge, and one halfway between
to halfway between; the same for top and bottom. Vertices outside the source
rectangle move proportionally outside the destination. A destination with its
left greater than its right (or its top greater than its bottom) mirrors the
polygon. Returns the polygon. Dies if the source rectangle has no width
($srcL == $srcR) or no height ($srcT == $srcB), since nothing can be fitted
from it; dies with a usage message unless given eight numbers.

=head2 scale

    $poly->scale($sx, $sy);
    $poly->scale(2);                     # twice as large, both ways
    $poly->scale(1, -1);                 # mirrored across the x axis

Multiplies every x by $sx and every y by $sy ($sy defaults to $sx), scaling
about the origin (0, 0), and returns the polygon. To scale about another
point, offset the polygon there first and back afterwards.

=head2 transform

    $poly->transform($sx, $rx, $sy, $ry, $tx, $ty);

Applies an affine map to every vertex:

    x' = $sx * x + $ry * y + $tx
    y' = $rx * x + $sy * y + $ty

$sx and $sy scale x and y, $rx is how far y moves for each unit of x, $ry how
far x moves for each unit of y, and ($tx, $ty) is added last. Returns the
polygon.

    $poly->transform(1, 0, 1, 0, 3, 4);        # the same as offset(3, 4)
    $poly->transform(2, 0, 3, 0, 0, 0);        # the same as scale(2, 3)
    $poly->transform(1, 0, 1, 0.5, 0, 0);      # shear: x moves by y / 2

    # Turn by $a radians about the origin, clockwise on the screen (y grows
    # downward, so this is the usual counter-clockwise turn of the x-y plane).
    $poly->transform(cos($a), sin($a), cos($a), -sin($a), 0, 0);

=head1 SEE ALSO

L<Pello>, whose C<Pello::Image> methods C<polygon> and C<filledPolygon> draw
these polygons.

=cut
