package Pello::Operations;

use 5.010;
use strict;
use warnings;

use Carp ();

our $VERSION = '0.01';

# The native half (Ext/Pello/operations.cpp) provides the handlers
# Pello::Operations::_duplicate, _crop, ...; the methods below hand their
# arguments straight on, or read and check the named options first.

for my $name (qw(duplicate crop flipped alpha colorAllocateAlpha colorExactAlpha colorClosestAlpha)) {
    no strict 'refs';
    my $native = \&{"Pello::Operations::_$name"};
    *{"Pello::Image::$name"} = sub { goto &$native };
}

my %filters = (nearest => 0, box => 1, triangle => 2, lanczos3 => 3);

sub _options {
    my ($what, $allowed, @pairs) = @_;
    Carp::croak("Pello::Image::$what: options come in name => value pairs") if @pairs % 2;
    my %opt = @pairs;
    for my $name (sort keys %opt) {
        Carp::croak("Pello::Image::$what: unknown option '$name'") unless $allowed->{$name};
    }
    return \%opt;
}

sub _number {
    my ($what, $name, $value) = @_;
    Carp::croak("Pello::Image::$what: $name must be a number, not '"
            . (defined $value ? $value : 'undef') . "'")
        unless defined $value && $value =~ /\A\s*[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?\s*\z/;
    return $value + 0;
}

my %rotated_options = map { $_ => 1 } qw(filter background);

sub Pello::Image::rotated {
    my ($image, $degrees, @pairs) = @_;
    Carp::croak('Usage: $image->rotated($degrees, filter => $name, background => $index)')
        unless @_ >= 2;
    my $opt    = _options('rotated', \%rotated_options, @pairs);
    my $filter = $opt->{filter} // 'triangle';
    Carp::croak("Pello::Image::rotated: the filter must be one of "
            . join(', ', sort keys %filters) . ", not '$filter'")
        unless exists $filters{$filter};
    my $background = -1;
    if (defined $opt->{background}) {
        $background = $opt->{background};
        Carp::croak("Pello::Image::rotated: the background must be a palette index from 0 to 255, not '$background'")
            unless $background =~ /\A\d+\z/ && $background <= 255;
    }
    # The native call takes this frame, so that its deaths name the caller's line.
    @_ = ($image, _number('rotated', 'the angle', $degrees), $filters{$filter}, $background);
    goto &Pello::Operations::_rotated;
}

my %blend_options = map { $_ => 1 } qw(opacity);

sub Pello::Image::copyBlended {
    my ($image, $source, @rest) = @_;
    Carp::croak('Usage: $image->copyBlended($source, $dstX, $dstY, $srcX, $srcY, $width, $height, opacity => $a)')
        unless @rest >= 6;
    my @box = splice @rest, 0, 6;
    my $opt     = _options('copyBlended', \%blend_options, @rest);
    my $opacity = _number('copyBlended', 'the opacity', $opt->{opacity} // 1);
    Carp::croak("Pello::Image::copyBlended: the opacity must be from 0 to 1, not $opacity")
        unless $opacity >= 0 && $opacity <= 1;
    @_ = ($image, $source, @box, $opacity);
    goto &Pello::Operations::_copyBlended;
}

my %flattened_options = map { $_ => 1 } qw(matte);

sub Pello::Image::flattened {
    my ($image, @pairs) = @_;
    my $opt   = _options('flattened', \%flattened_options, @pairs);
    my $matte = $opt->{matte} // [255, 255, 255];
    Carp::croak('Pello::Image::flattened: the matte must be [$r, $g, $b], each from 0 to 255')
        unless ref $matte eq 'ARRAY' && @$matte == 3
        && !grep { !defined || !/\A\d+\z/ || $_ > 255 } @$matte;
    @_ = ($image, @$matte);
    goto &Pello::Operations::_flattened;
}

1;

__END__

=head1 NAME

Pello::Operations - crop, flip, rotate, duplicate, blended copies and palette entries with alpha

=head1 SYNOPSIS

    use Pello;

    my $copy    = $im->duplicate;
    my $part    = $im->crop($x, $y, $width, $height);
    my $mirror  = $im->flipped('h');                   # or 'v'
    my $turned  = $im->rotated(90);                    # clockwise on the screen
    my $tilted  = $im->rotated(-30, filter => 'lanczos3');
    my $stamp   = $im->rotated(10, filter => 'nearest', background => $white);

    $im->copyBlended($logo, $dx, $dy, 0, 0, $w, $h, opacity => 0.5);

    my $glass = $im->colorAllocateAlpha(30, 100, 200, 128);   # half clear
    $im->alpha($glass, 96);
    print $im->alpha($glass);                                 # 96
    $im->save('badge.png');                                   # tRNS keeps every alpha

=head1 DESCRIPTION

These methods of L<Pello::Image|Pello> are loaded with L<Pello>. The ones
that make an image return a new image and leave the source as it was; the
new image has the source's palette (with each entry's alpha), transparent
index and interlace flag, except a turn by an angle that is not a multiple
of 90 through a filter, which makes a palette of its own.

=for html <p><img src="docs/images/operations.png" alt="the source, a crop, both mirrors, a quarter turn and a turn by -30 degrees, nearest and filtered"></p>

=head1 NEW IMAGES FROM AN IMAGE

=head2 duplicate

    my $copy = $im->duplicate;

The same picture and palette in a new image (Imager's C<copy>, Pillow's
C<copy>). The brush, tile, style, line width and clip rectangle are not
copied.

=head2 crop

    my $part = $im->crop($x, $y, $width, $height);

The C<$width> x C<$height> rectangle whose top-left corner is (C<$x>,
C<$y>). The rectangle may reach outside the image: what lies outside reads as
the transparent index when the image has one, else as index 0. The width and
height must be 1 or more.

=head2 flipped

    my $mirror = $im->flipped('h');   # left to right
    my $upside = $im->flipped('v');   # top to bottom

The mirror image (Pillow's C<transpose(FLIP_LEFT_RIGHT)> and
C<FLIP_TOP_BOTTOM>, Imager's C<flip(dir =E<gt> 'h')>). Any other direction
dies naming it.

=head2 rotated

    my $turned = $im->rotated($degrees, filter => $name, background => $index);

The picture turned clockwise on the screen by C<$degrees>, the way C<arc>'s
angles go (Pillow turns counter-clockwise: its C<rotate(-$degrees,
expand =E<gt> True)> gives the same canvas).

Multiples of 90 move the pixels exactly: C<rotated(90)> four times gives the
original, and C<rotated(-90)> undoes C<rotated(90)>. The options then do
nothing.

Any other angle gives the turned picture on the smallest canvas that holds
it, the picture centred on it. The pixels it leaves uncovered (the corners)
take the palette index C<background> or, without one, the transparent index
(a new entry becomes the transparent index when the image has none; with a
full palette and no transparent index give a C<background>). The filter
decides each pixel of the canvas:

=over 4

=item C<triangle> (the default)

Each pixel is the tent-weighted mean of the four source pixels around the
point it turns back to, computed in linear light with each colour weighted
by its alpha: Pillow's bilinear turn, but without its dark fringes and in
linear light. The edges of the picture fade into the corners, whose pixels
get entries with alpha.

=item C<lanczos3>, C<box>

The Lanczos kernel of radius 3 (sharper, with a little ringing at hard
edges) and the box (each pixel the source pixel under its centre, as
C<nearest>, but through the colours), as C<resampled> offers them.

=item C<nearest>

The source pixel under each pixel's centre: no new colours, and the palette
stays as it was (plus the transparent entry for the corners, when needed).
Use it for pixel art and for pictures whose indices mean something.

=back

With a kernel the result has many colours; they are reduced to at most 256
entries with alpha as a picture with alpha is (see L</"PICTURES WITH ALPHA
INTO A PALETTE">).

=head1 BLENDED COPIES

=head2 copyBlended

    $im->copyBlended($src, $dstX, $dstY, $srcX, $srcY, $width, $height, opacity => $a);

Lays the C<$width> x C<$height> rectangle of C<$src> at (C<$srcX>, C<$srcY>)
over this image at (C<$dstX>, C<$dstY>), as C<copy> would place it, at
opacity C<$a> (0 to 1, default 1). Each pixel becomes the source's colour, at
its entry's alpha times the opacity, over the pixel's colour at its alpha
(Porter and Duff's "over"), blended in linear light, so that half white over
black is the grey that looks halfway (188, not 128). The result is matched in
this image's palette with its alpha: the exact entry, else a new entry while
one is free, else the nearest colour and alpha. Source pixels of the
transparent index (or an entry of alpha 0) leave the pixel as it was. The
copy honours the clip rectangle and may take an image onto itself (it reads
the source as it was before the call). Imager calls this C<compose> with an
C<opacity>; Pillow users know C<Image.blend> and C<paste> with a mask.

=for html <p><img src="docs/images/blended.png" alt="a square blended over stripes at opacity 0.25, 0.5, 0.75 and 1"></p>

=head1 PALETTE ENTRIES WITH ALPHA

Every palette entry has an alpha from 0 (clear) to 255 (opaque): 255 unless
it is set. The transparent index reads as 0 whatever its entry holds.

=head2 alpha

    my $a = $im->alpha($index);
    $im->alpha($index, $a);

Reads, or sets and returns, an entry's alpha (0 to 255). The index must be
0 to 255.

=head2 colorAllocateAlpha, colorExactAlpha, colorClosestAlpha

    my $i = $im->colorAllocateAlpha($r, $g, $b, $a);   # a new entry, or -1 when full
    my $j = $im->colorExactAlpha($r, $g, $b, $a);      # the lowest such entry, or -1
    my $k = $im->colorClosestAlpha($r, $g, $b, $a);    # nearest in colour and alpha

C<colorAllocate>, C<colorExact> and C<colorClosest> with alpha (0 to 255).
The methods without it are unchanged: they ignore alpha, and
C<colorAllocate> makes an opaque entry.

=head2 Where alpha goes

=over 4

=item PNG

C<png> and C<save> write a C<tRNS> chunk with every entry's alpha, up to the
last entry below 255, and C<newFromPng> reads every entry's alpha back (the
first clear entry becomes the transparent index). An image with no alpha set
is written byte for byte as before.

=item GIF

GIF keeps only the transparent index. An image with entries of partial alpha
is written as C<flattened> makes it over white: entries below alpha 128 are
folded into the transparent index (the image's own, or else the lowest such
entry becomes it), and entries from 128 to 254 are laid over white and
become opaque. Images without partial alpha are written as before. Frames
of an animation (L<Pello::Animation>) are flattened the same way.

=item The native format

C<pello> files keep no alpha; the transparent index is kept as before.

=item Antialiased text

Text drawn with C<antialias =E<gt> 1> (L<Pello::Face>) over a pixel whose
entry is not opaque blends into an entry with the blended alpha: over the
transparent index the text keeps its colour and its edges take their
coverage as alpha, so the text stays soft over a clear background. Over
opaque pixels nothing changes.

=back

=for html <p><img src="docs/images/badge-alpha.png" alt="a badge with soft corners and antialiased text beside it, over a clear background"></p>

=head2 flattened

    my $for_gif = $im->flattened(matte => [$r, $g, $b]);

A new image as GIF holds this one, laid over the C<matte> colour (default
white, C<[255, 255, 255]>); a duplicate when no entry has partial alpha.

=head1 PICTURES WITH ALPHA INTO A PALETTE

A picture of many colours with alpha (a filtered turn) becomes a palette
image this way. With at most 256 colours-and-alphas (every clear pixel
counting as one) the palette is exactly those, in the order they first
appear, and the clear one is the transparent index. With more, the colours
are reduced with every alpha below 128 taken as clear and the others as
opaque, to 192 colours when some pixels are partly clear, so that 64 slots
stay free, and each such pixel gets an entry of its
colour at its alpha rounded to one of 15 levels (17 apart), or 5, or 2, the
finest that the free slots hold.

=head1 SEE ALSO

L<Pello>, L<Pello::Face>, L<Pello::Drawing>

=cut
