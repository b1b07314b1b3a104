# Pello::limits: the pixel and frame limits every reader checks before it
# allocates, what a refusal says, and how the settings are given.
use strict;
use warnings;
use File::Temp ();
use Test::More;

use Pello;

my $dir = File::Temp->newdir;

sub spit {
    my ($name, $bytes) = @_;
    my $path = "$dir/$name";
    open my $fh, '>:raw', $path or die "$path: $!";
    print {$fh} $bytes;
    close $fh or die "$path: $!";
    return $path;
}

sub slurp_handle {
    my ($path, $in_memory) = @_;
    open my $fh, '<:raw', $path or die "$path: $!";
    return $fh unless $in_memory;
    my $bytes = do { local $/; <$fh> };
    open my $mem, '<', \$bytes or die;
    return $mem;
}

# A 40 x 30 picture (1200 pixels) in every format that can be read.
my $im = Pello::Image->new(40, 30);
$im->colorAllocate(255, 255, 255);
$im->colorAllocate(200, 0, 0);
$im->filledRectangle(3, 4, 30, 20, 1);
my %file = (
    gif   => spit('p.gif',   $im->gif),
    png   => spit('p.png',   $im->png),
    pello => spit('p.pello', $im->pello),
    xbm   => spit('p.xbm', "#define p_width 40\n#define p_height 30\nstatic char p_bits[] = {\n"
            . join(',', ('0x55') x (5 * 30)) . "};\n"),
);
my $anim = Pello::Animation->new;
$anim->add($im, delay => 5) for 1 .. 3;
$file{anim} = spit('a.gif', $anim->finish);

# Each reader: how to call it on a path, and the class whose errstr it sets.
# The photo fixtures are 16 x 12 (192 pixels).
use FindBin;
my %photo = (jpeg => "$FindBin::Bin/data/photo-16x12.jpg", webp => "$FindBin::Bin/data/photo-16x12.webp");
my @photo_readers = (
    ['newFromJpeg'               => 'Pello::Image', sub { Pello::Image->newFromJpeg(slurp_handle($photo{jpeg})) }],
    ['newFromWebp'               => 'Pello::Image', sub { Pello::Image->newFromWebp(slurp_handle($photo{webp})) }],
    ['newFromFile, JPEG'         => 'Pello::Image', sub { Pello::Image->newFromFile($photo{jpeg}) }],
    ['newFromFile, WebP'         => 'Pello::Image', sub { Pello::Image->newFromFile($photo{webp}) }],
    ['newFromRGBA'               => 'Pello::Image', sub { Pello::Image->newFromRGBA(16, 12, "\x80" x (16 * 12 * 4)) }],
);
my @readers = (
    ['newFromGif, a file'        => 'Pello::Image', sub { Pello::Image->newFromGif(slurp_handle($file{gif})) }],
    ['newFromGif, in memory'     => 'Pello::Image', sub { Pello::Image->newFromGif(slurp_handle($file{gif}, 1)) }],
    ['newFromPng, a file'        => 'Pello::Image', sub { Pello::Image->newFromPng(slurp_handle($file{png})) }],
    ['newFromPng, in memory'     => 'Pello::Image', sub { Pello::Image->newFromPng(slurp_handle($file{png}, 1)) }],
    ['newFromXbm'                => 'Pello::Image', sub { Pello::Image->newFromXbm(slurp_handle($file{xbm})) }],
    ['newFromPello'              => 'Pello::Image', sub { Pello::Image->newFromPello(slurp_handle($file{pello})) }],
    ['newFromFile, GIF'          => 'Pello::Image', sub { Pello::Image->newFromFile($file{gif}) }],
    ['newFromFile, PNG'          => 'Pello::Image', sub { Pello::Image->newFromFile($file{png}) }],
    ['animation newFromGif'      => 'Pello::Animation', sub { Pello::Animation->newFromGif(slurp_handle($file{anim})) }],
    ['animation, in memory'      => 'Pello::Animation', sub { Pello::Animation->newFromGif(slurp_handle($file{anim}, 1)) }],
);

my %defaults = Pello::limits();
is_deeply(\%defaults, {pixels => 2**28, frames => 0}, 'the defaults: 2**28 pixels, no frame limit');

for my $case ([1200, @readers], [192, @photo_readers]) {
    my ($pixels, @table) = @$case;
    for my $reader (@table) {
        my ($name, $class, $read) = @$reader;
        Pello::limits(pixels => $pixels - 1);
        is($read->(), undef, "$name: refused one pixel over the limit");
        like($class->errstr, qr/over the pixel limit\z/, "$name: and $class->errstr says why");
        Pello::limits(pixels => $pixels);
        ok($read->(), "$name: read at the limit");
        is($class->errstr, '', "$name: which clears errstr");
    }
}
Pello::limits(%defaults);

subtest 'the frame limit' => sub {
    my $read = sub { Pello::Animation->newFromGif(slurp_handle($file{anim})) };
    Pello::limits(frames => 2);
    is($read->(), undef, 'three frames under a limit of two: refused');
    is(Pello::Animation->errstr, 'over the frame limit', 'and why');
    Pello::limits(frames => 3);
    is($read->()->count, 3, 'under a limit of three: read');
    ok(Pello::Image->newFromGif(slurp_handle($file{anim})), 'a still picture has no frame limit');
    Pello::limits(%defaults);
};

subtest 'a tiny GIF claiming a huge picture' => sub {
    # 34 bytes: a 16384 x 16384 screen and image (2**28 pixels, the default
    # limit), a few bytes of data.
    my $gif = "GIF89a" . pack('v v C C C', 16384, 16384, 0, 0, 0)
        . ',' . pack('v v v v C', 0, 0, 16384, 16384, 0) . "\x02\x07" . ("\x00" x 7) . "\x00;";
    is(length $gif, 34, 'the file is 34 bytes');
    Pello::limits(pixels => 10**8);
    open my $fh, '<', \$gif or die;
    is(Pello::Image->newFromGif($fh), undef, 'refused under a limit of 10**8 pixels');
    is(Pello::Image->errstr, 'over the pixel limit', 'by the pixel limit');
    open $fh, '<', \$gif or die;
    is(Pello::Animation->newFromGif($fh), undef, 'and as an animation');
    is(Pello::Animation->errstr, 'over the pixel limit', 'by the pixel limit');
    Pello::limits(%defaults);
};

subtest 'settings' => sub {
    my @before = Pello::limits(pixels => 5000, frames => 7);
    is_deeply({@before}, \%defaults, 'setting returns the settings before, as pairs');
    is_deeply({Pello::limits()}, {pixels => 5000, frames => 7}, 'Pello::limits() lists them');
    is_deeply({Pello::limits(frames => 0)}, {pixels => 5000, frames => 7}, 'one at a time');
    is_deeply({Pello::limits()}, {pixels => 5000, frames => 0}, 'the other kept');
    Pello::limits(@before);
    is_deeply({Pello::limits()}, \%defaults, 'the returned pairs restore them');
    for my $bad (
        [[pixel => 5],           qr/\APello::limits: unknown limit 'pixel' \(known: pixels, frames\) at /],
        [[pixels => 0],          qr/\APello::limits: pixels must be an integer from 1 to 2\*\*62, not '0' at /],
        [[pixels => -3],         qr/pixels must be an integer from 1 /],
        [[pixels => 1.5],        qr/pixels must be an integer from 1 /],
        [[pixels => 'lots'],     qr/pixels must be an integer from 1 /],
        [[pixels => undef],      qr/pixels must be an integer from 1 to 2\*\*62, not undef/],
        [[pixels => 2**63],      qr/pixels must be an integer from 1 /],
        [[frames => -1],         qr/frames must be an integer from 0 /],
        [['frames'],             qr/\AUsage: Pello::limits\(pixels => \$n, frames => \$n\)/],
    ) {
        my ($args, $want) = @$bad;
        ok(!eval { Pello::limits(@$args); 1 }, "(@{[ map { $_ // 'undef' } @$args ]}) dies");
        like($@, $want, '... saying why');
    }
    is_deeply({Pello::limits()}, \%defaults, 'and changes nothing');
};

done_testing;
