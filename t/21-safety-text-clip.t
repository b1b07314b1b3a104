# TrueType text keeps to the clip rectangle, crisp and antialiased, as every
# other primitive does: inside the rectangle it paints what it paints without
# one, outside it nothing.
use strict;
use warnings;
use Test::More;
use lib 't/lib';
use PelloTest;

use Pello;

my $font = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';
plan skip_all => "$font is not installed (Debian: fonts-dejavu-core)" unless -r $font;
my $face = Pello::Face->new($font, size => 18);

sub canvas {
    my $im = Pello::Image->new(60, 30);
    $im->colorAllocate(255, 255, 255);
    $im->colorAllocate(0, 0, 0);
    $im->colorAllocate(0, 128, 255);
    return $im;
}

# The colours of the image's pixels, row by row (antialiasing brings blends
# into the palette in the order it needs them, so indices differ where the
# colours agree).
sub colours {
    my ($im) = @_;
    return [map { my $y = $_; join ' ', map { sprintf '%02x%02x%02x', $im->rgb($im->getPixel($_, $y)) } 0 .. 59 } 0 .. 29];
}

# The colours expected of the clipped drawing: those of `free` inside the
# rectangle, the background outside.
sub expected {
    my ($free, $x1, $y1, $x2, $y2) = @_;
    my $all = colours($free);
    return [map {
        my $y = $_;
        my @c = split / /, $all->[$y];
        join ' ', map { $_ >= $x1 && $_ <= $x2 && $y >= $y1 && $y <= $y2 ? $c[$_] : 'ffffff' } 0 .. 59
    } 0 .. 29];
}

for my $case (
    ['crisp',              []],
    ['antialiased',        [antialias => 1]],
    ['turned, crisp',      [angle => 20]],
    ['turned, antialiased', [angle => 20, antialias => 1]],
) {
    my ($name, $options) = @$case;
    for my $clip ([10, 5, 30, 18], [0, 0, 59, 15], [25, 0, 26, 29]) {
        my $free = canvas();
        $free->text($face, 2, 24, 'Wg4&', 2, @$options);
        my $clipped = canvas();
        $clipped->clipRect(@$clip);
        $clipped->text($face, 2, 24, 'Wg4&', 2, @$options);
        my $got = colours($clipped);
        is_deeply($got, expected($free, @$clip), "$name, clip @$clip")
            or diag(join "\n", 'got:', @{ rows_of($clipped) });
        ok(join("", @$got) ne join("", @{ colours(canvas()) }), "$name, clip @$clip: something is drawn");
    }
}

done_testing;
