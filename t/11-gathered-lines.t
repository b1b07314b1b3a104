# line gathers its one-pixel lines in palette indices on the image and draws
# them at the next method that takes the image: every method must see, and
# every file must hold, exactly what the lines drawn one by one give. The
# reference images here draw each line at once through lines, which gathers
# nothing.
use strict;
use warnings;
use Test::More;
use Scalar::Util qw(refaddr);
use FindBin;
use lib "$FindBin::Bin/lib";
use PelloTest;

use Pello;

sub palette_image {
    my ($w, $h) = @_;
    my $im = Pello::Image->new($w, $h);
    $im->colorAllocate($_, (37 * $_) & 255, 255 - $_) for 0 .. 255;
    return $im;
}

# The pixels as index bytes, row by row.
sub pixels_of { substr($_[0]->pello, 775) }

my $seed = 17;
sub rnd { $seed = ($seed * 1664525 + 1013904223) % 4294967296; ($seed >> 16) % $_[0] }

sub random_lines {
    my ($n, $w, $h) = @_;
    return map { [rnd($w + 40) - 20, rnd($h + 40) - 20, rnd($w + 40) - 20, rnd($h + 40) - 20, 1 + rnd(250)] } 1 .. $n;
}

subtest 'gathered lines are the lines drawn one by one' => sub {
    my @lines = random_lines(3000, 83, 61);
    my $want = palette_image(83, 61);
    $want->lines([@$_[0 .. 3]], $_->[4]) for @lines;
    my $default = Pello::threads();
    for my $threads (1, 3, $default) {
        Pello::threads($threads);
        my $got = palette_image(83, 61);
        $got->line(@$_) for @lines;
        is(pixels_of($got), pixels_of($want), "threads: $threads");
    }
    Pello::threads($default);
    my $im = palette_image(5, 5);
    is(refaddr($im->line(0, 0, 4, 4, 2)), refaddr($im), 'line returns the image');
    is(refaddr($im->flush), refaddr($im), 'flush returns the image');
    is($im->getPixel(2, 2), 2, 'and the line is there');
    dies_with(sub { Pello::Image::flush($im, 1) }, 'Usage: Pello::Image::flush(image)', 'flush takes only the image');
    dies_with(sub { Pello::Image::flush('x') }, 'image is not of type Pello::Image', 'flush checks the handle');
    dies_with(sub { $im->line(1, 2, 3, 4) }, 'Usage: Pello::Image::line(image,x1,y1,x2,y2,color)',
        'line still checks its arguments');
};

# Each step runs on both images; on the gathering one a line is `line`, on
# the reference `lines` of one line. Whatever a step reads is compared.
subtest 'every other method sees the lines' => sub {
    my $brush = palette_image(3, 3);
    my $brush_ref = palette_image(3, 3);
    my $tile = palette_image(4, 4);
    my $tile_ref = palette_image(4, 4);
    my $other = palette_image(30, 30);
    $other->filledRectangle(0, 0, 29, 29, 77);
    my @lines = random_lines(400, 70, 50);
    my $font = Pello::Font->Small;
    my @steps = (
        sub { my ($im) = @_; $im->setPixel(10, 10, 200); undef },
        sub { my ($im) = @_; join ',', map { $im->getPixel($_, $_ % 50) } 0 .. 69 },
        sub {    # a copy from the image, then into it
            my ($im) = @_;
            my $c = palette_image(70, 50);
            $c->copy($im, 0, 0, 5, 5, 40, 30);
            $im->copy($other, 50, 30, 0, 0, 10, 10);
            pixels_of($c);
        },
        sub { my ($im) = @_; $im->clipRect(8, 6, 55, 40); join ',', $im->clipRect },
        sub { my ($im) = @_; $im->lineWidth(3); $im->line(0, 25, 69, 30, 9); $im->lineWidth(1); undef },
        sub { my ($im) = @_; $im->clipRect(0, 0, 69, 49); undef },
        sub { my ($im) = @_; $im->setStyle(4, 5, pelloTransparent); $im->line(69, 0, 0, 49, pelloStyled); undef },
        sub { my ($im) = @_; $im->dashedLine(0, 40, 69, 2, 11); $im->filledRectangle(30, 30, 40, 35, 12); undef },
        sub { my ($im) = @_; $im->string($font, 3, 3, 'gather', 13); $im->fill(1, 48, 14); undef },
        sub { my ($im) = @_; $im->lines([0, 0, 69, 49, 5, 45, 60, 1], 15); undef },
        sub { my ($im) = @_; join ',', $im->getBounds, $im->colorsTotal, $im->transparent },
        sub { my ($im) = @_; $im->gif },
        sub { my ($im) = @_; $im->png },
    );
    my $im = palette_image(70, 50);
    my $ref = palette_image(70, 50);
    $im->setBrush($brush);
    $ref->setBrush($brush_ref);
    $im->setTile($tile);
    $ref->setTile($tile_ref);
    for my $i (0 .. $#lines) {
        my $l = $lines[$i];
        $im->line(@$l);
        $ref->lines([@$l[0 .. 3]], $l->[4]);
        if ($i % 9 == 4) {
            # The brush and the tile take lines of their own between uses.
            $brush->line(0, $i % 3, 2, 2 - $i % 3, $l->[4]);
            $brush_ref->lines([0, $i % 3, 2, 2 - $i % 3], $l->[4]);
            $tile->line(0, $i % 4, 3, 3 - $i % 4, 255 - $l->[4]);
            $tile_ref->lines([0, $i % 4, 3, 3 - $i % 4], 255 - $l->[4]);
            $_->line($l->[2], $l->[3], $l->[0], $l->[1], $i % 2 ? pelloBrushed : pelloTiled) for $im, $ref;
        }
        next unless $i % 29 == 28;
        my $step = $steps[($i / 29) % @steps];
        my ($got, $want) = ($step->($im), $step->($ref));
        is($got, $want, "step " . int($i / 29) . ' reads the same') if defined $want;
    }
    is(pixels_of($im), pixels_of($ref), 'the pictures are the same at the end');
    is(pixels_of($brush), pixels_of($brush_ref), 'and so are the brushes');
};

subtest 'images freed with pending lines' => sub {
    my $im = palette_image(40, 40);
    $im->line($_, 0, 39 - $_, 39, 1 + $_) for 0 .. 39;
    $im->DESTROY;
    is($$im, 0, 'DESTROY frees an image with pending lines');
    dies_with(sub { $im->line(0, 0, 1, 1, 1) }, 'image is a destroyed Pello::Image object',
        'line on a destroyed image');
    dies_with(sub { $im->flush }, 'image is a destroyed Pello::Image object', 'flush on a destroyed image');
    for (1 .. 20) {
        my $scratch = palette_image(50, 50);
        $scratch->line($_, 0, 0, $_, $_) for 1 .. 49;
    }
    pass('images going out of scope with pending lines');
};

done_testing;
