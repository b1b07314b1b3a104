# Text, the font package, the constants and the debug flag.
use strict;
use warnings;
use Test::More;
use Errno qw(EINVAL);
use Scalar::Util qw(refaddr);
use FindBin;
use lib "$FindBin::Bin/lib";
use PelloTest;

use Pello;

subtest 'fonts' => sub {
    my %metrics = (Small => [96, 32, 6, 12], Large => [96, 32, 8, 16],
                   MediumBold => [128, 0, 7, 13], Tiny => [128, 0, 5, 8]);
    for my $name (sort keys %metrics) {
        my $font = Pello::Font->$name;
        isa_ok($font, 'Pello::Font', $name);
        is_deeply([$font->nchars, $font->offset, $font->width, $font->height], $metrics{$name},
            "$name metrics");
    }
    my $a = Pello::Font::Small();
    my $b = Pello::Font->Small;
    isnt(refaddr($a), refaddr($b), 'each call gives a new object');
    is($$a, $$b, 'for the same font');
    dies_with(sub { Pello::Font::width(Pello::Image->new) }, 'font is not of type Pello::Font', 'an image as font');
    dies_with(sub { Pello::Font->Tiny(1) }, 'Usage: Pello::Font::Tiny(packname="Pello::Font")', 'two arguments');
    dies_with(sub { Pello::Font::height() }, 'Usage: Pello::Font::height(font)', 'no font');
};

# The pixels a piece of text sets, as a set of "x,y".
sub painted {
    my ($draw, $w, $h) = @_;
    my $im = Pello::Image->new($w // 40, $h // 20);
    $draw->($im);
    my %set;
    my ($sx, $sy) = $im->getBounds;
    for my $x (0 .. $sx - 1) {
        for my $y (0 .. $sy - 1) { $set{"$x,$y"} = 1 if $im->getPixel($x, $y) }
    }
    return \%set;
}

subtest 'text' => sub {
    my $f = Pello::Font->Small;
    my $six = painted(sub { $_[0]->char($f, 0, 0, '6', 1) });
    ok(%$six, 'a digit sets pixels');
    is_deeply(painted(sub { $_[0]->char($f, 0, 0, 65, 1) }), $six, 'char with 65 draws the 6');
    is_deeply(painted(sub { $_[0]->char($f, 0, 0, 'ABC', 1) }), painted(sub { $_[0]->char($f, 0, 0, 'A', 1) }),
        'char draws only the first character');
    is_deeply(painted(sub { $_[0]->char(Pello::Font->Tiny, 0, 0, '', 1) }), {}, 'an empty string: code 0, blank');
    is_deeply(painted(sub { $_[0]->string($f, 0, 0, "AB\0CD", 1) }), painted(sub { $_[0]->string($f, 0, 0, 'AB', 1) }),
        'a string ends at a zero byte');
    my $gap = painted(sub { $_[0]->string($f, 0, 0, "A\xE9B", 1) });
    my $a_b = painted(sub { $_[0]->string($f, 0, 0, 'A', 1); $_[0]->string($f, 12, 0, 'B', 1) });
    is_deeply($gap, $a_b, 'a byte the font lacks leaves a blank cell');
    my $up = painted(sub { $_[0]->charUp($f, 0, 19, 'A', 1) }, 20, 20);
    my $across = painted(sub { $_[0]->char($f, 0, 0, 'A', 1) }, 20, 20);
    # Up, glyph pixel (cx, cy) lands at (cy, 19 - cx).
    my %unturned = map { my ($x, $y) = split /,/; ((19 - $y) . ",$x" => 1) } keys %$up;
    is_deeply(\%unturned, $across, 'charUp is char turned a quarter counter-clockwise');
    my $im = Pello::Image->new(10, 10);
    my $back = $im->stringUp($f, 0, 9, 'x', 2);
    is(refaddr($back), refaddr($im), 'the text methods return the image');
    dies_with(sub { $im->string($im, 0, 0, 'x', 1) }, 'font is not of type Pello::Font', 'an image as font');
    dies_with(sub { Pello::Image::string('x', 'y', 0, 0, 'x', 1) }, 'image is not of type Pello::Image',
        'the image is checked first');
    dies_with(sub { $im->char($f, 0, 0, 'x') }, 'Usage: Pello::Image::char(image,font,x,y,c,color)', 'char usage');
};

subtest 'constants' => sub {
    my %want = (pelloBrushed => -3, pelloDashSize => 4, pelloMaxColors => 256, pelloStyled => -2,
                pelloStyledBrushed => -4, pelloTiled => -5, pelloTransparent => -6);
    for my $name (sort keys %want) {
        $! = 5;
        is(Pello::constant($name, 0), $want{$name}, "$name");
        is($! + 0, 0, "$name leaves errno 0");
        no strict 'refs';
        is(&{"main::$name"}(), $want{$name}, "$name is exported");
    }
    for my $name ('pelloMaxColorsX', 'PelloMaxColors', '', 'maxColors', 'pello') {
        $! = 0;
        is(Pello::constant($name, 0), 0, "'$name' gives 0");
        is($! + 0, EINVAL, "'$name' sets errno to EINVAL");
    }
};

subtest 'the debug flag' => sub {
    is(Pello::Image->Debug(1), 1, 'on');
    is(Pello::Image->Debug, 1, 'stays on');
    is(Pello::Image::Debug(0), 1, 'a plain call with one argument does not change it');
    is(Pello::Image->Debug(0), 0, 'off');
    is(Pello::Image->Debug(7), 1, 'any non-zero value switches it on');
    is(Pello::Image->Debug(-1), 1, 'negative too');
    Pello::Image->Debug(0);
    dies_with(sub { Pello::Image->Debug(1, 2) }, 'Usage: Pello::Debug([1|0])', 'three arguments');
};

done_testing;
