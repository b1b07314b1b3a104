#!/usr/bin/env perl
# Everyday operations, Pello's side, through the Perl API on 1024 x 1024
# palette pictures of 256 colours (the W7 palette; index = a smooth pattern of
# the position): crop of the middle 768 x 768, flipped('h'), flipped('v'),
# rotated(90), rotated(-90), and copyBlended of a 512 x 512 picture at opacity 0.5 onto
# another of the same palette (a fresh copy of the destination each time,
# made outside the timing). Each run times 200 calls (10 copies) and divides; prints one
# line per workload,
#   Pello <TAB> workload <TAB> median_ms <TAB> min_ms <TAB> runs <TAB> 0 <TAB> note
# Usage: perl bench/ops_pello.pl [RUNS]
use strict;
use warnings;
use Time::HiRes qw(clock_gettime CLOCK_MONOTONIC);
use Pello;

my $RUNS = shift // 5;
my $REPS = 200;    # calls a run for the operations (10 for the blended copies)

# rings: index = (distance from a point / 3 + angle band) & 255; stripes: (x + 2 y) / 5 & 255.
sub picture {
    my ($size, $kind) = @_;
    my $im = Pello::Image->new($size, $size);
    $im->colorAllocate($_, (37 * $_) & 255, 255 - $_) for 0 .. 255;
    for my $y (0 .. $size - 1) {
        for my $x (0 .. $size - 1) {
            my $c = $kind eq 'rings'
                ? (int(sqrt(($x - $size / 3)**2 + ($y - $size / 2)**2) / 3) + ($x > $y ? 40 : 0)) & 255
                : int(($x + 2 * $y) / 5) & 255;
            $im->setPixel($x, $y, $c);
        }
    }
    return $im;
}

sub median {
    my @v = sort { $a <=> $b } @_;
    return @v % 2 ? $v[$#v / 2] : ($v[@v / 2 - 1] + $v[@v / 2]) / 2;
}

sub report {
    my ($workload, $note, @times) = @_;
    my ($min) = sort { $a <=> $b } @times;
    printf "Pello\t%s\t%.4f\t%.4f\t%d\t0\t%s\n", $workload, median(@times), $min, scalar @times, $note;
}

my $big = picture(1024, 'rings');
my %ops = (
    crop      => sub { $big->crop(128, 128, 768, 768) },
    'flip-h'  => sub { $big->flipped('h') },
    'flip-v'  => sub { $big->flipped('v') },
    rotate90  => sub { $big->rotated(90) },
    rotate270 => sub { $big->rotated(-90) },
);
for my $workload (qw(crop flip-h flip-v rotate90 rotate270)) {
    my @times;
    for (1 .. $RUNS) {
        my $t0 = clock_gettime(CLOCK_MONOTONIC);
        my $out;
        $out = $ops{$workload}->() for 1 .. $REPS;
        push @times, (clock_gettime(CLOCK_MONOTONIC) - $t0) * 1000 / $REPS;
    }
    report($workload, "1024 x 1024, 256 colours; $REPS calls a run", @times);
}

my $src = picture(512, 'rings');
my $dst = picture(512, 'stripes');
my (@times, $out);
for (1 .. $RUNS) {
    my @copies = map { $dst->duplicate } 1 .. 10;
    my $t0 = clock_gettime(CLOCK_MONOTONIC);
    $_->copyBlended($src, 0, 0, 0, 0, 512, 512, opacity => 0.5) for @copies;
    push @times, (clock_gettime(CLOCK_MONOTONIC) - $t0) * 1000 / 10;
    $out = $copies[0];
}
report('blend', sprintf('512 x 512 at 0.5 into the 256-colour palette (full: nearest); %d colours after', $out->colorsTotal),
    @times);
