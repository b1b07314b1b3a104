# PNG files through every kind of handle, and reading and saving by file name.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use IO::File;
use FindBin;
use lib "$FindBin::Bin/lib";
use PelloTest;

use Pello;

my $dir = tempdir(CLEANUP => 1);

sub sample {
    my $im = Pello::Image->new(13, 7);
    $im->colorAllocate($_ * 20, 255 - $_ * 20, $_) for 0 .. 9;
    $im->setPixel($_ % 13, $_ % 7, $_ % 10) for 0 .. 90;
    $im->transparent(4);
    return $im;
}

sub same_picture {
    my ($got, $want, $name) = @_;
    return fail("$name: nothing read") unless $got;
    is_deeply(rows_of($got), rows_of($want), "$name: pixels");
    is_deeply([map { [$got->rgb($_)] } 0 .. 9], [map { [$want->rgb($_)] } 0 .. 9], "$name: palette");
    is($got->transparent, $want->transparent, "$name: transparent");
}

sub write_file {
    my ($name, $bytes) = @_;
    my $path = "$dir/$name";
    open my $fh, '>:raw', $path or die "$path: $!";
    print {$fh} $bytes;
    close $fh or die "$path: $!";
    return $path;
}

sub slurp {
    my ($path) = @_;
    open my $fh, '<:raw', $path or die "$path: $!";
    local $/;
    return scalar <$fh>;
}

my $PNG = sample()->png;
my $png_path = write_file('sample.png', $PNG);

subtest 'png returns the bytes of a palette PNG' => sub {
    is(substr($PNG, 0, 8), "\x89PNG\r\n\x1a\n", 'the signature');
    is(substr($PNG, 12, 4), 'IHDR', 'IHDR first');
    is(ord(substr($PNG, 24, 1)), 4, 'ten colours: 4 bits');
    is(ord(substr($PNG, 25, 1)), 3, 'colour type 3');
    is(sample()->png, $PNG, 'the same bytes every time');
    my $im = sample();
    $im->interlaced(1);
    is(ord(substr($im->png, 28, 1)), 1, 'interlaced: Adam7');
    cmp_ok(length(sample()->png(9)), '<=', length(sample()->png(0)), 'level 9 is no larger than level 0');
    is(Pello::Image->new(0, 5)->png, undef, 'no pixels: undef');
    is(Pello::Image->new(5, -1)->png, undef, 'a negative height: undef');
    for my $bad (10, -1, 'x', 1.5) {
        dies_with(sub { sample()->png($bad) },
            "Pello::Image::png: the compression level must be an integer from 0 to 9, not '$bad'", "level $bad");
    }
    dies_with(sub { sample()->png(1, 2) }, 'Usage: $image->png or $image->png($level)', 'too many arguments');
};

subtest 'every kind of handle reads' => sub {
    my $want = sample();
    open my $lexical, '<', $png_path or die;
    same_picture(Pello::Image->newFromPng($lexical), $want, 'a lexical handle');
    ok(defined(fileno $lexical), 'which is still open afterwards');

    open(PNGFILE, '<', $png_path) or die;
    same_picture(Pello::Image->newFromPng(\*PNGFILE), $want, 'a glob reference');
    seek PNGFILE, 0, 0;
    same_picture(Pello::Image->newFromPng(*PNGFILE), $want, 'a glob');
    seek PNGFILE, 0, 0;
    same_picture(Pello::Image->newFromPng('PNGFILE'), $want, 'a bareword name');
    close PNGFILE;

    my $io = IO::File->new($png_path, 'r') or die;
    $io->binmode;
    same_picture(Pello::Image->newFromPng($io), $want, 'an IO::Handle object');

    open my $memory, '<', \$PNG or die;
    same_picture(Pello::Image->newFromPng($memory), $want, 'an in-memory handle');

    my $two = "junk\n" . $PNG;
    open my $after, '<', \$two or die;
    my $junk = <$after>;
    same_picture(Pello::Image->newFromPng($after), $want, 'an in-memory handle, after a line read');

    open my $cut, '<', \substr($PNG, 0, 60) or die;
    is(Pello::Image->newFromPng($cut), undef, 'a truncated file: undef');
    my $bad = $PNG;
    substr($bad, 20, 1) ^= "\x01";
    open my $crc, '<', \$bad or die;
    is(Pello::Image->newFromPng($crc), undef, 'a bad CRC: undef');
};

subtest 'newFromFile picks the reader by the content' => sub {
    my $want = sample();
    my $xbm = "#define b_width 16\n#define b_height 2\nstatic char b_bits[] = {\n0x01, 0x80, 0xff, 0x00};\n";
    my %files = (
        'a.png'        => $PNG,
        'png-named.gif' => $PNG,
        'b.gif'        => $want->gif,
        'c.pello'      => $want->pello,
        'd.xbm'        => $xbm,
    );
    for my $name (sort keys %files) {
        my $im = Pello::Image->newFromFile(write_file($name, $files{$name}));
        ok($im, "$name reads") or diag(Pello::Image->errstr);
        next unless $im;
        if ($name eq 'd.xbm') {
            is_deeply(rows_of($im), ['1000000000000001', '1111111100000000'], "$name: pixels");
        }
        else {
            is_deeply(rows_of($im), rows_of($want), "$name: pixels");
        }
    }
    my $path = write_file('notes.txt', "hello\n");
    is(Pello::Image->newFromFile($path), undef, 'a text file: undef');
    is(Pello::Image->errstr, "$path: not a GIF, PNG, JPEG, WebP or XBM file, nor named .pello", 'and why');
    $path = write_file('cut.png', substr($PNG, 0, 40));
    is(Pello::Image->newFromFile($path), undef, 'a damaged PNG: undef');
    is(Pello::Image->errstr, "$path: damaged or unsupported PNG data", 'and why');
    is(Pello::Image->newFromFile("$dir/missing.png"), undef, 'a missing file: undef');
    like(Pello::Image->errstr, qr/\A\Q$dir\E\/missing\.png: \S/, 'and why');
};

subtest 'save writes by the extension, whole or not at all' => sub {
    my $im = sample();
    for my $name ('s.png', 'S.PNG', 's.gif', 's.Pello') {
        my $path = "$dir/$name";
        is($im->save($path), $im, "$name: returns the image");
        my $back = Pello::Image->newFromFile($path);
        same_picture($back, $im, $name);
    }
    is(slurp("$dir/s.png"), $PNG, '.png: the bytes of png');
    is(slurp("$dir/s.gif"), $im->gif, '.gif: the bytes of gif');

    my $path = write_file('old.png', 'old contents');
    $im->save($path);
    is(slurp($path), $PNG, 'an existing file is replaced');

    dies_with(sub { $im->save("$dir/x.jpg") },
        "Pello::Image::save: cannot tell the format of '$dir/x.jpg' (the name must end in .gif, .png or .pello)",
        'an unknown extension dies');
    dies_with(sub { $im->save("$dir/noext") },
        "Pello::Image::save: cannot tell the format of '$dir/noext' (the name must end in .gif, .png or .pello)",
        'no extension dies');
    ok(!-e "$dir/x.jpg", 'and writes nothing');
    dies_with(sub { Pello::Image->new(0, 3)->save("$dir/empty.png") },
        "Pello::Image::save: an image without pixels cannot be saved as '$dir/empty.png'", 'no pixels dies');
    ok(!-e "$dir/empty.png", 'and writes nothing');
    eval { $im->save("$dir/no/such/dir/x.png") };
    like($@, qr/\APello::Image::save: cannot create a temporary file in '\Q$dir\E\/no\/such\/dir\/'/, 'a missing folder dies');
    opendir my $dh, $dir or die;
    is_deeply([grep { /\A\./ && !/\A\.\.?\z/ } readdir $dh], [], 'no temporary file is left behind');
};

subtest 'colour PNGs become palette images' => sub {
    # a 2 x 1 RGB PNG, red then blue, made by hand
    require Compress::Zlib;
    my $chunk = sub {
        my ($type, $data) = @_;
        return pack('N', length $data) . $type . $data . pack('N', Compress::Zlib::crc32($type . $data));
    };
    my $file = "\x89PNG\r\n\x1a\n" . $chunk->('IHDR', pack('NNCCCCC', 2, 1, 8, 2, 0, 0, 0))
        . $chunk->('IDAT', Compress::Zlib::compress("\0\xff\0\0\0\0\xff")) . $chunk->('IEND', '');
    open my $fh, '<', \$file or die;
    my $im = Pello::Image->newFromPng($fh);
    ok($im, 'reads') or return;
    is($im->colorsTotal, 2, 'two colours');
    is_deeply([$im->rgb($im->getPixel(0, 0))], [255, 0, 0], 'red');
    is_deeply([$im->rgb($im->getPixel(1, 0))], [0, 0, 255], 'blue');
    is($im->transparent, -1, 'no transparent colour');
};

done_testing;
