# Line width, filled ellipses, pie slices, chords, polylines and batched lines.
use strict;
use warnings;
use Test::More;

use Pello;
use Pello::Polygon;

my $here = quotemeta __FILE__;

sub dies_with {
    my ($code, $message, $name) = @_;
    local $@;
    eval { $code->(); 1 } and return fail("$name: did not die");
    like($@, qr/\A\Q$message\E( at $here line \d+\.\n)?\z/, $name);
}

# The image as rows of indices, for small pictures.
sub rows {
    my ($im) = @_;
    my ($w, $h) = $im->getBounds;
    return [map { my $y = $_; join '', map { $im->getPixel($_, $y) } 0 .. $w - 1 } 0 .. $h - 1];
}

subtest 'lineWidth sets and reads the width' => sub {
    my $im = Pello::Image->new(9, 5);
    is($im->lineWidth, 1, 'one pixel by default');
    is($im->lineWidth(3), $im, 'the setter returns the image');
    is($im->lineWidth, 3, 'and the width is kept');
    $im->line(1, 2, 7, 2, 1);
    is_deeply(rows($im), [qw(000000000 011111110 011111110 011111110 000000000)], 'a line of width 3');
    $im->lineWidth(0);
    is($im->lineWidth, 1, 'widths below 1 are 1');
    dies_with(sub { Pello::Image::lineWidth() }, 'Usage: Pello::Image::lineWidth(image, width=undef)',
        'usage');
    dies_with(sub { Pello::Image::lineWidth('x', 2) }, 'image is not of type Pello::Image', 'handle');
};

subtest 'filled ellipse, pie slice and chord' => sub {
    my $im = Pello::Image->new(9, 7);
    is($im->filledEllipse(4, 3, 8, 6, 1), $im, 'filledEllipse returns the image');
    is_deeply(rows($im), [qw(000010000 001111100 011111110 111111111 011111110 001111100 000010000)],
        'the ellipse of an 8 x 6 box');
    my $pie = Pello::Image->new(9, 9);
    $pie->pieSlice(4, 4, 8, 8, 0, 90, 1);
    $pie->pieSlice(4, 4, 8, 8, 90, 360, 2);
    my $disc = Pello::Image->new(9, 9);
    $disc->filledEllipse(4, 4, 8, 8, 3);
    my $same = 1;
    for my $x (0 .. 8) {
        for my $y (0 .. 8) {
            $same = 0 if ($pie->getPixel($x, $y) != 0) != ($disc->getPixel($x, $y) != 0);
        }
    }
    ok($same, 'two slices of a full turn cover the disc');
    is($pie->getPixel(6, 6), 1, 'the first quarter is below and right of the centre');
    my $chord = Pello::Image->new(9, 9);
    $chord->chord(4, 4, 8, 8, 0, 180, 1);
    is_deeply(rows($chord)->[4], '111111111', 'the chord of a half turn holds its diameter');
    is_deeply(rows($chord)->[3], '000000000', 'and nothing above it');
    dies_with(sub { $im->pieSlice(1, 2, 3) }, 'Usage: Pello::Image::pieSlice(image,cx,cy,w,h,s,e,color)',
        'pieSlice usage');
    dies_with(sub { $im->chord(1, 2, 3) }, 'Usage: Pello::Image::chord(image,cx,cy,w,h,s,e,color)',
        'chord usage');
    dies_with(sub { $im->filledEllipse(1) }, 'Usage: Pello::Image::filledEllipse(image,cx,cy,w,h,color)',
        'filledEllipse usage');
};

subtest 'polyline draws the polygon without its closing edge' => sub {
    my $poly = Pello::Polygon->new;
    $poly->addPt(0, 0);
    $poly->addPt(4, 0);
    $poly->addPt(4, 3);
    my $im = Pello::Image->new(5, 4);
    is($im->polyline($poly, 1), $im, 'returns the image');
    is_deeply(rows($im), [qw(11111 00001 00001 00001)], 'two edges');
    dies_with(sub { $im->polyline($poly) }, 'Usage: Pello::Image::polyline(image,poly,color)', 'usage');
};

subtest 'lines draws what as many line calls draw' => sub {
    my @xy;
    srand 14;
    push @xy, int(rand 60) - 10 for 1 .. 4 * 200;
    for my $width (1, 3) {
        my ($a, $b) = (Pello::Image->new(40, 40), Pello::Image->new(40, 40));
        $_->lineWidth($width) for $a, $b;
        $_->setStyle(1 .. 9) for $a, $b;
        is($a->lines(\@xy, Pello::pelloStyled), $a, 'returns the image');
        $b->line(@xy[4 * $_ .. 4 * $_ + 3], Pello::pelloStyled) for 0 .. 199;
        my $same = 1;
        for my $x (0 .. 39) {
            for my $y (0 .. 39) {
                $same = 0 if $a->getPixel($x, $y) != $b->getPixel($x, $y);
            }
        }
        ok($same, "the same pixels at width $width");
    }
    my $im = Pello::Image->new(4, 4);
    is($im->lines([], 1), $im, 'an empty list draws nothing');
    dies_with(sub { $im->lines([1, 2, 3], 1) }, 'xy holds 3 numbers, not four for each line', 'short list');
    dies_with(sub { $im->lines({}, 1) }, 'xy is not an array reference', 'not an array');
    dies_with(sub { $im->lines([1, 2]) }, 'Usage: Pello::Image::lines(image,xy,color)', 'usage');
    {
        package Emptying;    # reading the element empties the array it is in
        sub TIESCALAR { my ($class, $array) = @_; return bless [$array], $class }
        sub FETCH { @{ $_[0][0] } = (); return 1 }
    }
    my @emptied = (0, 0, 3, 0, 0, 1, 3, 1);
    tie $emptied[0], 'Emptying', \@emptied;
    my $small = Pello::Image->new(4, 2);
    $small->lines(\@emptied, 2);
    # x1 reads 1, the rest 0: the lines (1, 0)-(0, 0) and (0, 0)-(0, 0).
    is_deeply(rows($small), [qw(2200 0000)], 'an array emptied while it is read: the rest reads as 0');
};

subtest 'clipRect confines every drawing' => sub {
    my $im = Pello::Image->new(8, 6);
    is_deeply([$im->clipRect], [0, 0, 7, 5], 'the whole image by default');
    is($im->clipRect(6, 4, 2, 1), $im, 'the setter returns the image');
    is_deeply([$im->clipRect], [2, 1, 6, 4], 'corners in either order');
    $im->filledRectangle(0, 0, 7, 5, 1);
    $im->line(0, 5, 7, 0, 2);
    is_deeply(rows($im), [qw(00000000 00111220 00112110 00121110 00211110 00000000)], 'only inside');
    my $fill = Pello::Image->new(8, 6);
    $fill->clipRect(1, 1, 3, 3);
    $fill->fill(2, 2, 3);
    is_deeply(rows($fill), [qw(00000000 03330000 03330000 03330000 00000000 00000000)], 'a fill stops at it');
    $fill->clipRect(-10, -10, 100, 100);
    is_deeply([$fill->clipRect], [0, 0, 7, 5], 'clamped to the image');
    dies_with(sub { $im->clipRect(1, 2) }, 'Usage: Pello::Image::clipRect(image, x1, y1, x2, y2)', 'usage');
};

subtest 'the documentation of these methods is well-formed POD' => sub {
    require Pod::Checker;
    require FindBin;
    my $checker = Pod::Checker->new(-warnings => 1);
    open my $null, '>', \my $report;
    my $dir = do { no warnings 'once'; $FindBin::Bin };
    $checker->parse_from_file("$dir/../lib/Pello/Drawing.pod", $null);
    is($checker->num_errors, 0, 'no POD errors') or diag $report;
    is($checker->num_warnings, 0, 'no POD warnings') or diag $report;
};

done_testing;
