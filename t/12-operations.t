# The everyday operations and palette alpha from Perl: new images from an
# image, blended copies, entries with alpha, and how each checks its
# arguments.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use FindBin;
use lib "$FindBin::Bin/lib";
use PelloTest;

use Pello;

# An "L" with a mark, on 4 x 3, with three colours and a transparent index.
sub sample {
    my $im = image_from_rows('1000', '1002', '1110');
    $im->colorAllocate(0, 0, 0);
    $im->colorAllocate(255, 0, 0);
    $im->colorAllocate(0, 0, 255);
    $im->transparent(0);
    $im->interlaced(1);
    $im->alpha(2, 77);
    return $im;
}

subtest 'new images from an image' => sub {
    my $im = sample();
    my @cases = (
        [duplicate    => [],             ['1000', '1002', '1110']],
        [crop         => [1, 1, 4, 2],   ['0020', '1100']],
        [crop         => [-1, -1, 2, 2], ['00', '01']],
        [flipped      => ['h'],          ['0001', '2001', '0111']],
        [flipped      => ['v'],          ['1110', '1002', '1000']],
        [rotated      => [90],           ['111', '100', '100', '020']],
        [rotated      => [-90],          ['020', '001', '001', '111']],
        [rotated      => [180],          ['0111', '2001', '0001']],
    );
    for my $case (@cases) {
        my ($method, $args, $rows) = @$case;
        my $out = $im->$method(@$args);
        isa_ok($out, 'Pello::Image');
        is_rows($out, $rows, "$method(@$args)");
        is($out->transparent, 0, "$method keeps the transparent index");
        ok($out->interlaced, "$method keeps the interlace flag");
        is($out->colorsTotal, 3, "$method keeps the palette");
        is($out->alpha(2), 77, "$method keeps the alpha");
    }
    is_rows($im, ['1000', '1002', '1110'], 'the source is left as it was');
    my $turned = $im;
    $turned = $turned->rotated(90) for 1 .. 4;
    is_rows($turned, rows_of($im), 'four quarter turns');
};

subtest 'any angle' => sub {
    my $im = Pello::Image->new(20, 10);
    $im->colorAllocate(200, 30, 30);
    my $near = $im->rotated(30, filter => 'nearest');
    is_deeply([$near->getBounds], [24, 20], 'the canvas that holds the picture');
    is($near->colorsTotal, 2, 'nearest keeps the palette and adds a clear entry');
    is($near->getPixel(0, 0), $near->transparent, 'the corners are clear');
    my $soft = $im->rotated(30);
    is_deeply([$soft->getBounds], [24, 20], 'the same canvas filtered');
    is($soft->alpha($soft->getPixel(0, 0)), 0, 'clear corners');
    is($soft->alpha($soft->getPixel(12, 10)), 255, 'an opaque middle');
    ok((grep { my $a = $soft->alpha($_); $a > 0 && $a < 255 } 0 .. $soft->colorsTotal - 1) > 2,
        'soft edges (the default filter is triangle)');
    $im->colorAllocate(0, 0, 255);
    my $bg = $im->rotated(30, filter => 'lanczos3', background => 1);
    is_deeply([$bg->rgb($bg->getPixel(0, 0))], [0, 0, 255], 'a background index');
};

subtest 'copyBlended' => sub {
    my $dst = Pello::Image->new(3, 1);
    $dst->colorAllocate(0, 0, 0);
    my $src = Pello::Image->new(3, 1);
    $src->colorAllocate(255, 255, 255);
    $src->colorAllocate(1, 2, 3);
    $src->setPixel(2, 0, 1);
    $src->transparent(1);
    $dst->copyBlended($src, 0, 0, 0, 0, 3, 1, opacity => 0.5);
    is_deeply([$dst->rgb($dst->getPixel(0, 0))], [188, 188, 188], 'half white over black in linear light');
    is($dst->getPixel(2, 0), 0, 'a transparent source pixel leaves the destination');
    $dst->copyBlended($src, 0, 0, 0, 0, 1, 1);
    is_deeply([$dst->rgb($dst->getPixel(0, 0))], [255, 255, 255], 'opacity 1 by default');
    my $clear = Pello::Image->new(1, 1);
    $clear->colorAllocate(0, 0, 0);
    $clear->transparent(0);
    $clear->copyBlended($src, 0, 0, 0, 0, 1, 1, opacity => 0.25);
    my $c = $clear->getPixel(0, 0);
    is_deeply([$clear->rgb($c), $clear->alpha($c)], [255, 255, 255, 64], 'over a clear pixel: alpha');
};

subtest 'palette alpha and PNG' => sub {
    my $im = Pello::Image->new(4, 2);
    my $a = $im->colorAllocateAlpha(10, 20, 30, 128);
    my $b = $im->colorAllocate(10, 20, 30);
    is($im->alpha($a), 128, 'an entry with alpha');
    is($im->alpha($b), 255, 'colorAllocate is opaque');
    is($im->colorExact(10, 20, 30), $a, 'colorExact ignores alpha');
    is($im->colorExactAlpha(10, 20, 30, 255), $b, 'colorExactAlpha does not');
    is($im->colorClosestAlpha(12, 20, 30, 120), $a, 'colorClosestAlpha');
    $im->alpha($b, 3);
    $im->setPixel(1, 1, $b);
    my $back = Pello::Image->__newFromPngData($im->png);
    is_deeply([map { $back->alpha($_) } 0, 1], [128, 3], 'alpha through PNG');
    $im->transparent($a);
    is($im->alpha($a), 0, 'the transparent index reads 0');
    # GIF: 3 is below 128, so it is clear; the flattened image is what GIF holds.
    my $flat = $im->flattened(matte => [0, 0, 0]);
    is($flat->getPixel(1, 1), $flat->transparent, 'entries below 128 fold into the transparent index');
    is($im->gif, $flat->gif, 'gif writes the flattened image');
};

subtest 'arguments are checked' => sub {
    my $im = sample();
    dies_with(sub { $im->rotated(30, filtre => 'box') }, "Pello::Image::rotated: unknown option 'filtre'", 'option typo');
    dies_with(sub { $im->rotated(30, filter => 'bicubic') }, "Pello::Image::rotated: the filter must be one of box, lanczos3, nearest, triangle, not 'bicubic'", 'filter name');
    dies_with(sub { $im->rotated(30, background => 300) }, "Pello::Image::rotated: the background must be a palette index from 0 to 255, not '300'", 'background');
    dies_with(sub { $im->rotated('x') }, "Pello::Image::rotated: the angle must be a number, not 'x'", 'angle');
    dies_with(sub { $im->copyBlended($im, 0, 0, 0, 0, 1, 1, opacty => 1) },
        "Pello::Image::copyBlended: unknown option 'opacty'", 'copyBlended typo');
    dies_with(sub { $im->copyBlended($im, 0, 0, 0, 0, 1, 1, opacity => 1.5) },
        'Pello::Image::copyBlended: the opacity must be from 0 to 1, not 1.5', 'opacity range');
    dies_with(sub { $im->copyBlended('x', 0, 0, 0, 0, 1, 1) }, 'source is not of type Pello::Image', 'source');
    dies_with(sub { $im->flipped('x') }, "Pello::Image::flipped: the direction must be 'h' or 'v', not 'x'", 'flip');
    dies_with(sub { $im->crop(0, 0, 0, 1) }, 'Pello::Image::crop: the width and height must be 1 or more, not 0 x 1', 'crop size');
    dies_with(sub { $im->crop(0, 0) }, 'Usage: $image->crop($x, $y, $width, $height)', 'crop usage');
    dies_with(sub { $im->alpha(256) }, 'Pello::Image::alpha: the index must be from 0 to 255, not 256', 'alpha index');
    dies_with(sub { $im->alpha(1, -1) }, 'Pello::Image::alpha: the alpha must be from 0 to 255, not -1', 'alpha value');
    dies_with(sub { $im->flattened(mat => 1) }, "Pello::Image::flattened: unknown option 'mat'", 'flattened typo');
    my $full = Pello::Image->new(2, 2);
    $full->colorAllocate($_, 0, 0) for 0 .. 255;
    dies_with(sub { $full->rotated(30, filter => 'nearest') },
        'Pello::Image::rotated: the palette is full and has no transparent index for the corners; give a background index', 'no room for the corners');
};

done_testing;
