# Reading and writing image files through every kind of Perl file handle.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempdir);
use IO::File;
use POSIX ();
use FindBin;
use lib "$FindBin::Bin/lib";
use PelloTest;

use Pello;

my $dir = tempdir(CLEANUP => 1);

sub sample {
    my $im = Pello::Image->new(13, 7);
    $im->colorAllocate($_ * 20, 255 - $_ * 20, $_) for 0 .. 9;
    $im->setPixel($_ % 13, $_ % 7, $_ % 10) for 0 .. 90;
    return $im;
}

sub write_file {
    my ($name, $bytes) = @_;
    my $path = "$dir/$name";
    open my $fh, '>', $path or die "$path: $!";
    binmode $fh;
    print {$fh} $bytes;
    close $fh;
    return $path;
}

sub same_picture {
    my ($a, $b, $name) = @_;
    is_deeply(rows_of($a), rows_of($b), "$name: pixels");
    is_deeply([map { [$a->rgb($_)] } 0 .. 9], [map { [$b->rgb($_)] } 0 .. 9], "$name: palette");
}

our $GIF_BYTES = sample()->gif;
my $gif_path = write_file('sample.gif', $GIF_BYTES);

subtest 'gif and pello return the bytes of the file' => sub {
    like($GIF_BYTES, qr/\AGIF87a/, 'a GIF87a file');
    is(substr($GIF_BYTES, -1), ';', 'ending in the trailer');
    my $im = sample();
    $im->transparent(3);
    like($im->gif, qr/\AGIF89a/, 'GIF89a with a transparent colour');
    is(length(sample()->pello), 775 + 13 * 7, 'the native file has its fixed size');
};

subtest 'every kind of handle reads' => sub {
    my $want = sample();
    open my $lexical, '<', $gif_path or die;
    same_picture(Pello::Image->newFromGif($lexical), $want, 'a lexical handle');
    ok(defined(fileno $lexical), 'which is still open afterwards');

    open(GIFFILE, '<', $gif_path) or die;
    same_picture(Pello::Image->newFromGif(\*GIFFILE), $want, 'a glob reference');
    seek GIFFILE, 0, 0;
    same_picture(Pello::Image->newFromGif(*GIFFILE), $want, 'a glob');
    seek GIFFILE, 0, 0;
    same_picture(Pello::Image->newFromGif('GIFFILE'), $want, 'a bareword name, relative to the caller');
    seek GIFFILE, 0, 0;
    same_picture(Pello::Image->newFromGif('main::GIFFILE'), $want, 'a qualified name');
    seek GIFFILE, 0, 0;
    same_picture(Pello::Image->newFromGif('*main::GIFFILE'), $want, "a glob's string form");
    close GIFFILE;

    my $io = IO::File->new($gif_path, 'r') or die;
    $io->binmode;
    same_picture(Pello::Image->newFromGif($io), $want, 'an IO::Handle object');

    open my $memory, '<', \$GIF_BYTES or die;
    same_picture(Pello::Image->newFromGif($memory), $want, 'an in-memory handle');

    open my $partly, '<', $gif_path or die;
    binmode $partly;
    my $first = '';
    read($partly, $first, 0);
    same_picture(Pello::Image->newFromGif($partly), $want, 'a binmode handle');
};

subtest 'reading starts where the script stands' => sub {
    my $path = write_file('two.bin', "junk\n" . sample()->pello);
    open my $fh, '<', $path or die;
    my $junk = <$fh>;    # Perl reads ahead into its buffer
    same_picture(Pello::Image->newFromPello($fh), sample(), 'after a line read by Perl');
};

subtest 'round trips' => sub {
    my $im = sample();
    $im->transparent(4);
    $im->interlaced(1);
    open my $g, '<', \($im->gif) or die;
    my $back = Pello::Image->newFromGif($g);
    same_picture($back, $im, 'GIF');
    is($back->transparent, 4, 'GIF keeps the transparent colour');
    is($back->interlaced, 1, 'and the interlace flag');
    open my $n, '<', \($im->pello) or die;
    my $native = Pello::Image->newFromPello($n);
    same_picture($native, $im, 'native');
    is($native->transparent, 4, 'native keeps the transparent colour');
    is($native->interlaced, 0, 'but not the interlace flag');
};

subtest 'bad data gives undef, never a death' => sub {
    my @cases = (
        [newFromGif   => '',                         'an empty file'],
        [newFromGif   => 'GIF88a' . "\0" x 20,       'an unknown GIF version'],
        [newFromGif   => substr($GIF_BYTES, 0, -1),  'a GIF without its trailer'],
        [newFromGif   => 'not an image at all',      'text'],
        [newFromPello => "\0\5\0\5\1",               'a native file cut short'],
        [newFromXbm   => "#define w 8\n",            'an XBM file cut short'],
    );
    for my $case (@cases) {
        my ($method, $bytes, $name) = @$case;
        open my $fh, '<', \$bytes or die;
        my $im = eval { Pello::Image->$method($fh) };
        is($@, '', "$name: no death");
        is($im, undef, "$name: undef");
    }
};

subtest 'in-memory handles and gif() go through memory, with the same results' => sub {
    my $want = sample();
    my $path = "$dir/through-descriptor.gif";
    open my $fh, '>', $path or die;
    my $fd = POSIX::dup(fileno $fh);
    close $fh;
    $want->__Gif($fd) or die;
    open my $back, '<:raw', $path or die;
    my $file_bytes = do { local $/; <$back> };
    is($want->gif, $file_bytes, 'gif gives the bytes the descriptor writer writes');

    my $data = "head" . $GIF_BYTES;
    open my $memory, '<', \$data or die;
    read($memory, my $head, 4);
    same_picture(Pello::Image->newFromGif($memory), $want, 'reading starts where the script stands');
    ok(eof $memory, 'and the handle is left at the end of its data');
    close $memory;
    same_picture(Pello::Image->__newFromGifData($GIF_BYTES), $want, '__newFromGifData reads a string');
    is(Pello::Image->__newFromGifData(substr($GIF_BYTES, 0, 20)), undef, 'and gives undef for a damaged one');
    dies_with(sub { Pello::Image->__newFromGifData }, 'Usage: Pello::Image::__newFromGifData(packname="Pello::Image", data)',
        '__newFromGifData usage');
    dies_with(sub { Pello::Image::__GifData('x') }, 'image is not of type Pello::Image', '__GifData handle');
};

subtest 'GIF handles are read a block at a time, and what follows the file is left' => sub {
    # A picture whose file spans several of the reader's 64 KiB blocks.
    my $big = Pello::Image->new(700, 300);
    $big->colorAllocate($_, 255 - $_, 3 * $_ % 256) for 0 .. 255;
    my $seed = 1;
    for my $y (0 .. 299) {
        for my $x (0 .. 699) {
            $seed = ($seed * 1103515245 + 12345) % 2147483648;
            $big->setPixel($x, $y, $seed >> 23);
        }
    }
    my $big_gif = $big->gif;
    cmp_ok(length $big_gif, '>', 3 * 65536, 'the large file spans several blocks');
    my $want_big = rows_of(Pello::Image->__newFromGifData($big_gif));
    my $both = $big_gif . $GIF_BYTES . 'TAIL';
    my $path = write_file('three.bin', $both);

    open my $memory, '<', \$both or die;
    open my $file, '<:raw', $path or die;
    open my $pipe, '-|', $^X, '-e', 'binmode STDOUT; open my $f, "<:raw", $ARGV[0] or die; print <$f>', $path
        or die "pipe: $!";
    for my $case ([$memory, 'an in-memory handle'], [$file, 'a file'], [$pipe, 'a pipe']) {
        my ($fh, $name) = @$case;
        is_deeply(rows_of(Pello::Image->newFromGif($fh)), $want_big, "$name: the first, large picture");
        same_picture(Pello::Image->newFromGif($fh), sample(), "$name: the second, after it");
        local $/;
        is(scalar <$fh>, 'TAIL', "$name: what follows the second is left to read");
    }

    # An in-memory handle is read in place from where the script stands,
    # and is left right after the file.
    my $framed = 'AB' . $GIF_BYTES . 'TAIL';
    open my $framed_fh, '<', \$framed or die;
    read $framed_fh, my $head, 2;
    same_picture(Pello::Image->newFromGif($framed_fh), sample(), 'an in-memory handle read from its third byte');
    is(tell($framed_fh), 2 + length $GIF_BYTES, 'the in-memory handle stands right after the file');
    is(do { local $/; scalar <$framed_fh> }, 'TAIL', 'and what follows is left to read');

    # A tied handle is read whole, through Perl.
    {
        package Pello::Test::TiedGif;
        sub TIEHANDLE { my ($class, $bytes) = @_; return bless { bytes => $bytes }, $class }
        sub READLINE  { my $self = shift; my $b = $self->{bytes}; $self->{bytes} = undef; return $b }
        sub EOF       { !defined $_[0]{bytes} }
        sub FILENO    { undef }
    }
    tie *TIEDGIF, 'Pello::Test::TiedGif', $GIF_BYTES;
    same_picture(Pello::Image->newFromGif(\*TIEDGIF), sample(), 'a tied handle');
    untie *TIEDGIF;

    # A layer that would change the bytes is passed by: the descriptor's
    # raw bytes are read, as they always were.
    my $utf8_path = write_file('layered.gif', $GIF_BYTES);
    open my $layered, '<:encoding(UTF-8)', $utf8_path or die;
    same_picture(Pello::Image->newFromGif($layered), sample(), 'a file read through :encoding(UTF-8)');

    open my $closed, '<', \$GIF_BYTES or die;
    close $closed;
    is(Pello::Image->__newFromGifData($closed), undef, 'a closed handle gives undef');
    open my $cut, '<', \substr($GIF_BYTES, 0, 30) or die;
    is(Pello::Image->newFromGif($cut), undef, 'a handle on a damaged file gives undef');
};

subtest 'XBM' => sub {
    my $xbm = "#define b_width 16\n#define b_height 2\nstatic char b_bits[] = {\n0x01, 0x80, 0xff, 0x00};\n";
    open my $fh, '<', \$xbm or die;
    my $im = Pello::Image->newFromXbm($fh);
    is_rows($im, ['1000000000000001', '1111111100000000'], 'bits, least significant first');
    is_deeply([$im->rgb(0), $im->rgb(1)], [255, 255, 255, 0, 0, 0], 'white and black');
};

subtest 'the descriptor writers' => sub {
    my $path = "$dir/direct.gif";
    open my $fh, '>', $path or die;
    my $fd = POSIX::dup(fileno $fh);
    close $fh;
    my $im = sample();
    my $back = $im->__Gif($fd);
    is($back, $im, '__Gif returns the image');
    ok(!defined POSIX::close($fd), 'and has closed the descriptor');
    is(-s $path, length $GIF_BYTES, 'the file holds the whole GIF');

    my @none = $im->__Gif(1000);
    is_deeply(\@none, [], 'a descriptor that is not open gives the empty list');
    my $scalar = $im->__Pello(-1);
    is($scalar, undef, '(undef in scalar context)');

    open my $ro, '<', $path or die;
    my $rofd = POSIX::dup(fileno $ro);
    is_deeply([$im->__Gif($rofd)], [], 'a descriptor open only for reading gives the empty list');
    is(-s $path, length $GIF_BYTES, 'and the file is unchanged');

    dies_with(sub { $im->__Gif }, 'Usage: Pello::Image::__Gif(image,filedescriptor)', '__Gif usage');
    dies_with(sub { Pello::Image::__Pello('x', 1) }, 'image is not of type Pello::Image', '__Pello handle');
};

subtest 'the reading constructors and Pello::fileno' => sub {
    open my $fh, '<', $gif_path or die;
    dies_with(sub { Pello::Image::newFromGif($fh) },
        'Usage: Pello::Image::newFromGif(packname="Pello::Image", filehandle)', 'a handle alone');
    is(Pello::Image->newFromGif('NO_SUCH_HANDLE'), undef, 'a name that is no open handle: undef');
    is(Pello::fileno('NO_SUCH_HANDLE'), -1, 'fileno of such a name is -1');
    {
        no warnings 'redefine';
        local *Pello::fileno = sub { 999 };
        is(Pello::Image->newFromGif('x'), undef, 'a descriptor that is not open: undef');
        local *Pello::fileno = sub { die "custom failure\n" };
        dies_exactly(sub { Pello::Image->newFromGif('x') }, "custom failure\n", 'a dying fileno passes through');
    }
};

subtest 'repeated reads leak no descriptors' => sub {
    opendir my $fds, '/proc/self/fd' or plan skip_all => 'no /proc';
    my $before = () = readdir $fds;
    for (1 .. 200) {
        open my $fh, '<', $gif_path or die;
        Pello::Image->newFromGif($fh) or die;
        open my $bad, '<', \"junk";
        Pello::Image->newFromGif($bad);
    }
    rewinddir $fds;
    my $after = () = readdir $fds;
    is($after, $before, 'the number of open descriptors is unchanged');
};

subtest 'sizes a file format cannot hold write nothing' => sub {
    for my $size ([65536, 1], [1, 65536]) {
        my $name = join ' x ', @$size;
        my $im = Pello::Image->new(@$size);
        $im->colorAllocate(1, 2, 3);
        my @warnings;
        local $SIG{__WARN__} = sub { push @warnings, @_ };
        is($im->gif, undef, "$name: gif gives undef");
        is($im->pello, undef, "$name: pello gives undef");
        is_deeply(\@warnings, [], "$name: quietly");
        for my $writer (qw(__Gif __Pello)) {
            my $path = "$dir/too-large";
            open my $fh, '>', $path or die;
            my $fd = POSIX::dup(fileno $fh);
            close $fh;
            my @result = $im->$writer($fd);
            is(scalar(@result), 1, "$name: $writer returns one value");
            ok(!$result[0], "$name: a false one");
            ok(!defined POSIX::close($fd), "$name: $writer has closed the descriptor");
            is(-s $path, 0, "$name: and written nothing");
        }
    }
    my $widest = Pello::Image->new(65535, 1);
    is(length($widest->pello), 775 + 65535, '65535 wide is written');
    like($widest->gif, qr/\AGIF87a\xFF\xFF\x01\x00/, 'as GIF too');
};

subtest 'a full palette survives the native format' => sub {
    my $im = Pello::Image->new(16, 16);
    $im->colorAllocate($_, 255 - $_, $_ ^ 0x55) for 0 .. 255;
    $im->setPixel($_ % 16, int($_ / 16), $_) for 0 .. 255;
    my $bytes = $im->pello;
    open my $fh, '<', \$bytes or die;
    my $back = Pello::Image->newFromPello($fh);
    is($back->colorsTotal, 256, 'all 256 colours come back');
    is($back->gif, $im->gif, 'and the GIF written from it is the same file');
};

done_testing;
