package Pello::Files;

# PNG files and files by name: Pello::Image's png, newFromFile, save and
# errstr. Loaded by Pello.pm; newFromPng itself is the binding's, wrapped
# there like the other readers (an in-memory handle's bytes go to the reader
# as a string).

use 5.010;
use strict;
use warnings;

use Carp ();
use File::Basename ();
use Fcntl qw(O_WRONLY O_CREAT O_EXCL);

our $VERSION = '0.01';

# Pello::Image->errstr (defined in Pello.pm) reads $Pello::Image::_errstr,
# which the binding's readers set too.

sub Pello::Image::png {
    my ($image, $level) = @_;
    Carp::croak('Usage: $image->png or $image->png($level)') unless @_ == 1 || @_ == 2;
    if (defined $level) {
        Carp::croak("Pello::Image::png: the compression level must be an integer from 0 to 9, not '$level'")
            unless $level =~ /\A[0-9]\z/;
    }
    else {
        $level = -1;
    }
    return Pello::_no_pixels() if Pello::_has_no_pixels($image);
    my ($bytes) = Pello::Image::__PngData($image, $level);
    Carp::croak("Pello::Image::png: the image could not be written: $!") unless defined $bytes;
    return $bytes;
}

my %writer_for = (
    gif   => sub { $_[0]->gif },
    png   => sub { $_[0]->png },
    pello => sub { $_[0]->pello },
);

sub _fail {
    ($Pello::Image::_errstr) = @_;
    return undef;
}

sub Pello::Image::newFromFile {
    my ($class, $path, @opt) = @_;
    Carp::croak('Usage: Pello::Image->newFromFile($path, %options)')
        unless @_ >= 2 && defined $path && !(@opt % 2);
    open my $fh, '<:raw', $path or return _fail("$path: $!");
    my $got = read $fh, my $head, 512;
    return _fail("$path: $!") unless defined $got;
    seek $fh, 0, 0 or return _fail("$path: $!");
    my ($kind, $reader);
    if ($head =~ /\AGIF8[79]a/) {
        ($kind, $reader) = ('GIF', 'newFromGif');
    }
    elsif ($head =~ /\A\x89PNG\r\n\x1a\n/) {
        ($kind, $reader) = ('PNG', 'newFromPng');
    }
    elsif ($head =~ /\A\xFF\xD8\xFF/) {
        ($kind, $reader) = ('JPEG', 'newFromJpeg');
    }
    elsif ($head =~ /\ARIFF....WEBP/s) {
        ($kind, $reader) = ('WebP', 'newFromWebp');
    }
    elsif ($head =~ /\A\s*(?:\/\*.*?\*\/\s*)*#define[ \t]+\S*width[ \t]/s) {
        ($kind, $reader) = ('XBM', 'newFromXbm');
    }
    elsif ($path =~ /\.pello\z/i) {
        ($kind, $reader) = ('native (.pello)', 'newFromPello');
    }
    else {
        return _fail("$path: not a GIF, PNG, JPEG, WebP or XBM file, nor named .pello");
    }
    my %photo = (newFromPng => 1, newFromJpeg => 1, newFromWebp => 1);
    if (@opt && !$photo{$reader}) {
        my %opt = @opt;
        Carp::croak("Pello::Image::newFromFile: '$path' is a $kind file, whose reader takes no options"
            . " (given: @{[ join ', ', sort keys %opt ]})");
    }
    my $im = Pello::Image->$reader($fh, @opt);
    close $fh;
    if (!$im) {
        my $why = Pello::Image->errstr;
        return _fail($why eq 'damaged or unsupported data' || $why eq ''
            ? "$path: damaged or unsupported $kind data" : "$path: $why");
    }
    $Pello::Image::_errstr = '';
    return $im;
}

# The file a path names once its symbolic links are followed: a link names
# its target relative to the folder it sits in. A link to nowhere names the
# file it would point at.
sub _link_target {
    my ($path) = @_;
    my $hops = 0;
    while (-l $path) {
        Carp::croak("Pello::Image::save: too many symbolic links in '$_[0]'") if ++$hops > 40;
        my $link = readlink $path;
        Carp::croak("Pello::Image::save: cannot read the symbolic link '$path': $!") unless defined $link;
        # fileparse gives the folder with its trailing slash ("./" for none).
        $path = $link =~ m{\A/} ? $link : (File::Basename::fileparse($path))[1] . $link;
    }
    return $path;
}

sub Pello::Image::save {
    my ($image, $path) = @_;
    Carp::croak('Usage: $image->save($path)') unless @_ == 2 && defined $path;
    my ($ext) = $path =~ /\.([^.\/]+)\z/;
    my $writer = defined $ext ? $writer_for{ lc $ext } : undef;
    Carp::croak("Pello::Image::save: cannot tell the format of '$path'"
        . " (the name must end in .gif, .png or .pello)") unless $writer;
    Carp::croak("Pello::Image::save: an image without pixels cannot be saved as '$path'")
        if Pello::_has_no_pixels($image);
    my $bytes = $writer->($image);
    Carp::croak("Pello::Image::save: the image is too large to be saved as '$path'")
        unless defined $bytes;
    my $target = _link_target($path);
    my ($name, $dir) = File::Basename::fileparse($target);
    # An existing file keeps its permission bits; a new one gets what the
    # umask leaves of 0666, as a file opened for writing would.
    my @stat = stat $target;
    my $mode = @stat ? $stat[2] & 07777 : 0666 & ~umask;
    my ($tmp, $tmp_name) = _temporary_beside($dir, $name);
    my $ok = print {$tmp} $bytes;
    $ok = close($tmp) && $ok;
    if (!$ok) {
        my $why = $!;
        unlink $tmp_name;
        Carp::croak("Pello::Image::save: cannot write '$path': $why");
    }
    chmod $mode, $tmp_name;
    if (!rename $tmp_name, $target) {
        my $why = $!;
        unlink $tmp_name;
        Carp::croak("Pello::Image::save: cannot rename the temporary file to '$target': $why");
    }
    return $image;
}

# A new file of our own beside the target, ".NAME.XXXXXX" in DIR, opened for
# writing (created exclusively, readable by its owner only until save gives
# it its mode): the handle and the name.
sub _temporary_beside {
    my ($dir, $name) = @_;
    my @chars = ('A' .. 'Z', 'a' .. 'z', '0' .. '9');
    for (1 .. 100) {
        my $tmp_name = $dir . ".$name." . join('', map { $chars[rand @chars] } 1 .. 6);
        if (sysopen my $fh, $tmp_name, O_WRONLY | O_CREAT | O_EXCL, 0600) {
            binmode $fh;
            return ($fh, $tmp_name);
        }
        Carp::croak("Pello::Image::save: cannot create a temporary file in '$dir': $!") unless $!{EEXIST};
    }
    Carp::croak("Pello::Image::save: cannot create a temporary file in '$dir': every name tried exists");
}

1;
__END__

=encoding utf8

=head1 NAME

Pello::Files - PNG files, and reading and saving images by file name

=head1 SYNOPSIS

    use Pello;

    my $im = Pello::Image->new(200, 100);
    my $white = $im->colorAllocate(255, 255, 255);
    my $blue  = $im->colorAllocate(0, 64, 160);
    $im->filledRectangle(20, 20, 179, 79, $blue);
    $im->transparent($white);

    open my $out, '>:raw', 'box.png' or die "box.png: $!";
    print {$out} $im->png;          # or $im->png(9): smallest, slowest
    close $out or die "box.png: $!";

    $im->save('box.png');           # the same, by the name's extension

    my $back = Pello::Image->newFromFile('box.png')
        or die Pello::Image->errstr;

    open my $in, '<:raw', 'photo.png' or die "photo.png: $!";
    my $photo = Pello::Image->newFromPng($in);   # reduced to 256 colours

=head1 DESCRIPTION

This part of L<Pello> is loaded with it and adds these methods to
C<Pello::Image>.

=head2 png

    my $bytes = $im->png;            # the default level, 6
    my $bytes = $im->png($level);    # 0 (stored) to 9 (smallest)

Returns the bytes of a palette PNG file of the image (colour type 3):

=over

=item *

The bit depth is 1, 2, 4 or 8, the smallest that holds every index in use:
the palette has as many entries as the larger of L<colorsTotal|Pello/colorsTotal>
and the highest pixel index plus one (the same rule as the GIF writer's colour
table), and C<PLTE> holds exactly that many.

=item *

When the image has a L<transparent|Pello/transparent> colour, a C<tRNS> chunk
gives it alpha 0 and the entries before it alpha 255. (A transparent index
beyond the entries in use makes the palette reach it.)

=item *

An L<interlaced|Pello/interlaced> image is written with Adam7 interlacing.

=item *

Every row is stored with filter type None, and the rows are deflated by
Pello's own encoder, levels on zlib's scale. The output is the same for the
same image and level on any machine and at any number of threads; writing
never changes the image.

=back

An image with no pixels (a width or height of 0 or less) cannot be a PNG:
C<png> returns C<undef>. A level other than an integer from 0 to 9 dies.
Large images are written in bounded memory: the rows are deflated a few
hundred kilobytes at a time, on up to four threads (the caller's among them).

For the demo's pictures (C<bash tools/demo.sh>) the PNG files are smaller
than the GIF files; see the README for the sizes.

=head2 newFromPng

    open my $fh, '<:raw', 'picture.png' or die $!;
    my $im = Pello::Image->newFromPng($fh) or die "not a readable PNG file";

Reads any PNG file, from every kind of handle L<newFromGif|Pello/newFromGif,
newFromXbm, newFromPello> takes. Returns C<undef> for anything that is not a
sound PNG file: a bad CRC, a truncated file, a palette file without C<PLTE>,
an image of more than 2^28 pixels (refused before anything is allocated).

=over

=item Palette files

are read exactly: the same indexes, and the palette, with
L<colorsTotal|Pello/colorsTotal> the number of C<PLTE> entries. The first index
that C<tRNS> makes fully transparent becomes the L<transparent|Pello/transparent>
colour; partial transparency is read as opaque, since an image has a single
transparent index. Pixel indexes beyond the C<PLTE> entries are kept as they
are (a broken file, but nothing is lost); their palette slots are black
(0, 0, 0) until a colour is allocated there.

=item Grey, grey with alpha, truecolour, truecolour with alpha

(8 or 16 bits a sample, or fewer for grey) become palette images. 16-bit
samples keep their high byte; a C<tRNS> colour key makes its pixels fully
transparent. All fully transparent pixels count as one colour, which becomes the
transparent colour; other alpha values are ignored. With at most 256 colours
the image holds exactly those colours, in the order in which they first appear
(rows top to bottom, each left to right). With more, a quantiser (Wu's
splitting refined by k-means) chooses 256 (255 and the transparent one) and
every pixel takes the nearest of them; the result is the same on every run and
machine.

=back

Gamma, colour profiles and text chunks are ignored.

=head2 newFromFile

    my $im = Pello::Image->newFromFile('picture.png')
        or die Pello::Image->errstr;

Reads an image file by name, choosing the reader by the file's content: GIF,
PNG and XBM by their first bytes, the native format (which has no signature)
by a C<.pello> extension. Returns C<undef> for a file that cannot be opened,
that is none of these, or whose data is damaged; then
C<< Pello::Image->errstr >> says why, for example
C<picture.tif: not a GIF, PNG, JPEG, WebP or XBM file, nor named .pello>.

=head2 save

    $im->save('chart.png');
    $im->save('CHART.GIF');

Writes the image to a file in the format its extension names: C<.gif>,
C<.png> or C<.pello>, in any case (PNG at the default level). Dies with a clear
message for another extension, for an image without pixels, or when the file
cannot be written; nothing is written then. The bytes go to a temporary file
in the same folder, which is then renamed over the target: an existing file is
replaced whole or not at all, and no half-written file is left behind. Returns
the image.

An existing file keeps its permission bits (its owner becomes whoever saves,
and a hard link to it keeps the old picture: the name is given a new file). A
new file gets the permissions a file opened for writing gets (0666 less the
umask). A symbolic link is followed, through any number of links, to the file
it names: that file is written (and created, when the link points at nothing
yet) in its own folder, and the link stays a link.

=head2 errstr

    my $why = Pello::Image->errstr;

The reason the last reader (L</newFromFile>, L</newFromPng>, and the
C<newFromGif>, C<newFromXbm> and C<newFromPello> of L<Pello>) returned
C<undef>, or the empty string after one that succeeded. A writer given an
image without pixels sets it too. The readers' reasons are
C<damaged or unsupported data>, C<not a file of this format> (a PNG reader
given something without the PNG signature), C<out of memory>,
C<over the pixel limit> (see L<Pello/limits>) and
C<the handle has no file descriptor to read>; L</newFromFile> puts the
file's name before them, and says C<damaged or unsupported PNG data> (or GIF,
XBM, native) for damaged data.

=head2 __Png

    $im->__Png($descriptor, $level);    # level -1: the default

The low-level writer to a descriptor, as C<__Gif> is for GIF: it writes to the
descriptor, closes it, and returns the image, or the empty list when the image
has no pixels or the descriptor cannot be written.

=head2 __PngData, __newFromPngData

    my $bytes = $im->__PngData($level);                      # what png returns
    my $im = Pello::Image->__newFromPngData($bytes);         # newFromPng of a string

The writer and reader on strings, with no stream between: L</png> uses the
first; L</newFromPng> uses the second for in-memory handles.

=head1 SEE ALSO

L<Pello>, L<pngcheck(1)>

=head1 LICENSE

This library is free software; you can redistribute it and/or modify it under
the same terms as Perl itself.

=cut
