#!/usr/bin/env perl
# Pello's side of the scaling benchmark: for each size, encode and decode of
# the random and the drawn 16-colour pictures (several of each size, taken in
# turn, see gen.c), a fill of the whole picture
# with one palette index, and a nearest-neighbour copyResized to half the
# size into a new image, all through the Perl API as a script calls it (the
# per-call cost included). Prints one line per case:
#   Pello <TAB> case <TAB> WxH <TAB> ns_per_pixel <TAB> calls_per_second <TAB> peak_extra_bytes <TAB> note
# peak_extra_bytes is the rise of the process's resident peak during one
# call above its resident size before it (the call's result included),
# measured before the case is timed. Blocks of 32 MiB and more come from the
# system and go back to it when freed, so for the large sizes this is the
# memory the call takes; smaller blocks may be reused from what the process
# freed before, and then show less.
# Usage: perl pello.pl DATA_DIR WxH...
use strict;
use warnings;
use Time::HiRes qw(clock_gettime CLOCK_MONOTONIC);
use Pello;

my ($DATA, @sizes) = @ARGV;

sub slurp {
    open my $fh, '<:raw', $_[0] or die "$_[0]: $!";
    local $/;
    return scalar <$fh>;
}

sub median {
    my @s = sort { $a <=> $b } @_;
    return @s % 2 ? $s[$#s / 2] : ($s[@s / 2 - 1] + $s[@s / 2]) / 2;
}

sub status {
    open my $fh, '<', '/proc/self/status' or return {};
    my %s = map { /^(\w+):\s+(\d+) kB/ ? ($1 => $2 * 1024) : () } <$fh>;
    return \%s;
}

# The resident peak added by one call of $work.
sub peak_of {
    my ($work) = @_;
    my $before = status()->{VmRSS} // return -1;
    open my $clear, '>', '/proc/self/clear_refs' or return -1;
    print {$clear} "5\n";    # resets the resident peak to the current size
    close $clear or return -1;
    my $result = $work->();
    my $peak = status()->{VmHWM} // return -1;
    return $peak - $before;
}

# Times batches of calls: as many calls a batch as make about 2 M pixels of
# work, five batches (three for the largest sizes); the median batch per call.
sub timing {
    my ($pixels, $work) = @_;
    my $calls = int(2e6 / $pixels) || 1;
    $calls = 2000 if $calls > 2000;
    my $batches = $pixels > 16e6 ? 3 : 5;
    $work->();    # warm
    my @per_call;
    for (1 .. $batches) {
        my $t0 = clock_gettime(CLOCK_MONOTONIC);
        $work->() for 1 .. $calls;
        push @per_call, (clock_gettime(CLOCK_MONOTONIC) - $t0) / $calls;
    }
    return median(@per_call);
}

my $palette = slurp("$DATA/pal16.bin");
my @rgb = unpack 'C*', $palette;

sub image_of {
    my ($w, $h, $raw) = @_;
    my $im = Pello::Image->new($w, $h);
    $im->colorAllocate(@rgb[3 * $_ .. 3 * $_ + 2]) for 0 .. 15;
    my $file = pack('nnCn', $w, $h, 0, 257) . $palette . ("\0" x (768 - length $palette)) . $raw;
    open my $fh, '<', \$file or die;
    my $pixels = Pello::Image->newFromPello($fh) // die 'cannot build the image';
    $im->copy($pixels, 0, 0, 0, 0, $w, $h);
    return $im;
}

sub raw_of { substr($_[0]->pello, 775) }

$| = 1;
for my $size (@sizes) {
    my ($w, $h) = $size =~ /^(\d+)x(\d+)$/ or die "size $size";
    my $pixels = $w * $h;
    my $report = sub {
        my ($case, $work, $note) = @_;
        my $peak = peak_of($work);    # first: no freed blocks of earlier calls to reuse
        my $t = timing($pixels, $work);
        printf "Pello\t%s\t%s\t%.3f\t%.1f\t%d\t%s\n", $case, $size, $t * 1e9 / $pixels, 1 / $t, $peak, $note;
    };
    for my $kind ('random16', 'drawing16') {
        # The file holds several pictures of this size (gen.c): the calls
        # take them in turn, each call other pixels.
        my $all = slurp("$DATA/${kind}_$size.raw");
        my (@ims, @gifs, $ok);
        $ok = 'roundtrip ok';
        for my $v (0 .. length($all) / $pixels - 1) {
            my $raw = substr($all, $v * $pixels, $pixels);
            my $im = image_of($w, $h, $raw);
            my $gif = $im->gif;
            open my $out, '>:raw', "$DATA/pello_${kind}_$size.$v.gif" or die;    # for the Pillow side
            print {$out} $gif;
            close $out or die;
            open my $check, '<', \$gif or die;
            my $back = Pello::Image->newFromGif($check);
            $ok = 'ROUNDTRIP DIFFERS' unless $back && raw_of($back) eq $raw;
            push @ims, $im;
            push @gifs, $gif;
        }
        my $n = @ims;
        my $i = 0;
        $report->("encode $kind", sub { $ims[$i++ % $n]->gif }, length($gifs[0]) . " B; $ok; $n pictures in turn");
        $report->("decode $kind", sub {
            open my $fh, '<', \$gifs[$i++ % $n] or die;
            Pello::Image->newFromGif($fh);
        }, "from an in-memory handle; $n pictures in turn");
        if ($kind eq 'random16') {
            # The copy first: the fill paints a picture over with one index.
            my ($dw, $dh) = (int(($w + 1) / 2), int(($h + 1) / 2));
            $report->('copyResized', sub {
                my $dst = Pello::Image->new($dw, $dh);
                $dst->copyResized($ims[$i++ % $n], 0, 0, 0, 0, $dw, $dh, $w, $h);
                $dst;
            }, "to ${dw}x$dh, into a new image; $n pictures in turn");
            my $im = $ims[0];
            my $k = 0;
            $report->('fill', sub { $im->filledRectangle(0, 0, $w - 1, $h - 1, 1 + $k++ % 15); 0 }, 'filledRectangle of the whole picture');
        }
    }
}
