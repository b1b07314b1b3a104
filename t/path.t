# Pello::Path and the image methods fillPath and strokePath: building by
# chained calls, the options and their checks, and what reaches the pixels.
use strict;
use warnings;
use Test::More;

use Pello;

my $here = quotemeta __FILE__;

sub dies_like {
    my ($code, $pattern, $name) = @_;
    local $@;
    eval { $code->(); 1 } and return fail("$name: did not die");
    like($@, $pattern, $name);
}

sub canvas {
    my $im = Pello::Image->new(@_);
    $im->colorAllocate(0, 0, 0);
    $im->colorAllocate(255, 255, 255);
    return $im;
}

subtest 'paths are built by chained calls' => sub {
    my $path = Pello::Path->new;
    isa_ok($path, 'Pello::Path');
    is($path->moveTo(1, 2), $path, 'moveTo returns the path');
    is($path->lineTo(3, 4)->curveTo(1, 2, 3, 4, 5, 6)->quadTo(1, 2, 3, 4)->arc(5, 5, 4, 4, 0, 90)->close,
        $path, 'each call returns the path');
    $path->ellipse(5, 5, 3, 3)->roundedRectangle(1, 1, 8, 8, 2);
    is($path->subpaths, 3, 'the ellipse and the rectangle are subpaths of their own');
    dies_like(sub { $path->lineTo(1) }, qr/^Usage: \$path->lineTo\(x, y\) at $here/, 'argument count');
    dies_like(sub { $path->moveTo('inf', 1) }, qr/coordinates must be finite numbers/, 'infinite coordinates');
    dies_like(sub { Pello::Path::lineTo(Pello::Image->new, 1, 2) }, qr/^path is not of type Pello::Path/,
        'an image is not a path');
    my ($chain, $points) = (canvas(12, 10), canvas(12, 10));
    $chain->strokePath(Pello::Path->new->moveTo(1.5, 2)->lineTo(9, 7.25)->lineTo(2, 8), 1, width => 2);
    my $poly = Pello::Path->new(1.5, 2, 9, 7.25, 2, 8);
    isa_ok($poly, 'Pello::Path');
    is($poly->subpaths, 1, 'new with points: one subpath');
    $points->strokePath($poly, 1, width => 2);
    is($points->pello, $chain->pello, 'new with points draws as moveTo then lineTo');
    my $long = Pello::Path->new(map { ($_, $_ % 3) } 0 .. 9)->close;
    my ($a, $b) = (canvas(12, 10), canvas(12, 10));
    $a->fillPath($long, 1);
    my $built = Pello::Path->new->moveTo(0, 0);
    $built->lineTo($_, $_ % 3) for 1 .. 9;
    $b->fillPath($built->close, 1);
    is($a->pello, $b->pello, 'new with ten points');
    is(Pello::Path->new(1, 2)->subpaths, 1, 'new with one point: a subpath of one point');
    dies_like(sub { Pello::Path->new(1, 2, 3) }, qr/^Usage: Pello::Path->new\(x0, y0, x1, y1, \.\.\.\) at $here/,
        'new with an odd count');
    dies_like(sub { Pello::Path->new(1, 2, 3, 'nan') }, qr/Pello::Path::new: coordinates must be finite numbers/,
        'new with a coordinate not finite');
    dies_like(sub { Pello::Path->new((1) x 20, 'inf', 1) }, qr/coordinates must be finite numbers/,
        'new with many points, one not finite');
    my $sub = bless(Pello::Path->new, 'My::Path');
    { package My::Path; our @ISA = ('Pello::Path'); }
    is($sub->moveTo(1, 1)->lineTo(5, 5), $sub, 'a subclass works');
};

subtest 'fillPath: rules, antialiasing and option checks' => sub {
    my $im = canvas(12, 10);
    my $tri = Pello::Path->new->moveTo(1.3, 1.1)->lineTo(10.6, 2.4)->lineTo(3.2, 8.8)->close;
    is($im->fillPath($tri, 1), $im, 'fillPath returns the image');
    is($im->getPixel(4, 4), 1, 'the inside takes the colour');
    ok($im->colorsTotal > 2, 'the edges are blended into new entries');
    my $aliased = canvas(12, 10);
    $aliased->fillPath($tri, 1, antialias => 0);
    is($aliased->colorsTotal, 2, 'aliased, no blend');
    my $twice = Pello::Path->new->moveTo(1, 1)->lineTo(9, 1)->lineTo(9, 8)->close
        ->moveTo(1, 1)->lineTo(9, 1)->lineTo(9, 8)->close;
    my $eo = canvas(12, 10);
    $eo->fillPath($twice, 1, rule => 'evenodd', antialias => 0);
    is($eo->getPixel(7, 3), 0, 'even-odd: twice over is outside');
    $eo->fillPath($twice, 1, rule => 'nonzero', antialias => 0);
    is($eo->getPixel(7, 3), 1, 'nonzero: twice over is inside');
    dies_like(sub { $im->fillPath($tri, 1, rul => 'evenodd') }, qr/^fillPath: unknown option 'rul' at $here/,
        'a misspelt option dies naming it');
    dies_like(sub { $im->fillPath($tri, 1, rule => 'odd') },
        qr/^fillPath: rule must be 'nonzero' or 'evenodd', not 'odd'/, 'a bad rule');
    dies_like(sub { $im->fillPath($tri, 1, 'rule') }, qr/^Usage: \$image->fillPath/, 'options come in pairs');
    dies_like(sub { $im->fillPath('path', 1) }, qr/^path is not of type Pello::Path/, 'not a path');
};

subtest 'strokePath: options and their checks' => sub {
    my $im = canvas(30, 20);
    my $zig = Pello::Path->new->moveTo(2, 15)->lineTo(10, 3)->lineTo(18, 15)->lineTo(27, 4);
    is($im->strokePath($zig, 1, width => 2.5, join => 'round', cap => 'square', miterLimit => 4,
        dash => [5, 2], dashOffset => 1, antialias => 1), $im, 'every option at once');
    for my $case (
        [[wdith => 2], qr/^strokePath: unknown option 'wdith'/],
        [[join => 'mitre'], qr/^strokePath: join must be 'miter', 'round' or 'bevel', not 'mitre'/],
        [[cap => 'flat'], qr/^strokePath: cap must be 'butt', 'round' or 'square', not 'flat'/],
        [[width => -1], qr/^strokePath: width must be a number of at least 0/],
        [[miterLimit => 0.5], qr/^strokePath: miterLimit must be a number of at least 1/],
        [[dash => 5], qr/^strokePath: dash must be an array reference of lengths/],
        [[dash => [1, -1]], qr/^strokePath: each dash length must be a number of at least 0/],
        [[dash => [0, 0]], qr/^strokePath: dash lengths must not all be 0/],
    ) {
        my ($opt, $pattern) = @$case;
        dies_like(sub { $im->strokePath($zig, 1, @$opt) }, $pattern, "@$opt[0] checked");
    }
    my $plain = canvas(30, 20);
    $plain->strokePath($zig, 1, width => 3, dash => []);
    my $solid = canvas(30, 20);
    $solid->strokePath($zig, 1, width => 3);
    is($plain->pello, $solid->pello, 'an empty dash list is a solid line');
    my $none = canvas(30, 20);
    $none->strokePath($zig, 1, width => 0);
    is($none->colorsTotal, 2, 'width 0 draws nothing');
    is(scalar(grep { $none->getPixel($_ % 30, int($_ / 30)) } 0 .. 599), 0, '... no pixel at all');
};

subtest 'the clip rectangle and special colours' => sub {
    my $im = canvas(20, 20);
    $im->clipRect(5, 5, 14, 14);
    $im->fillPath(Pello::Path->new->ellipse(10, 10, 30, 30), 1);
    is($im->getPixel(4, 10), 0, 'nothing outside the clip rectangle');
    is($im->getPixel(10, 10), 1, 'inside it, the shape');
    my $tiled = canvas(20, 20);
    my $tile = canvas(2, 2);
    $tile->fill(0, 0, 1);
    $tiled->setTile($tile);
    $tiled->fillPath(Pello::Path->new->ellipse(10, 10, 15, 11), Pello::pelloTiled());
    is($tiled->colorsTotal, 2, 'a tiled fill is aliased: no blended entries');
    is($tiled->getPixel(10, 10), 1, 'and paints with the tile');
};

subtest 'paths wait on a full palette, and every method sees them painted' => sub {
    # The same calls with a read after each (which paints what waits) and
    # without: the same picture, and what the reads see is what is painted.
    my @pictures;
    for my $read_each (0, 1) {
        my $im = Pello::Image->new(64, 48);
        $im->colorAllocate($_, (37 * $_) & 255, 255 - $_) for 0 .. 255;
        my @seen;
        for my $i (0 .. 59) {
            my ($x, $y) = (($i * 37) % 70 - 3, ($i * 53) % 52 - 2);
            if ($i % 3) {
                $im->strokePath(Pello::Path->new($x, $y, 63 - $x, $y + 7.5, $x / 2, 40), 1 + $i * 4 % 255,
                    width => 1 + $i % 4, join => 'round');
            } else {
                $im->fillPath(Pello::Path->new->ellipse($x, $y, 20.5, 13), 1 + $i * 7 % 255, rule => 'evenodd');
            }
            $im->transparent(3) if $i == 30;    # the palette changes half way
            push @seen, $im->getPixel($x, $y) if $read_each;
        }
        $im->flush;
        push @pictures, [$im->png, $read_each ? \@seen : []];
    }
    ok($pictures[0][0] eq $pictures[1][0], 'the same picture whether each call was read or not');
    isnt($pictures[0][0], Pello::Image->new(64, 48)->png, 'and something was painted');
};

done_testing;
