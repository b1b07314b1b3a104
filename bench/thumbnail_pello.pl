#!/usr/bin/perl
# The thumbnail benchmark through Pello's Perl API: the photo to a palette
# image within 200 x 150 (fit: the decoder's DCT scaling, then Lanczos 3 in
# linear light, then 256 colours), written as PNG.
#   thumbnail_pello.pl IN.jpg OUT.png [RUNS]    prints the median and min ms of RUNS
use strict;
use warnings;
use Pello;
use Time::HiRes qw(time);
my ($in, $out, $runs) = @ARGV;
$runs //= 1;
my @ms;
for (1 .. $runs) {
    my $t = time;
    my $im = Pello::Image->newFromFile($in, fit => [200, 150]) or die Pello::Image->errstr;
    $im->save($out);
    push @ms, (time - $t) * 1000;
}
@ms = sort { $a <=> $b } @ms;
printf "%.2f\t%.2f\n", $ms[$#ms / 2], $ms[0];
