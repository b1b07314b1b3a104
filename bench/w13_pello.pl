#!/usr/bin/env perl
# W13, Pello's side: W7's 10,000 strings (seed 7; 20 printable ASCII
# characters each, at x = rnd(900), y = rnd(1000) as the top-left, colour
# 1 + rnd(255)) drawn with DejaVu Sans at 13 px on a 1024 x 1024 image of the
# 256-colour W7 palette, through the Perl API: crisp, then antialiased. Each
# run loads a fresh face outside the timing, so every run starts with an empty
# glyph cache. Prints one line per workload,
#   Pello <TAB> workload <TAB> median_ms <TAB> min_ms <TAB> runs <TAB> 0 <TAB> note
# with the start of the SHA-256 of the picture's indices (row by row) in the
# note. Pillow's crisp picture differs: of the 10,000 strings it draws 318 one
# column further left (lines whose first glyph's outline starts a fraction of
# a pixel left of the origin; see tests/xcheck/face_pillow.py); moved back,
# they give the same pixels.
# Usage: perl bench/w13_pello.pl [RUNS]
use strict;
use warnings;
use Digest::SHA qw(sha256_hex);
use Time::HiRes qw(clock_gettime CLOCK_MONOTONIC);
use Pello;

my $RUNS = shift // 5;
my $FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';

# The W7 generator: s = s*1664525 + 1013904223 (mod 2^32); rnd(n) = (next >> 16) % n.
my $s = 7;
sub rnd { $s = ($s * 1664525 + 1013904223) % 4294967296; return ($s >> 16) % $_[0] }
my (@strings, $record);
for (1 .. 10_000) {
    my ($x, $y, $c) = (rnd(900), rnd(1000), 1 + rnd(255));
    my $text = join '', map { chr(32 + rnd(95)) } 1 .. 20;
    push @strings, [$x, $y, $text, $c];
    $record .= pack('l<3', $x, $y, $c) . $text;
}
my $inputs = sha256_hex($record) eq 'c1f09c33e1ae7ff7d1f2c75082392f04ed9117ebd3d650378dda1a1431462bda'
    ? 'W7 strings (text.bin sha256 verified)' : 'STRINGS DIFFER FROM W7';

sub canvas {
    my $im = Pello::Image->new(1024, 1024);
    $im->colorAllocate($_, (37 * $_) & 255, 255 - $_) for 0 .. 255;
    return $im;
}

sub median {
    my @v = sort { $a <=> $b } @_;
    return @v % 2 ? $v[$#v / 2] : ($v[@v / 2 - 1] + $v[@v / 2]) / 2;
}

for my $case (['W13', 0], ['W13aa', 1]) {
    my ($workload, $antialias) = @$case;
    my (@times, $im, $face);
    for (1 .. $RUNS) {
        $im = canvas();
        $face = Pello::Face->new($FONT, size => 13) or die Pello::Face->error;
        my $ascender = $face->ascender;    # (x, y) is the top-left: the baseline lies an ascender lower
        my $t0 = clock_gettime(CLOCK_MONOTONIC);
        if ($antialias) {
            $im->text($face, $_->[0], $_->[1] + $ascender, $_->[2], $_->[3], antialias => 1) for @strings;
        }
        else {
            $im->text($face, $_->[0], $_->[1] + $ascender, $_->[2], $_->[3]) for @strings;
        }
        push @times, (clock_gettime(CLOCK_MONOTONIC) - $t0) * 1000;
    }
    my $raw = substr($im->pello, 775);
    my $nonzero = length($raw) - ($raw =~ tr/\0//);
    my $note = sprintf('%s; DejaVu Sans 13 px, %s; %d glyphs cached; nonzero %d; sha256 %s', $inputs,
        $antialias ? 'antialiased (palette full: nearest colours)' : 'crisp', $face->cached, $nonzero,
        substr(sha256_hex($raw), 0, 16));
    my ($min) = sort { $a <=> $b } @times;
    printf "Pello\t%s\t%.3f\t%.3f\t%d\t0\t%s\n", $workload, median(@times), $min, $RUNS, $note;
}
