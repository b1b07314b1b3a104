# Scalable text: Pello::Face and Pello::Image::text, through the Perl API.
use strict;
use warnings;
use utf8;
use Test::More;
use Encode ();
use File::Temp ();
use Pod::Checker;
use FindBin;
use lib "$FindBin::Bin/lib";
use PelloTest;

use Pello;

my $font = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';
plan skip_all => "$font is not installed (Debian: fonts-dejavu-core)" unless -r $font;

subtest 'the documentation is well-formed POD' => sub {
    my $checker = Pod::Checker->new(-warnings => 1);
    open my $null, '>', \my $report;
    $checker->parse_from_file("$FindBin::Bin/../lib/Pello/Face.pm", $null);
    is($checker->num_errors, 0, 'no POD errors') or diag $report;
    is($checker->num_warnings, 0, 'no POD warnings') or diag $report;
};

# A white canvas with black at index 1.
sub canvas {
    my ($w, $h) = @_;
    my $im = Pello::Image->new($w, $h);
    $im->colorAllocate(255, 255, 255);
    $im->colorAllocate(0, 0, 0);
    return $im;
}

sub inked {
    my ($im) = @_;
    return scalar grep { $_ ne '0' } map { split // } @{ rows_of($im) };
}

subtest 'loading' => sub {
    my $face = Pello::Face->new($font, size => 13);
    isa_ok($face, 'Pello::Face');
    is_deeply([map { $face->$_ } qw(size index faces ascender descender lineHeight cacheLimit)],
        [13, 0, 1, 13, -4, 15, 4096], 'metrics');
    is(Pello::Face->new($font)->size, 12, 'the default size is 12 pixels');

    my $scratch = File::Temp->new;
    print {$scratch} "just some text, not a font\n";
    close $scratch;
    my @cases = (
        ['a missing file', '/no/such/font.ttf', [], qr{\Acannot open /no/such/font\.ttf: No such file or directory\z}],
        ['not a font', "$scratch", [], qr{\Q$scratch\E is not a font file FreeType can read}],
        ['no such face', $font, [index => 2], qr{has no face 2 \(it holds 1\)\z}],
        ['size 0', $font, [size => 0], qr{\Asize must be 1 to 2048 pixels, not 0\z}],
        ['a zero byte in the name', "$font\0.png", [], qr{\Aa font file name cannot hold a zero byte\z}],
    );
    for my $case (@cases) {
        my ($name, $file, $options, $reason) = @$case;
        is(Pello::Face->new($file, @$options), undef, "$name: undef");
        like(Pello::Face->error, $reason, "$name: the reason");
    }
    ok(Pello::Face->new($font), 'a face loads after a failure');
    is(Pello::Face->error, '', 'which clears the reason');
    is(Pello::Face->errstr, '', 'errstr is the same');

    dies_with(sub { Pello::Face->new }, 'Usage: Pello::Face->new($fontfile, size => $pixels, index => $i)',
        'no file');
    dies_with(sub { Pello::Face->new($font, sise => 3) }, "Pello::Face->new: unknown option 'sise'",
        'a misspelt option');
    dies_with(sub { Pello::Face->new($font, 'size') }, 'Pello::Face->new: options come in name => value pairs',
        'an odd option list');
};

my $face = Pello::Face->new($font, size => 16) or die Pello::Face->error;

subtest 'text and measure' => sub {
    my $im = canvas(120, 40);
    my @box = $im->text($face, 10, 30, 'Hello, Pello', 1);
    is(scalar @box, 8, 'eight coordinates');
    my ($llx, $lly, $lrx, $lry, $urx, $ury, $ulx, $uly) = @box;
    is_deeply([$llx, $lrx, $lly, $lry, $ury, $uly, $ulx, $urx], [10, $lrx, $lly, $lly, $ury, $ury, 10, $lrx],
        'upright: a box with level edges from the origin');
    ok($lrx > 90 && $uly < 30 - 10 && $lly > 30, 'wide and tall enough') or diag "@box";
    # Every inked pixel lies inside the box, and the box is no larger than the ink and advance.
    my ($x0, $x1, $y0, $y1) = (1e9, -1e9, 1e9, -1e9);
    my $rows = rows_of($im);
    for my $y (0 .. $#$rows) {
        for my $x (0 .. length($rows->[$y]) - 1) {
            next unless substr($rows->[$y], $x, 1) eq '1';
            $x0 = $x if $x < $x0; $x1 = $x if $x > $x1; $y0 = $y if $y < $y0; $y1 = $y if $y > $y1;
        }
    }
    ok($x0 >= $llx && $x1 < $lrx && $y0 >= $uly && $y1 < $lly, 'the ink lies within the box');
    is($y0, $uly, 'the box starts at the top ink row');

    my $before = rows_of($im);
    my @measured = $face->measure('Hello, Pello');
    is_deeply($before, rows_of($im), 'measure paints nothing');
    is_deeply([map { $measured[$_] + ($_ % 2 ? 30 : 10) } 0 .. 7], \@box, 'and gives the box text draws');
    is_deeply([$face->measure('')], [(0) x 8], 'an empty string has an empty box');

    my @up = $face->measure('Hello', angle => 90);
    my @flat = $face->measure('Hello');
    is_deeply([@up[0, 1, 2, 3]], [$flat[1], -$flat[0], $flat[3], -$flat[2]], 'a quarter turn turns the box');

    my ($a) = ($face->measure('AV'))[2];
    my ($av) = ($face->measure('A'))[2] + ($face->measure('V'))[2];
    ok($a < $av, "kerning narrows AV ($a < $av)");

    dies_with(sub { $im->text('Pello::Face', 1, 1, 'x', 1) }, 'face is not of type Pello::Face', 'a class name as face');
    dies_with(sub { $im->text($face, 1, 1, 'x') }, 'Usage: $image->text($face, $x, $y, $string, $color, angle => $degrees, antialias => 0|1)', 'no colour');
    dies_with(sub { $im->text($face, 1, 1, 'x', 1, angel => 3) }, "Pello::Image::text: unknown option 'angel'", 'a misspelt option');
    dies_with(sub { Pello::Image::text(Pello::Font->Small, $face, 1, 1, 'x', 1) }, 'image is not of type Pello::Image', 'a font as image');
    dies_with(sub { Pello::Face::measure('Pello::Face', 'x') }, 'Usage: $face->measure($string, angle => $degrees, antialias => 0|1)', 'measure on the class');
};

subtest 'character strings and byte strings' => sub {
    my $draw = sub { my $im = canvas(80, 30); $im->text($face, 4, 22, $_[0], 1); rows_of($im) };
    my $chars = "caf\x{e9} \x{263A}";
    my $latin1 = "caf\xe9";
    utf8::downgrade($latin1);
    my $upgraded = "caf\xe9";
    utf8::upgrade($upgraded);
    is_deeply($draw->(Encode::encode('UTF-8', $chars)), $draw->($chars), 'UTF-8 bytes draw as the characters they encode');
    is_deeply($draw->($latin1), $draw->($upgraded), 'a Latin-1 byte string draws as the same characters');
    isnt(join('', @{ $draw->("\x{416}") }), join('', @{ $draw->("\x{10FFFD}") }), 'Zhe is not the .notdef box');
    ok(inked(do { my $im = canvas(40, 30); $im->text($face, 4, 22, "\x{10FFFD}", 1); $im }), 'a missing character shows .notdef');
};

subtest 'antialiasing' => sub {
    my $im = canvas(200, 40);
    $im->colorAllocate(200, 30, 30) for 1 .. 250;    # four slots left
    $im->filledRectangle(100, 0, 199, 39, 2);
    $im->text($face, 5, 30, 'Smooth, blended text', 1, antialias => 1);
    is($im->colorsTotal, 256, 'blends took the free slots, and no more');
    my $full = canvas(200, 40);
    $full->colorAllocate(10 * $_ % 256, 20 * $_ % 256, 30 * $_ % 256) for 1 .. 254;
    $full->text($face, 5, 30, 'Smooth, blended text', 1, antialias => 1);
    is($full->colorsTotal, 256, 'a full palette stays as it is');

    my $crisp = canvas(200, 40);
    $crisp->text($face, 5, 30, 'Smooth', 1);
    my $smooth = canvas(200, 40);
    $smooth->text($face, 5, 30, 'Smooth', 1, antialias => 1);
    ok($smooth->colorsTotal > 2, 'antialiased text allocates blends');
    isnt(join('', @{ rows_of($smooth) }), join('', @{ rows_of($crisp) }), 'and differs from crisp text');
};

subtest 'styles, brushes and the far edges' => sub {
    my $plain = canvas(100, 30);
    $plain->text($face, 3, 22, 'Styled', 1);
    my $styled = canvas(100, 30);
    $styled->setStyle(1, 1, 1);
    $styled->text($face, 3, 22, 'Styled', pelloStyled);
    is_deeply(rows_of($styled), rows_of($plain), 'a style of the text colour paints the same pixels');
    my $im = canvas(10, 10);
    for my $xy (-2**31, 2**31 - 1, 2**40) {
        $im->text($face, $xy, $xy, 'far', 1, angle => 45);
    }
    is(inked($im), 0, 'text far outside paints nothing');
};

subtest 'a face goes with its object' => sub {
    my $f = Pello::Face->new($font, size => 10);
    $f->DESTROY;
    dies_with(sub { $f->measure('x') }, 'face is a destroyed Pello::Face object', 'a destroyed face');
    my $im = canvas(10, 10);
    dies_with(sub { $im->text($f, 1, 1, 'x', 1) }, 'face is a destroyed Pello::Face object', 'text with it');
};

done_testing;
