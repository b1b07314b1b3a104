# Photos: the JPEG and WebP readers, truecolour pixels in and out, the
# options of every truecolour reader, fit boxes and resampling.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use FindBin;
use lib "$FindBin::Bin/lib";
use PelloTest;

use Pello;

my $data = "$FindBin::Bin/data";
my $dir = tempdir(CLEANUP => 1);

sub bytes_of {
    my ($path) = @_;
    open my $fh, '<:raw', $path or die "$path: $!";
    local $/;
    return scalar <$fh>;
}

sub read_bytes {
    my ($method, $bytes, @opt) = @_;
    open my $fh, '<', \$bytes or die;
    return Pello::Image->$method($fh, @opt);
}

# The RGBA pixels as [w, h, [[r, g, b, a] ...]] rows.
sub pixels_of {
    my ($im) = @_;
    my ($w, $h) = $im->getBounds;
    my @p = unpack 'C*', $im->rgba;
    return [map { [map { [@p[4 * $_ .. 4 * $_ + 3]] } $_ * $w .. $_ * $w + $w - 1] } 0 .. $h - 1];
}

# Turns stored rows as EXIF orientation $o shows them.
sub shown {
    my ($rows, $o) = @_;
    my @r = map { [@$_] } @$rows;
    my $transpose = sub { my $m = shift; [map { my $x = $_; [map { $_->[$x] } @$m] } 0 .. $#{ $m->[0] }] };
    my $flip_h = sub { [map { [reverse @$_] } @{ $_[0] }] };
    my $flip_v = sub { [reverse @{ $_[0] }] };
    return \@r if $o == 1;
    return $flip_h->(\@r) if $o == 2;
    return $flip_v->($flip_h->(\@r)) if $o == 3;
    return $flip_v->(\@r) if $o == 4;
    return $transpose->(\@r) if $o == 5;
    return $flip_h->($transpose->(\@r)) if $o == 6;
    return $flip_v->($flip_h->($transpose->(\@r))) if $o == 7;
    return $flip_v->($transpose->(\@r));    # 8
}

# A JPEG with an Exif APP1 segment holding orientation $o, big- or little-endian.
sub with_orientation {
    my ($jpeg, $o, $little) = @_;
    my $tiff = $little
        ? "II" . pack('v V v v v V v v V', 42, 8, 1, 0x0112, 3, 1, $o, 0, 0)
        : "MM" . pack('n N n n n N n n N', 42, 8, 1, 0x0112, 3, 1, $o, 0, 0);
    my $app1 = "Exif\0\0" . $tiff;
    return substr($jpeg, 0, 2) . "\xFF\xE1" . pack('n', 2 + length $app1) . $app1 . substr($jpeg, 2);
}

my $jpeg = bytes_of("$data/photo-16x12.jpg");
my $png_im = Pello::Image->newFromFile("$data/photo-16x12.png") or die Pello::Image->errstr;

subtest 'JPEG: read, every colour of a small picture kept' => sub {
    my $im = read_bytes('newFromJpeg', $jpeg);
    ok($im, 'read');
    is_deeply([$im->getBounds], [16, 12], 'size');
    ok($im->colorsTotal <= 192 && $im->colorsTotal > 50, 'one colour per distinct pixel: ' . $im->colorsTotal);
    is($im->transparent, -1, 'no transparent colour');
    my $px = pixels_of($im);
    my $src = pixels_of($png_im);
    my ($sum, $n) = (0, 0);
    for my $y (0 .. 11) {
        for my $x (0 .. 15) {
            for my $c (0 .. 1) {    # red and green ramps (blue is noise, which JPEG does not keep)
                $sum += abs($px->[$y][$x][$c] - $src->[$y][$x][$c]);
                $n++;
            }
        }
    }
    cmp_ok($sum / $n, '<', 10, sprintf('close to the ramps it was made from (mean error %.1f)', $sum / $n));
    my $file = Pello::Image->newFromFile("$data/photo-16x12.jpg");
    is_deeply(pixels_of($file), $px, 'newFromFile recognises it by its content');
};

subtest 'JPEG: EXIF orientations 1-8 applied, orient => 0 keeps the stored one' => sub {
    my $stored = pixels_of(read_bytes('newFromJpeg', $jpeg));
    for my $o (1 .. 8) {
        for my $little (0, 1) {
            my $file = with_orientation($jpeg, $o, $little);
            is_deeply(pixels_of(read_bytes('newFromJpeg', $file)), shown($stored, $o),
                "orientation $o (" . ($little ? 'II' : 'MM') . ')');
        }
        is_deeply(pixels_of(read_bytes('newFromJpeg', with_orientation($jpeg, $o, 0), orient => 0)), $stored,
            "orientation $o kept with orient => 0");
    }
    # Damaged Exif segments: read as orientation 1.
    my $tiff_bad_offset = "Exif\0\0MM" . pack('n N', 42, 4000);
    my $odd = substr($jpeg, 0, 2) . "\xFF\xE1" . pack('n', 2 + length $tiff_bad_offset) . $tiff_bad_offset
        . substr($jpeg, 2);
    is_deeply(pixels_of(read_bytes('newFromJpeg', $odd)), $stored, 'an IFD offset beyond the segment: as stored');
    is_deeply(pixels_of(read_bytes('newFromJpeg', with_orientation($jpeg, 9, 0))), $stored, 'orientation 9: as stored');
};

subtest 'fit: the largest size within the box, aspect kept, never enlarged' => sub {
    my $big = bytes_of("$data/photo-64x48.jpg");
    for my $case ([[32, 32], [32, 24]], [[100, 10], [13, 10]], [[64, 48], [64, 48]], [[1000, 1000], [64, 48]],
                  [[1, 1], [1, 1]], [[5, 100], [5, 4]]) {
        my ($box, $want) = @$case;
        my $im = read_bytes('newFromJpeg', $big, fit => $box);
        is_deeply([$im->getBounds], $want, "JPEG within @$box: @$want");
    }
    my $turned = read_bytes('newFromJpeg', with_orientation($jpeg, 6, 0), fit => [6, 100]);
    is_deeply([$turned->getBounds], [6, 8], 'the box applies to the picture as shown (orientation 6)');
    my $w = Pello::Image->newFromFile("$data/photo-16x12.webp", fit => [8, 8]);
    is_deeply([$w->getBounds], [8, 6], 'WebP within 8 x 8');
    my $p = Pello::Image->newFromFile("$data/photo-16x12.png", fit => [4, 4]);
    is_deeply([$p->getBounds], [4, 3], 'truecolour PNG within 4 x 4');
    my $pal = Pello::Image->new(20, 10);
    $pal->colorAllocate(255, 0, 0);
    $pal->colorAllocate(0, 0, 255);
    $pal->filledRectangle(10, 0, 19, 9, 1);
    my $file = "$dir/palette.png";
    $pal->save($file);
    my $small = Pello::Image->newFromFile($file, fit => [10, 10]);
    is_deeply([$small->getBounds], [10, 5], 'palette PNG within 10 x 10');
    my $px = pixels_of($small);
    is_deeply($px->[2][0], [255, 0, 0, 255], 'its left edge is red');
    is_deeply($px->[2][9], [0, 0, 255, 255], 'its right edge blue');
    ok((grep { $_->[0] > 0 && $_->[2] > 0 } @{ $px->[2] }), 'and the middle a mix, resampled');
};

subtest 'WebP: lossless, alpha, the first frame of an animation' => sub {
    my $im = Pello::Image->newFromWebp(do { open my $fh, '<:raw', "$data/photo-16x12.webp" or die; $fh });
    is_deeply(pixels_of($im), pixels_of($png_im), 'lossless: exactly the picture');
    my $clear = Pello::Image->newFromFile("$data/photo-16x12-half-clear.webp");
    ok($clear->transparent >= 0, 'alpha 0 becomes the transparent colour');
    my $px = pixels_of($clear);
    my $src = pixels_of($png_im);
    is_deeply([map { $_->[3] } @{ $px->[5] }], [(0) x 8, (255) x 8], 'the left half clear, the right opaque');
    is_deeply([@{ $px->[5] }[8 .. 15]], [@{ $src->[5] }[8 .. 15]], 'the opaque half exact');
    my $anim = Pello::Image->newFromFile("$data/photo-16x12-animated.webp");
    is_deeply(pixels_of($anim), pixels_of($png_im), 'animated: the first frame');
};

subtest 'damaged and oversized files: undef, and errstr says why' => sub {
    my $cut = substr($jpeg, 0, int(length($jpeg) * 0.7));
    ok(!defined read_bytes('newFromJpeg', $cut), 'a cut JPEG');
    like(Pello::Image->errstr, qr/Premature end of JPEG file/, 'errstr: ' . Pello::Image->errstr);
    ok(!defined read_bytes('newFromJpeg', 'GIF89a...'), 'not a JPEG');
    like(Pello::Image->errstr, qr/not a JPEG file/, 'errstr: ' . Pello::Image->errstr);
    (my $huge = $jpeg) =~ s/\xFF\xC0(..)(.)(....)/"\xFF\xC0$1$2" . pack('nn', 40000, 40000)/se;
    ok(!defined read_bytes('newFromJpeg', $huge), 'a JPEG of 40000 x 40000, over 2^28 pixels');
    like(Pello::Image->errstr, qr/\Aover the pixel limit\z/, 'errstr: ' . Pello::Image->errstr);
    my $damaged = $jpeg;
    substr($damaged, length($damaged) - 200, 60) = "\x00" x 60;
    my $im = read_bytes('newFromJpeg', $damaged);
    ok(!$im || ($im->getBounds)[0] == 16, 'zeroed entropy data: undef or a picture, never a crash');
    my $webp = bytes_of("$data/photo-16x12.webp");
    ok(!defined read_bytes('newFromWebp', substr($webp, 0, 60)), 'a cut WebP');
    like(Pello::Image->errstr, qr/WebP/, 'errstr: ' . Pello::Image->errstr);
    # A VP8L header forged to 16384 x 16384 (2^28 pixels, the most a plain
    # WebP holds): within the limit, so it is decoded, and fails as damaged.
    my $forged = $webp;
    substr($forged, 21, 4) = pack('V', (16383) | (16383 << 14) | (substr($webp, 24, 1) eq '' ? 0 : (ord(substr($webp, 24, 1)) >> 4 & 1) << 28));
    ok(!defined read_bytes('newFromWebp', $forged), 'a forged WebP of 16384 x 16384');
    like(Pello::Image->errstr, qr/damaged WebP data/, 'errstr: ' . Pello::Image->errstr);
    open my $out, '>:raw', "$dir/cut.jpg" or die;
    print {$out} $cut;
    close $out;
    ok(!defined Pello::Image->newFromFile("$dir/cut.jpg"), 'newFromFile of a cut JPEG');
    like(Pello::Image->errstr, qr/\Q$dir\E\/cut\.jpg: damaged JPEG data: Premature end/, 'names the file and why');
};

subtest 'newFromRGBA and rgba' => sub {
    my @px = map { ($_ * 3, 255 - $_, $_ % 7 * 30, $_ % 5 ? 255 : 0) } 0 .. 59;
    my $bytes = pack 'C*', @px;
    my $im = Pello::Image->newFromRGBA(10, 6, $bytes);
    is_deeply([$im->getBounds], [10, 6], 'size');
    my $back = $im->rgba;
    is(length $back, 240, 'rgba: 4 bytes a pixel');
    my @got = unpack 'C*', $back;
    my $ok = 1;
    for my $i (0 .. 59) {
        my @w = @px[4 * $i .. 4 * $i + 3];
        my @g = @got[4 * $i .. 4 * $i + 3];
        if ($w[3] == 0) { $ok &&= $g[3] == 0 }
        else            { $ok &&= "@w" eq "@g" }
    }
    ok($ok, 'every opaque colour exactly, every clear pixel clear');
    ok($im->transparent >= 0, 'a transparent colour');
    my $half = Pello::Image->newFromRGBA(1, 2, pack('C*', 10, 20, 30, 1, 10, 20, 30, 254));
    is_deeply([unpack 'C*', $half->rgba], [10, 20, 30, 1, 10, 20, 30, 254], 'partial alphas are kept');
    is($half->colorsTotal, 2, 'as two entries with their alphas');
    is_deeply([map { $half->alpha($_) } 0, 1], [1, 254], 'which alpha reads back');
    my $few = Pello::Image->newFromRGBA(10, 6, $bytes, colors => 4);
    ok($few->colorsTotal <= 4, 'colors => 4: ' . $few->colorsTotal . ' colours');
    my $pal = Pello::Image->new(1, 1);
    my @mine = ([0, 0, 0], [255, 255, 255], [255, 0, 0]);
    $pal->colorAllocate(@$_) for @mine;
    my $mapped = Pello::Image->newFromRGBA(10, 6, $bytes, palette => $pal);
    my %allowed = map { ("@$_" => 1) } @mine;
    my @cols = map { my ($r, $g, $b, $a) = @$_; $a ? "$r $g $b" : () } map { @$_ } @{ pixels_of($mapped) };
    ok(!(grep { !$allowed{$_} } @cols), 'palette => $image: only its colours');
    my $photo = Pello::Image->newFromFile("$data/photo-16x12.jpg", palette => $pal);
    ok(!(grep { !$allowed{"@$_[0..2]"} } map { @$_ } @{ pixels_of($photo) }), 'a reader with palette =>');
    dies_with(sub { Pello::Image->newFromRGBA(10, 6, substr($bytes, 1)) },
        'Pello::Image::newFromRGBA: 10 x 6 pixels take 240 bytes, not 239', 'a short string dies');
    dies_with(sub { Pello::Image->newFromRGBA(0, 6, '') },
        'Pello::Image::newFromRGBA: the width and height must be positive integers', 'a zero width dies');
};

subtest 'options are checked: a typo dies naming it' => sub {
    my $fh = sub { open my $f, '<', \$jpeg or die; $f };
    my @cases = (
        [[colour => 8],       "Pello::Image::newFromJpeg: unknown option 'colour'"],
        [[colors => 1],       "Pello::Image::newFromJpeg: colors must be an integer from 2 to 256, not '1'"],
        [[colors => 257],     "Pello::Image::newFromJpeg: colors must be an integer from 2 to 256, not '257'"],
        [[dither => 2],       "Pello::Image::newFromJpeg: dither must be 0 or 1, not '2'"],
        [[palette => 'x'],    'Pello::Image::newFromJpeg: palette must be a Pello::Image'],
        [[fit => [0, 5]],     'Pello::Image::newFromJpeg: fit must be [width, height], two positive integers'],
        [[fit => 5],          'Pello::Image::newFromJpeg: fit must be [width, height], two positive integers'],
        [[orient => 'yes'],   "Pello::Image::newFromJpeg: orient must be 0 or 1, not 'yes'"],
    );
    for my $c (@cases) {
        my ($opt, $message) = @$c;
        dies_with(sub { Pello::Image->newFromJpeg($fh->(), @$opt) }, $message, "@$opt[0]");
    }
    dies_with(sub { Pello::Image->newFromWebp($fh->(), orient => 0) },
        "Pello::Image::newFromWebp: unknown option 'orient'", 'orient is for JPEG only');
    dies_with(sub { Pello::Image->newFromPng($fh->(), fitt => [1, 1]) },
        "Pello::Image::newFromPng: unknown option 'fitt'", 'newFromPng checks its options too');
    my $gif = "$dir/a.gif";
    Pello::Image->new(2, 2)->save($gif);
    like(eval { Pello::Image->newFromFile($gif, colors => 8); 1 } ? '' : $@,
        qr/is a GIF file, whose reader takes no options/, 'newFromFile with options on a GIF dies');
    my $dithered = read_bytes('newFromJpeg', bytes_of("$data/photo-64x48.jpg"), colors => 16, dither => 1);
    ok($dithered && $dithered->colorsTotal <= 16, 'colors => 16, dither => 1 read');
};

subtest 'resampled' => sub {
    my $im = Pello::Image->newFromFile("$data/photo-16x12.png");
    for my $f (qw(lanczos3 triangle box nearest)) {
        my $r = $im->resampled(7, 30, filter => $f);
        is_deeply([$r->getBounds], [7, 30], "$f: 7 x 30");
    }
    my $n = $im->resampled(40, 5, filter => 'nearest');
    my $c = Pello::Image->new(40, 5);
    $c->copyResized($im, 0, 0, 0, 0, 40, 5, 16, 12);
    is_deeply(pixels_of($n), pixels_of($c), 'nearest is the scaled copy');
    is($n->colorsTotal, $im->colorsTotal, 'and keeps the palette');
    # The transparent colour lends nothing to its neighbours.
    my $t = Pello::Image->new(20, 4);
    my $red = $t->colorAllocate(255, 0, 0);
    my $blue = $t->colorAllocate(0, 0, 255);
    $t->filledRectangle(10, 0, 19, 3, $blue);
    $t->transparent($red);
    for my $f (qw(lanczos3 triangle box)) {
        my $r = $t->resampled(7, 3, filter => $f);
        my @p = map { @$_ } @{ pixels_of($r) };
        ok(!(grep { $_->[3] && $_->[0] > 0 } @p), "$f: no red bleeds from the transparent half");
        ok((grep { !$_->[3] } @p) && (grep { $_->[3] } @p), "$f: clear and opaque pixels both");
    }
    my $four = $im->resampled(8, 6, colors => 4);
    ok($four->colorsTotal <= 4, 'colors => 4');
    dies_with(sub { $im->resampled(8, 6, filter => 'cubic') },
        "Pello::Image::resampled: filter must be one of lanczos3, triangle, box, nearest, not 'cubic'", 'a filter typo');
    dies_with(sub { $im->resampled(8, 6, fit => [1, 1]) }, "Pello::Image::resampled: unknown option 'fit'", 'fit is for readers');
    dies_with(sub { $im->resampled(0, 6) }, 'Pello::Image::resampled: the width and height must be positive integers',
        'a zero width');
};

done_testing;
