#!/usr/bin/perl
# Thumbnails of a photo, three ways, written to OUT_DIR as PNG files:
#   photo.png          the photo read whole (256 colours)
#   thumb.png          newFromFile(fit => [150, 100], colors => 32)
#   thumb-dither.png   the same with dither => 1
#   thumb-copy.png     the whole read cut down by copyResized (nearest pixels)
#   perl examples/thumbnails.pl PHOTO OUT_DIR
use strict;
use warnings;
use Pello;

my ($photo, $out) = @ARGV;
die "usage: thumbnails.pl PHOTO OUT_DIR\n" unless defined $out;
my $whole = Pello::Image->newFromFile($photo) or die Pello::Image->errstr;
$whole->save("$out/photo.png");
my $thumb = Pello::Image->newFromFile($photo, fit => [150, 100], colors => 32) or die Pello::Image->errstr;
$thumb->save("$out/thumb.png");
Pello::Image->newFromFile($photo, fit => [150, 100], colors => 32, dither => 1)->save("$out/thumb-dither.png");
my ($w, $h) = $thumb->getBounds;
my $copy = Pello::Image->new($w, $h);
$copy->copyResized($whole, 0, 0, 0, 0, $w, $h, $whole->getBounds);
$copy->save("$out/thumb-copy.png");
