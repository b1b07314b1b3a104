# Creating images and managing their palettes.
use strict;
use warnings;
use Test::More;

use Pello;

subtest 'new and its defaults' => sub {
    my @cases = (
        [sub { Pello::Image::new() },           [64, 64],  'a function call without arguments'],
        [sub { Pello::Image->new },             [64, 64],  'a class method without arguments'],
        [sub { Pello::Image->new(100, 50) },    [100, 50], 'width and height'],
        [sub { Pello::Image->new(100) },        [100, 64], 'width alone'],
        [sub { Pello::Image::new(100) },        [64, 64],  'a function call with one number (the package)'],
        [sub { Pello::Image->new(0, 0) },       [0, 0],    'no pixels'],
        [sub { Pello::Image->new(-5, 10) },     [-5, 10],  'a negative width'],
    );
    for my $case (@cases) {
        my ($make, $bounds, $name) = @$case;
        my $im = $make->();
        isa_ok($im, 'Pello::Image', $name);
        is_deeply([$im->getBounds], $bounds, "$name: bounds");
    }
    @Sub::Image::ISA = ('Pello::Image');
    is(ref(Sub::Image->new(2, 2)), 'Pello::Image', 'a subclass gets a Pello::Image');
};

subtest 'a new image' => sub {
    my $im = Pello::Image->new(10, 10);
    is($im->transparent, -1, 'no transparent colour');
    is($im->interlaced, 0, 'not interlaced');
    is($im->colorsTotal, 0, 'no colours');
    is_deeply([$im->rgb(255)], [0, 0, 0], 'unused slots are black');
};

subtest 'sizes that cannot be had' => sub {
    is(Pello::Image->new(2**31 - 1, 2**31 - 1), undef, 'too large: undef');
    is(Pello::Image->new(2**40, 2**40), undef, 'beyond 32 bits: clamped, so undef as well');
    is(Pello::Image->new(2**31 - 1, 1), undef, 'a column table larger than the machine can take: undef');
    my $none = Pello::Image->new(-3, -3);
    ok($none->colorAllocate(1, 2, 3) == 0, 'an image without pixels still has a palette');
};

subtest 'allocation and reuse' => sub {
    my $im = Pello::Image->new(1, 1);
    is_deeply([map { $im->colorAllocate($_, $_, $_) } 1 .. 3], [0, 1, 2], 'in order');
    $im->colorDeallocate(1);
    is($im->colorsTotal, 3, 'freeing keeps the count');
    is($im->colorAllocate(9, 9, 9), 1, 'the freed slot is reused');
    is_deeply([$im->rgb(1)], [9, 9, 9], 'with the new colour');

    my $full = Pello::Image->new(1, 1);
    $full->colorAllocate($_, 0, 0) for 0 .. 255;
    is($full->colorAllocate(1, 1, 1), -1, 'a full palette gives -1');
    is($full->colorsTotal, 256, 'and keeps its count');
};

subtest 'lookups' => sub {
    my $im = Pello::Image->new(1, 1);
    $im->colorAllocate(0, 0, 0);
    $im->colorAllocate(255, 0, 0);
    $im->colorAllocate(255, 0, 0);
    is($im->colorExact(255, 0, 0), 1, 'exact: the lower of two');
    is($im->colorExact(255, 0, 1), -1, 'exact: none');
    is($im->colorClosest(200, 10, 10), 1, 'closest');
    is(Pello::Image->new->colorClosest(1, 2, 3), -1, 'closest without colours');
    $im->colorDeallocate(1);
    is($im->colorExact(255, 0, 0), 2, 'a freed slot is not found');
};

subtest 'indices outside the palette' => sub {
    my $im = Pello::Image->new(1, 1);
    $im->colorAllocate(5, 6, 7);
    is_deeply([$im->rgb($_)], [], "rgb($_) is the empty list") for -1, 256, 2**31 - 1, -2**31;
    $im->colorDeallocate($_) for -1, 256, 100000;
    is($im->colorAllocate(1, 1, 1), 1, 'colorDeallocate ignores them');
};

subtest 'transparent and interlaced' => sub {
    my $im = Pello::Image->new(1, 1);
    is($im->transparent(7), 7, 'set');
    is($im->transparent, 7, 'query');
    is($im->transparent(-1), -1, 'none');
    is($im->transparent(300), 300, 'any value is kept');
    is($im->interlaced(0), 1, '0 is defined: on');
    is($im->interlaced, 1, 'query');
    is($im->interlaced(''), 1, 'the empty string is defined too');
    is($im->interlaced(undef), 0, 'undef: off');
};

done_testing;
