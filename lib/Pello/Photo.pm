package Pello::Photo;

# Photos: Pello::Image's newFromJpeg, newFromWebp, newFromRGBA, rgba and
# resampled, and the options of every reader of a truecolour source (PNG
# among them). Loaded by Pello.pm; the codecs are the binding's
# (Ext/Pello/photo.cpp), which takes the options checked here in a fixed order.

use 5.010;
use strict;
use warnings;

use Carp ();
use Scalar::Util ();

our $VERSION = '0.01';

my %filter_code = (nearest => 0, box => 1, triangle => 2, lanczos3 => 3);

# Checks %opt against the names `allowed` takes and returns the binding's
# argument list: colors, dither, palette, then (for readers) fit width, fit
# height and orient.
sub _options {
    my ($method, $allowed, %opt) = @_;
    for my $name (sort keys %opt) {
        Carp::croak("Pello::Image::$method: unknown option '$name'") unless $allowed->{$name};
    }
    my $colors = $opt{colors} // 256;
    Carp::croak("Pello::Image::$method: colors must be an integer from 2 to 256, not '$colors'")
        unless $colors =~ /\A[0-9]+\z/ && $colors >= 2 && $colors <= 256;
    my $dither = $opt{dither} // 0;
    Carp::croak("Pello::Image::$method: dither must be 0 or 1, not '$dither'")
        unless $dither =~ /\A[01]\z/;
    my $palette = $opt{palette};
    if (defined $palette) {
        Carp::croak("Pello::Image::$method: palette must be a Pello::Image")
            unless Scalar::Util::blessed($palette) && $palette->isa('Pello::Image');
        my $usable = 0;
        for my $i (0 .. $palette->colorsTotal - 1) {
            $usable = 1, last unless defined $palette->transparent && $i == $palette->transparent;
        }
        Carp::croak("Pello::Image::$method: the palette image has no colours") unless $usable;
    }
    my @args = (0 + $colors, 0 + $dither, $palette);
    if ($allowed->{fit}) {
        my ($fw, $fh) = (0, 0);
        if (defined $opt{fit}) {
            my $fit = $opt{fit};
            Carp::croak("Pello::Image::$method: fit must be [width, height], two positive integers")
                unless ref $fit eq 'ARRAY' && @$fit == 2
                && !grep { !defined || !/\A[0-9]+\z/ || $_ < 1 || $_ > 2**31 - 1 } @$fit;
            ($fw, $fh) = @$fit;
        }
        my $orient = $opt{orient} // 1;
        Carp::croak("Pello::Image::$method: orient must be 0 or 1, not '$orient'")
            unless $orient =~ /\A[01]\z/;
        push @args, 0 + $fw, 0 + $fh, 0 + $orient;
    }
    return @args;
}

my %reader_options = map { $_ => 1 } qw(colors dither palette fit);
my %jpeg_options = (%reader_options, orient => 1);

sub _bytes_of {
    my ($method, $fh) = @_;
    Carp::croak("Usage: Pello::Image->$method(\$filehandle, %options)") unless defined $fh;
    my $data = do { local $/; readline $fh };
    return defined $data ? $data : '';
}

sub _read {
    my ($method, $xs, $allowed, $class, $fh, @opt) = @_;
    Carp::croak("Usage: Pello::Image->$method(\$filehandle, %options)") if @opt % 2;
    my @args = _options($method, $allowed, @opt);
    my ($im, $why) = $xs->($class, _bytes_of($method, $fh), @args);
    $Pello::Image::_errstr = $im ? '' : $why;
    return $im;
}

sub Pello::Image::newFromJpeg {
    my $class = shift;
    return _read('newFromJpeg', \&Pello::Image::__newFromJpegData, \%jpeg_options, $class, @_);
}

sub Pello::Image::newFromWebp {
    my $class = shift;
    return _read('newFromWebp', \&Pello::Image::__newFromWebpData, \%reader_options, $class, @_);
}

# newFromPng with options reads the handle's bytes and goes to the reader
# that takes them; without, it stays the plain reader.
{
    my $plain = \&Pello::Image::newFromPng;
    no warnings 'redefine';
    *Pello::Image::newFromPng = sub {
        goto &$plain if @_ <= 2;
        my $class = shift;
        return _read('newFromPng', \&Pello::Image::__newFromPngDataWith, \%reader_options, $class, @_);
    };
}

sub Pello::Image::newFromRGBA {
    my ($class, $w, $h, $bytes, @opt) = @_;
    Carp::croak('Usage: Pello::Image->newFromRGBA($width, $height, $bytes, %options)')
        unless @_ >= 4 && !(@opt % 2) && defined $bytes;
    for ($w, $h) {
        Carp::croak("Pello::Image::newFromRGBA: the width and height must be positive integers")
            unless defined && /\A[0-9]+\z/ && $_ >= 1;
    }
    my $want = $w * $h * 4;
    utf8::downgrade($bytes, 1)
        or Carp::croak('Pello::Image::newFromRGBA: the pixels must be bytes, not wide characters');
    Carp::croak("Pello::Image::newFromRGBA: $w x $h pixels take $want bytes, not " . length $bytes)
        unless length $bytes == $want;
    my @args = _options('newFromRGBA', { map { $_ => 1 } qw(colors dither palette) }, @opt);
    return Pello::Image::__newFromRGBA($class, $w, $h, $bytes, @args);
}

sub Pello::Image::resampled {
    my ($image, $w, $h, @opt) = @_;
    Carp::croak('Usage: $image->resampled($width, $height, %options)')
        unless @_ >= 3 && !(@opt % 2);
    for ($w, $h) {
        Carp::croak("Pello::Image::resampled: the width and height must be positive integers")
            unless defined && /\A[0-9]+\z/ && $_ >= 1;
    }
    my %opt = @opt;
    my $filter = delete $opt{filter} // 'lanczos3';
    my $code = $filter_code{$filter};
    Carp::croak("Pello::Image::resampled: filter must be one of lanczos3, triangle, box, nearest, not '$filter'")
        unless defined $code;
    my @args = _options('resampled', { map { $_ => 1 } qw(colors dither palette) }, %opt);
    my ($sw, $sh) = $image->getBounds;
    Carp::croak('Pello::Image::resampled: an image without pixels cannot be resampled')
        if $sw < 1 || $sh < 1;
    my $out = Pello::Image::__resampled($image, $w, $h, $code, @args);
    Carp::croak("Pello::Image::resampled: $w x $h is too large, or no memory could be had") unless $out;
    return $out;
}

1;
__END__

=encoding utf8

=head1 NAME

Pello::Photo - photos in, palette images out: JPEG and WebP files, truecolour
pixels, thumbnails and resampling

=head1 SYNOPSIS

    use Pello;

    # A thumbnail of a photo: decoded small, filtered, 256 colours.
    my $thumb = Pello::Image->newFromFile('holiday.jpg', fit => [200, 150])
        or die Pello::Image->errstr;
    $thumb->save('holiday-thumb.png');

    open my $fh, '<:raw', 'photo.webp' or die $!;
    my $im = Pello::Image->newFromWebp($fh, colors => 64, dither => 1);

    # Pixels decoded elsewhere, and back.
    my $from = Pello::Image->newFromRGBA($w, $h, $rgba_bytes, palette => $house_colours);
    my $bytes = $from->rgba;

    # A palette image, resized with a filter and quantised again.
    my $small = $im->resampled(120, 80, filter => 'lanczos3');

=head1 DESCRIPTION

This part of L<Pello> is loaded with it and adds these methods to
C<Pello::Image>.

=for html <p><img src="docs/images/photo.png" alt="a photo of a cat, read whole to 256 colours"></p>

=for html <p><img src="docs/images/thumbnails.png" alt="its thumbnail within 150 x 100 at 32 colours: without dithering, with dithering, and through copyResized"></p>

Above: a photo read whole; below, its thumbnail within 150 x 100 at 32 colours
without dithering, with dithering, and the whole read cut down by
L<copyResized|Pello/copyResized> (nearest pixels: the noise and the jagged
edges stay). Made by C<tools/photo_pictures.sh>.

=head2 The options of photo readers

Every reader of a truecolour source (L</newFromJpeg>, L</newFromWebp>,
L<newFromPng|Pello::Files/newFromPng> and L<newFromFile|Pello::Files/newFromFile>
for those files) takes these options; L</newFromRGBA> and L</resampled> take
C<colors>, C<dither> and C<palette>. An option not named here dies naming it,
and so does a value out of range.

=over

=item colors =E<gt> $n

At most C<$n> colours, 2 to 256 (default 256). A picture with at most that
many distinct colours keeps them exactly.

=item dither =E<gt> 0 | 1

Error diffusion when the colours are reduced (default 0).

=item palette =E<gt> $image

Map every pixel to the nearest colour of C<$image>'s palette instead of
choosing colours; the new image has that palette, and that image's
transparent index for clear pixels.

=item fit =E<gt> [$width, $height]

The largest picture within C<$width> x C<$height> with the aspect kept (each
side rounded, at least 1), never enlarged; made from the truecolour source
before the colours are reduced, with Lanczos 3 in linear light. A JPEG is
decoded already shrunk by libjpeg's DCT scaling (by the largest of its factors
m/8 that leaves at least four times the fitted size), a large WebP by libwebp's
scaler, so a large photo is never decoded at full size. A palette PNG is read
exactly and then resampled as L</resampled> does.

=item orient =E<gt> 1 | 0

JPEG only: apply the orientation that the file's Exif data gives (default 1),
or keep the picture as stored (0). C<fit> applies to the picture as shown.

=back

A reader returns C<undef> for a file it cannot read, and then
L<< Pello::Image->errstr|Pello::Files/errstr >> says why (for example
C<damaged JPEG data: Premature end of JPEG file>, or C<the picture is too
large (40000 x 40000 pixels)>: a picture of more than 2^28 pixels is refused
from its header, before anything is decoded).

=head2 newFromJpeg

    open my $fh, '<:raw', 'photo.jpg' or die $!;
    my $im = Pello::Image->newFromJpeg($fh, %options) or die Pello::Image->errstr;

Reads a JPEG file through libjpeg-turbo, from any handle (its bytes are read
whole): greyscale, YCbCr and RGB files, CMYK and YCCK files (Adobe's, whose
values are stored inverted), baseline, progressive and arithmetic-coded. A
cut file, or one whose data is damaged, gives C<undef>.

=head2 newFromWebp

    my $im = Pello::Image->newFromWebp($fh, %options) or die Pello::Image->errstr;

Reads a WebP file through libwebp: lossy or lossless, with or without alpha,
and the first frame of an animated file (composed on its canvas). Alpha 0
becomes the transparent colour; other alpha is read as opaque.

=head2 newFromRGBA

    my $im = Pello::Image->newFromRGBA($width, $height, $bytes, %options);

A palette image from C<$width * $height> pixels of four bytes each (red,
green, blue, alpha), in rows from the top, each from the left. Alpha 0 becomes
the transparent colour. Partial alphas (1 to 254) become palette entries
with that alpha (L<Pello::Operations/alpha>), up to 256 entries in all,
unless an option asks for a palette of the caller's making (C<palette>,
C<dither>, or C<colors> below 256): then every alpha but 0 is opaque. Dies
when C<$bytes> does not hold exactly that many bytes. Options: C<colors>,
C<dither>, C<palette>.

=head2 rgba

    my $bytes = $im->rgba;

The image's pixels as C<newFromRGBA> takes them: each pixel's palette colour
and its entry's alpha (0 for the transparent index, 255 unless set).

=head2 resampled

    my $new = $im->resampled($width, $height, filter => 'lanczos3', %options);

A new image of C<$width> x C<$height>. With C<filter> C<lanczos3> (the
default), C<triangle> or C<box>, the palette's colours are resampled in linear
light (the transparent index as alpha 0, premultiplied, so clear pixels lend no
colour to their neighbours; a result under half opaque is clear) and reduced
again to C<colors> (or mapped to C<palette>). C<nearest> takes the pixels by
L<copyResized|Pello/copyResized>'s rule and keeps the palette; the few pixels
that rule leaves unpainted (when shrinking, it can miss the last column or
row) take the source pixel nearest their centre, and a transparent source pixel
stays transparent. The image itself is not changed.

=head1 SEE ALSO

L<Pello>, L<Pello::Files>, L<djpeg(1)>, L<dwebp(1)>

=head1 LICENSE

This library is free software; you can redistribute it and/or modify it under
the same terms as Perl itself.

=cut
