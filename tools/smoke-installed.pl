#!/usr/bin/env perl
# Smoke test of an installed Pello, run by tools/dist-smoke.sh after cpanm has
# installed the tarball into a local library:
#   perl -Mlocal::lib=LIB tools/smoke-installed.pl LIB OUT
# Checks that the module (its Perl side and its shared library) is loaded from
# LIB, draws a small scene with most kinds of drawing, writes it as OUT.gif,
# reads that back and compares every pixel's colour, and writes OUT.rgb (the
# colours, 3 bytes a pixel, row by row) for an independent decoder to compare.
use strict;
use warnings;
use Cwd qw(abs_path);
use Pello;

my ($lib, $out) = @ARGV;
die "usage: $0 LOCAL-LIB OUT\n" unless defined $out;
$lib = abs_path($lib);

my ($shared) = grep { m{/Pello\.so\z} } @DynaLoader::dl_shared_objects;
for my $loaded (['Pello.pm', $INC{'Pello.pm'}], ['Pello.so', $shared]) {
    my ($what, $path) = @$loaded;
    die "smoke: $what was not loaded\n" unless defined $path;
    die "smoke: $what comes from $path, not from the local library $lib\n"
        unless index(abs_path($path), "$lib/") == 0;
}

my $im    = Pello::Image->new(61, 37);
my $white = $im->colorAllocate(255, 255, 255);
my $black = $im->colorAllocate(0, 0, 0);
my $red   = $im->colorAllocate(220, 40, 40);
my $blue  = $im->colorAllocate(30, 60, 200);
$im->rectangle(0, 0, 60, 36, $black);
$im->arc(18, 18, 28, 24, 0, 360, $red);
$im->fill(18, 18, $red);
$im->dashedLine(2, 34, 58, 2, $blue);
my $triangle = Pello::Polygon->new;
$triangle->addPt(40, 4);
$triangle->addPt(57, 20);
$triangle->addPt(36, 22);
$im->filledPolygon($triangle, $blue);
$im->string(Pello::Font->Tiny, 34, 26, 'Pello', $black);
$im->transparent($white);

open my $fh, '>', "$out.gif" or die "smoke: $out.gif: $!\n";
binmode $fh;
print {$fh} $im->gif;
close $fh or die "smoke: $out.gif: $!\n";

open $fh, '<', "$out.gif" or die "smoke: $out.gif: $!\n";
my $again = Pello::Image->newFromGif($fh) or die "smoke: $out.gif cannot be read back\n";
close $fh;

my ($w, $h) = $im->getBounds;
my ($w2, $h2) = $again->getBounds;
die "smoke: read back as ${w2}x$h2, drawn as ${w}x$h\n" unless $w2 == $w && $h2 == $h;
die "smoke: the transparent colour did not survive\n"
    unless join(',', $again->rgb($again->transparent)) eq join(',', $im->rgb($white));

my ($rgb, $differ, %used) = ('', 0);
for my $y (0 .. $h - 1) {
    for my $x (0 .. $w - 1) {
        my @want = $im->rgb($im->getPixel($x, $y));
        my @got  = $again->rgb($again->getPixel($x, $y));
        $differ++ if "@want" ne "@got";
        $used{"@want"} = 1;
        $rgb .= pack 'C3', @want;
    }
}
die "smoke: $differ pixels differ after reading the GIF back\n" if $differ;
die "smoke: the scene uses only " . keys(%used) . " colours\n" unless keys %used == 4;

open $fh, '>', "$out.rgb" or die "smoke: $out.rgb: $!\n";
binmode $fh;
print {$fh} $rgb;
close $fh or die "smoke: $out.rgb: $!\n";
printf "smoke: Pello %s from %s drew %dx%d, wrote %s.gif (%d bytes), read it back unchanged\n",
    $Pello::VERSION, $lib, $w, $h, $out, -s "$out.gif";
