package PelloThreaded;
# The operations that share their work with helper threads, as a table for
# the thread tests: each runs one operation on a large picture and returns
# what it made (an image, or the bytes it wrote); digest_of that must not
# depend on the number of threads. Each call that runs on helpers takes well
# under a tenth of a second, so that a signal every millisecond stays within
# the signals Perl lets wait for the end of a call (120).
use strict;
use warnings;
use Exporter 'import';
use Digest::MD5 qw(md5_hex);

use Pello;

our @EXPORT = qw(threaded_operations digest_of task_count);

sub _pattern_image {
    my ($w, $h, $colours) = @_;
    my $im = Pello::Image->new($w, $h);
    $im->colorAllocate($_, (37 * $_) & 255, 255 - $_) for 0 .. $colours - 1;
    # Bands and rectangles of many colours, so that copies and codecs see
    # something other than runs.
    for my $i (0 .. 199) {
        my $x = ($i * 7919) % $w;
        my $y = ($i * 104729) % $h;
        $im->filledRectangle($x, $y, $x + 5 + $i * 3 % 400, $y + 3 + $i * 11 % 300, $i % $colours);
    }
    $im->line($_ * 13 % $w, 0, $w - 1 - $_ * 13 % $w, $h - 1, $_ % $colours) for 0 .. 300;
    return $im;
}

my %input;

sub _gif_data {
    my ($size) = @_;
    $input{"gif$size"} //= do {
        my $im = _pattern_image($size, $size, 256);
        my $data = $im->__GifData;
        die "no GIF" unless length $data;
        $data;
    };
}

# The pixels and palette of an image, the bytes, or a list of those.
sub digest_of {
    my ($made) = @_;
    return md5_hex(join ',', map { digest_of($_) } @$made) if ref $made eq 'ARRAY';
    return md5_hex(ref $made ? $made->pello : $made);
}

my $seed = 3;
sub _rnd { $seed = ($seed * 1103515245 + 12345) % 2147483648; ($seed >> 8) % $_[0] }

# [name, code]: code returns what the operation made.
sub threaded_operations {
    my (%opt) = @_;
    my $gif_size = $opt{gif_size} // 8192;
    return (
        ['large filledRectangle' => sub {
            my $im = Pello::Image->new(6000, 6000);
            $im->colorAllocate($_, $_, $_) for 0 .. 15;
            $im->filledRectangle(3, 1, 5996, 5990, 9);
            $im;
        }],
        ['large copyResized' => sub {
            $input{copy_source} //= _pattern_image(1600, 1200, 200);
            my $dst = Pello::Image->new(3500, 3100);
            $dst->colorAllocate(0, 0, $_) for 0 .. 255;
            $dst->copyResized($input{copy_source}, 7, 5, 3, 2, 3480, 3090, 1590, 1190);
            $dst;
        }],
        ['100,000 line calls then getPixel' => sub {
            my $im = Pello::Image->new(1024, 1024);
            $im->colorAllocate($_, 0, 0) for 0 .. 255;
            $seed = 3;
            for (1 .. 100_000) {
                my ($x, $y) = (_rnd(1024), _rnd(1024));
                $im->line($x, $y, $x + _rnd(401) - 200, $y + _rnd(401) - 200, 1 + _rnd(255));
            }
            my $probe = join ',', map { $im->getPixel($_ * 37 % 1024, $_ * 91 % 1024) } 0 .. 99;
            [$probe, $im];
        }],
        ['10,000 strokePath and 200 fillPath calls then getPixel' => sub {
            my $im = Pello::Image->new(1024, 1024);
            $im->colorAllocate($_, (37 * $_) & 255, 255 - $_) for 0 .. 255;
            $seed = 5;
            for my $i (1 .. 10_000) {
                my ($x, $y) = (_rnd(1024), _rnd(1024));
                $im->strokePath(Pello::Path->new($x, $y, $x + _rnd(401) - 200, $y + _rnd(401) - 200),
                    1 + _rnd(255), width => 1 + $i % 3, cap => $i % 2 ? 'round' : 'butt');
                $im->flush unless $i % 1000;    # each painting a short call (see above)
            }
            for my $i (1 .. 200) {
                $im->fillPath(Pello::Path->new(map { _rnd(1100) - 40 } 1 .. 12)->close, 1 + _rnd(255),
                    rule => 'evenodd');
                $im->flush unless $i % 25;
            }
            my $probe = join ',', map { $im->getPixel($_ * 37 % 1024, $_ * 91 % 1024) } 0 .. 99;
            [$probe, $im];
        }],
        ["GIF decode of a $gif_size x $gif_size picture from memory" => sub {
            Pello::Image->__newFromGifData(_gif_data($gif_size)) or die "no image";
        }],
        ['png of a 4000 x 4000 picture' => sub {
            $input{png_source} //= _pattern_image(4000, 4000, 256);
            $input{png_source}->png;
        }],
        ['fill' => sub {
            my $im = Pello::Image->new(2000, 2000);
            $im->colorAllocate($_, $_, 0) for 0 .. 3;
            $im->rectangle($_ * 20, $_ * 20, 1999 - $_ * 20, 1999 - $_ * 20, 1) for 0 .. 40;
            $im->line(0, 0, 1999, 1999, 1);
            $im->fill(1000, 1010, 2);
            $im;
        }],
    );
}

# The threads of this process now (entries of /proc/self/task).
sub task_count {
    opendir(my $dir, '/proc/self/task') or die "no /proc/self/task: $!";
    my $n = grep { /\A\d+\z/ } readdir $dir;
    closedir $dir;
    return $n;
}

1;
