# Pixels, lines, rectangles, arcs, fills and copies through the Perl methods.
use strict;
use warnings;
use Test::More;
use Scalar::Util qw(refaddr);
use FindBin;
use lib "$FindBin::Bin/lib";
use PelloTest;

use Pello;

subtest 'pixels and bounds' => sub {
    my $im = Pello::Image->new(5, 4);
    for my $p ([-1, 0], [5, 0], [0, 4]) {
        is($im->getPixel(@$p), 0, "getPixel(@$p) outside is 0");
        is($im->boundsSafe(@$p), 0, "boundsSafe(@$p) is 0");
    }
    is($im->boundsSafe(0, 0), 1, 'top-left is inside');
    is($im->boundsSafe(4, 3), 1, 'bottom-right is inside');
    my $back = $im->setPixel(3, 2, 7);
    is(refaddr($back), refaddr($im), 'setPixel returns the image');
    is($im->getPixel(3, 2), 7, 'and set the pixel');
    $im->setPixel(0, 0, 300);
    is($im->getPixel(0, 0), 44, 'a colour is stored as its low byte');
    $im->setPixel(2**33, 0, 5);
    is($im->getPixel(0, 0), 44, 'a coordinate beyond 32 bits stays outside');
};

subtest 'line methods paint what the engine draws' => sub {
    my $im = Pello::Image->new(6, 3);
    $im->line(0, 0, 5, 2, 1);
    is_rows($im, ['110000', '001100', '000011'], 'a line');
    my $d = Pello::Image->new(16, 1);
    $d->dashedLine(0, 0, 15, 0, 1);
    is_rows($d, ['1110000111100001'], 'a dashed line');
    my $r = Pello::Image->new(5, 4);
    $r->rectangle(3, 2, 1, 0, 2);
    is_rows($r, ['02220', '02020', '02220', '00000'], 'a rectangle from opposite corners');
    my $f = Pello::Image->new(5, 4);
    $f->filledRectangle(1, 1, 3, 2, 3);
    $f->filledRectangle(3, 3, 1, 1, 9);
    is_rows($f, ['00000', '03330', '03330', '00000'], 'a filled rectangle; reversed corners paint nothing');
    my $a = Pello::Image->new(7, 7);
    $a->arc(3, 3, 6, 6, 0, 360, 1);
    is($a->getPixel(6, 3), 1, 'an arc starts at angle 0, right of the centre');
    is($a->getPixel(3, 6), 1, 'and passes angle 90 below it');
    is($a->getPixel(3, 3), 0, 'and leaves the centre alone');
};

subtest 'argument counts and handles' => sub {
    my $im = Pello::Image->new(3, 3);
    dies_with(sub { $im->line(1, 2, 3, 4, 5, 6) }, 'Usage: Pello::Image::line(image,x1,y1,x2,y2,color)',
        'seven arguments to line');
    dies_with(sub { $im->line(1, 2, 3, 4) }, 'Usage: Pello::Image::line(image,x1,y1,x2,y2,color)',
        'five arguments to line');
    dies_with(sub { Pello::Image::arc(1, 2, 3, 4, 5, 6, 7, 8) }, 'image is not of type Pello::Image',
        'arc on a number');
    dies_with(sub { Pello::Image::copy(1, 2, 0, 0, 0, 0, 1, 1) }, 'destination is not of type Pello::Image',
        'copy checks the destination first');
    dies_with(sub { $im->copy(2, 0, 0, 0, 0, 1, 1) }, 'source is not of type Pello::Image',
        'then the source');
    dies_with(sub { $im->copyResized($im, 0, 0, 0, 0, 1, 1, 1) },
        'Usage: Pello::Image::copyResized(destination,source,dstX,dstY,srcX,srcY,destW,destH,srcW,srcH)',
        'copyResized with nine');
    dies_with(sub { $im->fillToBorder(0, 0, 1) }, 'Usage: Pello::Image::fillToBorder(image,x,y,border,color)',
        'fillToBorder with four');
    is_rows($im, ['000', '000', '000'], 'nothing was drawn by any of them');
};

subtest 'fills' => sub {
    my $ring = image_from_rows('00000', '01110', '01010', '01110');
    $ring->fillToBorder(0, 0, 1, 3);
    is_rows($ring, ['33333', '31113', '31013', '31113'], 'fillToBorder outside a ring');
    my $region = image_from_rows('0010', '0101', '0010');
    $region->fill(0, 0, 2);
    is_rows($region, ['2210', '2101', '2210'], 'fill spreads only to 4-neighbours');
    my $same = image_from_rows('11', '11');
    $same->fill(0, 0, 1);
    is_rows($same, ['11', '11'], 'fill with the seed colour changes nothing');
    $same->fillToBorder(0, 0, -1, 5);
    is_rows($same, ['11', '11'], 'fillToBorder with a negative border changes nothing');
};

subtest 'copies' => sub {
    my $src = Pello::Image->new(2, 2);
    $src->colorAllocate(0, 0, 0);
    $src->colorAllocate(255, 0, 0);
    $src->setPixel(1, 0, 1);
    $src->setPixel(0, 1, 1);
    my $dst = Pello::Image->new(4, 4);
    $dst->colorAllocate(9, 9, 9);
    my $back = $dst->copy($src, 1, 1, 0, 0, 2, 2);
    is(refaddr($back), refaddr($dst), 'copy returns the destination');
    is_rows($dst, ['0000', '0120', '0210', '0000'], 'colours are matched into the destination palette');
    is_deeply([$dst->rgb(2)], [255, 0, 0], 'red was allocated after black');
    my $big = Pello::Image->new(4, 4);
    $big->copyResized($src, 0, 0, 0, 0, 4, 4, 2, 2);
    is_rows($big, ['0011', '0011', '1100', '1100'], 'copyResized doubles each pixel');
    my $self = image_from_rows('5678');
    $self->copy($self, 1, 0, 0, 0, 3, 1);
    is_rows($self, ['5555'], 'an overlapping copy within one image reads what it wrote');
};

subtest 'special colours reach the engine' => sub {
    my $im = Pello::Image->new(6, 1);
    $im->setStyle(1, 2, pelloTransparent);
    $im->line(0, 0, 5, 0, pelloStyled);
    is_rows($im, ['120120'], 'a styled line');
};

subtest 'fills from seeds outside the image' => sub {
    my @rows = ('00100', '11101', '01010', '00000');
    my $above = image_from_rows(@rows);
    $above->fill(2, -1, 7);
    is_rows($above, ['77177', '11171', '01010', '00000'], 'from the row above: the regions of 0 touching row 0');
    my $far = image_from_rows(@rows);
    $far->fill(2, -2_147_483_648, 7);
    is_rows($far, rows_of($above), 'from far above: the same');
    my $below = image_from_rows(@rows);
    $below->fillToBorder(1, 4, 1, 3);
    is_rows($below, ['00100', '11101', '31313', '33333'], 'fillToBorder from below: upward from the bottom row');
    my $left = image_from_rows(@rows);
    $left->fill(-1, -1, 7);
    is_rows($left, \@rows, 'left of the image: nothing');
    my $ring = image_from_rows('00000', '01110', '01010', '01110');
    $ring->fillToBorder(0, 0, 257, 3);
    is_rows($ring, ['33333', '33333', '33333', '33333'], 'a border above 255 matches no pixel');
};

done_testing;
