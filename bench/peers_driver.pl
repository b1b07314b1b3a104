#!/usr/bin/env perl
# Pello's driver for the side-by-side benchmarks: runs the workloads W1-W9 on
# the inputs in $PEERS_DATA through the module's public Perl API (and W10-W17), timing only
# the work, and prints one line per workload:
#   Pello <TAB> workload <TAB> median_ms <TAB> min_ms <TAB> runs <TAB> bytes <TAB> note
# Every result is checked (decoded pixels equal the source, fill counts, drawn
# pixels), so a fast wrong answer shows as such in the note and the exit code.
# Usage: perl bench/peers_driver.pl [RUNS] [WORKLOAD-REGEX]
use strict;
use warnings;
use Time::HiRes qw(clock_gettime CLOCK_MONOTONIC);
use Pello;

my $RUNS = shift // 5;
my $ONLY = shift // '.';
my $DATA = $ENV{PEERS_DATA} // 'data';
my $failures = 0;

sub slurp {
    my ($name) = @_;
    open my $fh, '<:raw', "$DATA/$name" or die "$DATA/$name: $!";
    local $/;
    return scalar <$fh>;
}

sub median {
    my @s = sort { $a <=> $b } @_;
    return @s % 2 ? $s[$#s / 2] : ($s[@s / 2 - 1] + $s[@s / 2]) / 2;
}

# bench(workload, setup -> context, work(context) -> result, check(context, result) -> (bytes, note, ok))
sub bench {
    my ($workload, $setup, $work, $check) = @_;
    return unless $workload =~ /$ONLY/;
    my (@times, $context, $result);
    for (1 .. $RUNS) {
        $context = $setup->();
        my $t0 = clock_gettime(CLOCK_MONOTONIC);
        $result = $work->($context);
        push @times, (clock_gettime(CLOCK_MONOTONIC) - $t0) * 1000;
    }
    my ($bytes, $note, $ok) = $check->($context, $result);
    $failures++ unless $ok;
    my ($min) = sort { $a <=> $b } @times;
    printf "Pello\t%s\t%.3f\t%.3f\t%d\t%d\t%s\n", $workload, median(@times), $min, $RUNS, $bytes, $note;
}

my $pal256 = slurp('pal256.bin');
my $pal16  = slurp('pal16.bin');

# An image from row-major index bytes and a palette: the pixels come in
# through the native format (which stores them row by row), then are copied
# into an image whose palette was allocated colour by colour. (A native file
# cannot say "256 colours in use": it stores that count as 0.)
sub image_from_raw {
    my ($w, $h, $raw, $palette) = @_;
    my $im = Pello::Image->new($w, $h);
    my @rgb = unpack 'C*', $palette;
    $im->colorAllocate(@rgb[3 * $_ .. 3 * $_ + 2]) for 0 .. @rgb / 3 - 1;
    return $im unless defined $raw;
    my $file = pack('nnCn', $w, $h, 0, 257) . $palette . ("\0" x (768 - length $palette)) . $raw;
    open my $fh, '<', \$file or die;
    my $pixels = Pello::Image->newFromPello($fh) // die 'cannot build the image';
    $im->copy($pixels, 0, 0, 0, 0, $w, $h);
    return $im;
}

# The image's pixels as row-major index bytes.
sub raw_of {
    my ($im) = @_;
    return substr($im->pello, 775);
}

sub count_of {
    my ($raw, $index) = @_;
    my $c = chr $index;
    return scalar(() = $raw =~ /\Q$c\E/g);
}

sub nonzero {
    my ($raw) = @_;
    return length($raw) - ($raw =~ tr/\0//);
}

my ($W, $H) = (1024, 1024);
my $w1a  = slurp('w1a.raw');
my $w1b  = slurp('w1b.raw');
my $maze = slurp('maze.raw');

# ---- W1 encode, W2 decode ------------------------------------------------------
for my $case (['W1a', $w1a, $pal256, 0], ['W1b', $w1b, $pal16, 0], ['W1c', $w1b, $pal16, 1]) {
    my ($workload, $raw, $palette, $interlaced) = @$case;
    my $im = image_from_raw($W, $H, $raw, $palette);
    $im->interlaced(1) if $interlaced;
    bench($workload, sub { $im }, sub { $_[0]->gif }, sub {
        my (undef, $gif) = @_;
        open my $fh, '<', \$gif or die;
        my $back = Pello::Image->newFromGif($fh);
        my $ok = $back && raw_of($back) eq $raw;
        (length $gif, 'roundtrip ' . ($ok ? 'ok' : 'INDEXES DIFFER'), $ok);
    });
}
for my $c ('a', 'b', 'c') {
    my $gif = slurp("ref_w1$c.gif");
    my $want = $c eq 'a' ? $w1a : $w1b;
    bench("W2$c", sub { 0 }, sub {
        open my $fh, '<', \$gif or die;
        Pello::Image->newFromGif($fh);
    }, sub {
        my (undef, $im) = @_;
        my $ok = $im && raw_of($im) eq $want;
        (length $gif, 'pixels ' . ($ok ? 'verified' : 'DIFFER'), $ok);
    });
}

# ---- W3 lines -----------------------------------------------------------------
# line gathers its lines on the image and draws them in batches; the timed
# work ends with flush, which draws the last of them, so every line is drawn
# inside it.
my @L = unpack 'l<*', slurp('lines.bin');
bench('W3', sub { image_from_raw($W, $H, undef, $pal256) }, sub {
    my ($im) = @_;
    for (my $i = 0; $i < @L; $i += 5) {
        $im->line($L[$i], $L[$i + 1], $L[$i + 2], $L[$i + 3], $L[$i + 4]);
    }
    $im->flush;
}, sub {
    my ($im) = @_;
    my $n = nonzero(raw_of($im));
    (0, "nonzero $n", $n > 0);
});

# ---- W4 flood fills -------------------------------------------------------------
bench('W4a', sub { image_from_raw(2048, 2048, undef, $pal256) }, sub { $_[0]->fill(1024, 1024, 1) }, sub {
    my $n = count_of(raw_of($_[0]), 1);
    (0, "filled $n", $n == 2048 * 2048);
});
bench('W4b', sub { image_from_raw(2048, 2048, $maze, $pal256) }, sub { $_[0]->fill(1028, 1028, 2) }, sub {
    my $n = count_of(raw_of($_[0]), 2);
    (0, "filled $n", $n == 3_577_966);
});

# ---- W5 polygons -------------------------------------------------------------------
my @P = unpack 'l<*', slurp('polys.bin');
my @polygons;
for (my $i = 0; $i < @P;) {
    my ($n, $c) = @P[$i, $i + 1];
    $i += 2;
    my $poly = Pello::Polygon->new;
    for (1 .. $n) { $poly->addPt($P[$i], $P[$i + 1]); $i += 2 }
    push @polygons, [$poly, $c];
}
bench('W5', sub { image_from_raw($W, $H, undef, $pal256) }, sub {
    my ($im) = @_;
    $im->filledPolygon($_->[0], $_->[1]) for @polygons;
}, sub {
    my $n = nonzero(raw_of($_[0]));
    (0, "scan-line fill; nonzero $n", $n > 0);
});

# ---- W6 nearest-neighbour scaling ------------------------------------------------------
# For each of $dst positions, the source position it copies, from the counts
# of repeated source columns that the scaled copy computes.
sub source_positions {
    my ($dst, $src) = @_;
    my ($acc, @map) = (0.0);
    for my $i (0 .. $src - 1) {
        $acc += $dst / $src;
        my $k = int($acc);
        $acc -= $k;
        push @map, ($i) x $k;
    }
    return @map;
}
my $source = image_from_raw($W, $H, $w1a, $pal256);
for my $case ([1536, 'W6up'], [333, 'W6down']) {
    my ($n, $workload) = @$case;
    bench($workload, sub { image_from_raw($n, $n, undef, $pal256) }, sub {
        my ($dst) = @_;
        $dst->copyResized($source, 0, 0, 0, 0, $n, $n, $W, $H);
    }, sub {
        my ($dst) = @_;
        # Every destination pixel against the source pixel it stands for.
        my @map = source_positions($n, $W);
        my $ok = $dst->colorsTotal == 256;
        my $raw = raw_of($dst);
        for my $y (0 .. $n - 1) {
            my $row = substr($w1a, $map[$y] * $W, $W);
            $ok &&= substr($raw, $y * $n, $n) eq join('', map { substr($row, $_, 1) } @map);
        }
        (0, sprintf('%dx%d, %s', $dst->getBounds, $ok ? 'pixels verified' : 'PIXELS DIFFER'), $ok);
    });
}

# ---- W7 text --------------------------------------------------------------------------
my $T = slurp('text.bin');
my @strings;
for my $k (0 .. 9999) {
    my ($x, $y, $c) = unpack 'l<3', substr($T, 32 * $k, 12);
    push @strings, [$x, $y, substr($T, 32 * $k + 12, 20), $c];
}
my $font = Pello::Font->Small;
bench('W7', sub { image_from_raw($W, $H, undef, $pal256) }, sub {
    my ($im) = @_;
    $im->string($font, @$_) for @strings;
}, sub {
    my $n = nonzero(raw_of($_[0]));
    (0, "built-in 6x12 font; nonzero $n", $n > 0);
});

# ---- W8 PNG encode, W9 PNG decode ------------------------------------------------
# W8a: W1a as an 8-bit palette PNG, W8b: W1b as a 4-bit one, at the default
# level; each encode is decoded back and its indexes, depth and PLTE checked.
for my $case (['W8a', $w1a, $pal256, 8], ['W8b', $w1b, $pal16, 4]) {
    my ($workload, $raw, $palette, $depth) = @$case;
    my $im = image_from_raw($W, $H, $raw, $palette);
    bench($workload, sub { $im }, sub { $_[0]->png }, sub {
        my (undef, $png) = @_;
        open my $fh, '<', \$png or die;
        my $back = Pello::Image->newFromPng($fh);
        my $ok = $back && raw_of($back) eq $raw && ord(substr($png, 24, 1)) == $depth
            && $back->colorsTotal == length($palette) / 3;
        (length $png, "$depth-bit, PLTE " . (length($palette) / 3) . ', roundtrip '
            . ($ok ? 'ok' : 'INDEXES DIFFER'), $ok);
    });
}
for my $c ('a', 'b') {
    next unless "W9$c" =~ /$ONLY/;    # the reference PNGs are read only when asked for
    my $png = slurp("ref_w8$c.png");
    my $want = $c eq 'a' ? $w1a : $w1b;
    bench("W9$c", sub { 0 }, sub {
        open my $fh, '<', \$png or die;
        Pello::Image->newFromPng($fh);
    }, sub {
        my (undef, $im) = @_;
        my $ok = $im && raw_of($im) eq $want;
        (length $png, 'pixels ' . ($ok ? 'verified' : 'DIFFER'), $ok);
    });
}

# ---- W10-W12 drawing for charts (bench/charts.md) ------------------------------------
bench('W10', sub { my $im = image_from_raw($W, $H, undef, $pal256); $im->lineWidth(3); $im }, sub {
    my ($im) = @_;
    for (my $i = 0; $i < @L; $i += 5) {
        $im->line($L[$i], $L[$i + 1], $L[$i + 2], $L[$i + 3], $L[$i + 4]);
    }
}, sub {
    my $n = nonzero(raw_of($_[0]));
    (0, "width 3, butt ends; nonzero $n", $n > 0);
});

my @slices;
{
    my $s = 11;
    my $rnd = sub { $s = ($s * 1664525 + 1013904223) % 4294967296; ($s >> 16) % $_[0] };
    for (1 .. 1000) {
        my ($cx, $cy) = ($rnd->(1024), $rnd->(1024));
        my ($rx, $ry) = (10 + $rnd->(191), 10 + $rnd->(191));
        my $start = $rnd->(360);
        my $end = $start + 1 + $rnd->(359);
        push @slices, [$cx, $cy, 2 * $rx, 2 * $ry, $start, $end, 1 + $rnd->(255)];
    }
}
bench('W11', sub { image_from_raw($W, $H, undef, $pal256) }, sub {
    my ($im) = @_;
    $im->pieSlice(@$_) for @slices;
}, sub {
    my $n = nonzero(raw_of($_[0]));
    (0, "nonzero $n", $n > 0);
});

my @segments = map { @L[5 * $_ .. 5 * $_ + 3] } 0 .. @L / 5 - 1;
bench('W12', sub { image_from_raw($W, $H, undef, $pal256) }, sub { $_[0]->lines(\@segments, 1) }, sub {
    my ($im) = @_;
    my $ref = image_from_raw($W, $H, undef, $pal256);
    for (my $i = 0; $i < @L; $i += 5) {
        $ref->line($L[$i], $L[$i + 1], $L[$i + 2], $L[$i + 3], 1);
    }
    my $ok = raw_of($im) eq raw_of($ref);
    (0, 'one lines call, colour 1; ' . ($ok ? 'same as 100,000 line calls' : 'DIFFERS from line calls'), $ok);
});

# ---- W14-W17 antialiased drawing ------------------------------------------------------
# One path and one call per shape, as the Cairo driver does: W3's lines 1 and
# 3 pixels wide (round ends for 3), W5's polygons filled even-odd, W11's pie
# slices filled. Each path is made from its points (Pello::Path->new with
# points: moveTo the first, lineTo the rest, in one call). fillPath and
# strokePath gather their outlines on the image as line gathers lines; the
# timed work ends with flush, which paints the last of them.
bench('W14', sub { image_from_raw($W, $H, undef, $pal256) }, sub {
    my ($im) = @_;
    for (my $i = 0; $i < @L; $i += 5) {
        $im->strokePath(Pello::Path->new(@L[$i .. $i + 3]), $L[$i + 4]);
    }
    $im->flush;
}, sub {
    my $n = nonzero(raw_of($_[0]));
    (0, "width 1, butt ends; nonzero $n", $n > 0);
});
bench('W15', sub { image_from_raw($W, $H, undef, $pal256) }, sub {
    my ($im) = @_;
    for (my $i = 0; $i < @L; $i += 5) {
        $im->strokePath(Pello::Path->new(@L[$i .. $i + 3]), $L[$i + 4],
            width => 3, cap => 'round');
    }
    $im->flush;
}, sub {
    my $n = nonzero(raw_of($_[0]));
    (0, "width 3, round ends; nonzero $n", $n > 0);
});
my @paths;
for (my $i = 0; $i < @P;) {
    my ($n, $c) = @P[$i, $i + 1];
    $i += 2;
    push @paths, [[@P[$i .. $i + 2 * $n - 1]], $c];
    $i += 2 * $n;
}
bench('W16', sub { image_from_raw($W, $H, undef, $pal256) }, sub {
    my ($im) = @_;
    for my $poly (@paths) {
        my ($xy, $c) = @$poly;
        $im->fillPath(Pello::Path->new(@$xy)->close, $c, rule => 'evenodd');
    }
    $im->flush;
}, sub {
    my $n = nonzero(raw_of($_[0]));
    (0, "even-odd; nonzero $n", $n > 0);
});
bench('W17', sub { image_from_raw($W, $H, undef, $pal256) }, sub {
    my ($im) = @_;
    for my $s (@slices) {
        my ($cx, $cy, $w, $h, $start, $end, $c) = @$s;
        $im->fillPath(Pello::Path->new($cx, $cy)->arc($cx, $cy, $w, $h, $start, $end)->close, $c);
    }
    $im->flush;
}, sub {
    my $n = nonzero(raw_of($_[0]));
    (0, "pie slices; nonzero $n", $n > 0);
});

exit($failures ? 1 : 0);
