package Pello::Face;

use 5.010;
use strict;
use warnings;

use Carp ();
use Scalar::Util ();

our $VERSION = '0.01';

# The native half (Pello.so, loaded by Pello.pm) provides _new, _metrics,
# _measure, _draw and DESTROY; this file reads the named options and checks
# the arguments, so that mistakes die at the caller's line.

my %new_options  = map { $_ => 1 } qw(size index);
my %text_options = map { $_ => 1 } qw(angle antialias);

sub _options {
    my ($what, $allowed, @pairs) = @_;
    Carp::croak("$what: options come in name => value pairs") if @pairs % 2;
    my %opt = @pairs;
    for my $name (sort keys %opt) {
        Carp::croak("$what: unknown option '$name'") unless $allowed->{$name};
    }
    return \%opt;
}

# Faces are always blessed into Pello::Face itself, as the native half
# requires.
sub _is_face {
    my ($face) = @_;
    return Scalar::Util::blessed($face) && ref $face eq 'Pello::Face';
}

# Dies at the caller's line for a face or image that is not one, or is no
# longer one (destroyed explicitly: its handle then holds 0).
sub _check {
    my ($face, $image) = @_;
    Carp::croak('face is not of type Pello::Face') unless _is_face($face);
    Carp::croak('face is a destroyed Pello::Face object') unless $$face;
    return unless @_ > 1;
    Carp::croak('image is not of type Pello::Image')
        unless Scalar::Util::blessed($image) && ref $image eq 'Pello::Image';
    Carp::croak('image is a destroyed Pello::Image object') unless $$image;
    return;
}

sub new {
    my ($class, $file, @pairs) = @_;
    Carp::croak('Usage: Pello::Face->new($fontfile, size => $pixels, index => $i)')
        unless defined $file;
    my $opt   = _options('Pello::Face->new', \%new_options, @pairs);
    my $size  = $opt->{size}  // 12;
    my $index = $opt->{index} // 0;
    my ($face, $reason) = _new('Pello::Face', "$file", $size, $index);
    if (!$face) {
        $Pello::Face::_errstr = $reason;
        return undef;
    }
    $Pello::Face::_errstr = '';
    return $face;
}

# Pello::Face->errstr is defined in Pello.pm; error is its older name.
sub error { goto &Pello::Face::errstr }

my @metric_names = qw(size index faces ascender descender lineHeight cacheLimit cached);
for my $k (0 .. $#metric_names) {
    my $name = $metric_names[$k];
    no strict 'refs';
    *{$name} = sub {
        Carp::croak("Usage: \$face->$name") unless @_ == 1;
        _check($_[0]);
        return (_metrics($_[0]))[$k];
    };
}

sub measure {
    my ($self, $string, @pairs) = @_;
    Carp::croak('Usage: $face->measure($string, angle => $degrees, antialias => 0|1)')
        unless _is_face($self) && @_ >= 2;
    _check($self);
    my $opt = _options('Pello::Face::measure', \%text_options, @pairs);
    return _measure($self, $string // '', $opt->{angle} // 0, $opt->{antialias} ? 1 : 0);
}

sub Pello::Image::text {
    # Labels by the thousand: without options, and with a sound face and
    # image, straight to the engine.
    if (@_ == 6 && ref $_[1] eq 'Pello::Face' && ${ $_[1] } && ref $_[0] eq 'Pello::Image' && ${ $_[0] }) {
        return _draw($_[1], $_[0], $_[2], $_[3], $_[4] // '', $_[5], 0, 0);
    }
    my ($image, $face, $x, $y, $string, $color, @pairs) = @_;
    Carp::croak('Usage: $image->text($face, $x, $y, $string, $color, angle => $degrees, antialias => 0|1)')
        unless @_ >= 6;
    _check($face, $image);
    my $opt = _options('Pello::Image::text', \%text_options, @pairs);
    return _draw($face, $image, $x, $y, $string // '', $color, $opt->{angle} // 0,
        $opt->{antialias} ? 1 : 0);
}

1;
__END__

=encoding utf8

=head1 NAME

Pello::Face - TrueType and OpenType text at any size and angle, for Pello images

=head1 SYNOPSIS

    use Pello;

    my $face = Pello::Face->new('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', size => 24)
        or die Pello::Face->error;

    my $im    = Pello::Image->new(300, 80);
    my $white = $im->colorAllocate(255, 255, 255);
    my $black = $im->colorAllocate(0, 0, 0);

    # Crisp text with its baseline origin at (10, 40); the box it covers.
    my @box = $im->text($face, 10, 40, "Grüße, «AVAWAY»", $black);

    # Smooth text, turned 30 degrees counter-clockwise.
    $im->text($face, 20, 75, 'draft', $black, angle => 30, antialias => 1);

    # Centre a title: measure first, then draw.
    my ($llx, $lly, $lrx) = $face->measure('Sales 2026');
    $im->text($face, (300 - ($lrx - $llx)) / 2 - $llx, 30, 'Sales 2026', $black);

=for html <p><img src="docs/images/chart.png" alt="a chart titled in DejaVu Sans, crisp and antialiased, with a turned axis label"></p>

=head1 DESCRIPTION

A C<Pello::Face> is a scalable font loaded at one pixel size: TrueType
(C<.ttf>), OpenType with TrueType or CFF outlines (C<.otf>), or one face of a
collection (C<.ttc>, C<.otc>). FreeType reads and renders the glyphs; HarfBuzz
lays the text out, so kerning, ligatures and mark placement come from the
font's own OpenType tables, as browsers and Pillow's default layout give them.
The bitmap fonts of L<Pello/TEXT> are not affected: C<string>, C<char> and
their upward forms draw exactly as before.

=head1 LOADING A FACE

=head2 new

    my $face = Pello::Face->new($fontfile);                      # 12 pixels
    my $face = Pello::Face->new($fontfile, size => 13);
    my $face = Pello::Face->new('/path/NotoSansCJK.ttc', size => 16, index => 2);

Reads the font file and returns the face, or C<undef> when it cannot be
loaded; L</errstr, error> then tells why. The options:

=over 4

=item size

The size in pixels per em (default 12): the height of the font's design
square. Capital letters are usually about 0.7 of it, and lines are
C<lineHeight> pixels apart (see L</size, index, faces, ascender, descender, lineHeight, cacheLimit, cached>). It is the same number as a
point size at 72 dots per inch, which is what Pillow's
C<ImageFont.truetype($file, $size)> means by size. 1 to 2048.

=item index

Which face of a collection file (default 0, the first); C<faces> tells how
many the file holds.

=back

The whole file is read into memory when the face is made (files over 256 MiB
are refused) and released, with everything else the face holds, when the
object goes away. Several faces may be loaded from one file, at different
sizes.

=head2 errstr, error

    my $face = Pello::Face->new($file, size => 20) or die Pello::Face->errstr;

The reason the most recent L</new> failed (C<error> is the older name of
C<errstr>), such as
C<cannot open /no/such.ttf: No such file or directory>,
C</etc/passwd is not a font file FreeType can read>,
C<fonts.ttc has no face 3 (it holds 2)> or
C<size must be 1 to 2048 pixels, not 0>; the empty string after a C<new>
that succeeded. C<new> dies only on a usage error (no file name, an unknown option).

=head2 size, index, faces, ascender, descender, lineHeight, cacheLimit, cached

    $face->size;         # pixels per em, as loaded
    $face->index;        # its index in the file
    $face->faces;        # faces in the file
    $face->ascender;     # pixels above the baseline the face reaches
    $face->descender;    # pixels below it (negative)
    $face->lineHeight;   # pixels from one baseline to the next
    $face->cacheLimit;   # rendered glyphs the face keeps (4096)
    $face->cached;       # glyphs rendered and kept now

=head1 DRAWING

=head2 text

    my @box = $im->text($face, $x, $y, $string, $color);
    my @box = $im->text($face, $x, $y, $string, $color, angle => 90);
    my @box = $im->text($face, $x, $y, $string, $color, antialias => 1);

Draws C<$string> with its first baseline starting at the point ($x, $y): the
point is the top-left corner of pixel ($x, $y), so the text stands on pixel
row $y - 1 and descenders reach into rows $y and below. There is no
background: only the pixels the glyphs cover are painted.

=over 4

=item angle

Degrees counter-clockwise about ($x, $y) (default 0). Quarter turns (90, 180,
270, -90, ...) give exactly the upright text's pixels turned. Other angles
render each glyph's outline turned, at its turned position rounded to a pixel
corner.

=item antialias

0 (the default) draws crisp text: each pixel is on or off, as FreeType's
monochrome renderer with the font's hinting gives it, and is painted as
L<Pello/setPixel> paints it, so C<pelloBrushed>, C<pelloTiled> and
C<pelloStyled> work as they do for lines (the style moving on once per pixel,
glyph after glyph, each glyph's pixels in rows from the top, each row left to
right).

1 blends: coverage is rounded to eighths. A fully covered pixel takes the text
colour; a partly covered one becomes the palette colour for the mix of the
text colour over the pixel's own colour in that proportion: that colour where
the palette has it exactly, else a newly allocated slot while free slots
remain, else the nearest colour in the palette. So antialiased text never
allocates more colours than there are free slots (at most seven blends for
each pair of colours it meets), and the same palette and drawing give the same
picture. Over an entry that is not opaque (the transparent colour, which has
alpha 0, or an entry given an alpha; see L<Pello::Operations>) the mix
carries alpha: over the transparent colour a partly covered pixel takes the
text colour with its coverage as alpha, so the text stays soft over a clear
background in a PNG.
With a special colour (brushed, tiled, styled) the option is ignored and the
text is drawn crisp.

=back

Returns the eight coordinates of the text's box: lower left, lower right, upper
right and upper left corner, each x then y. The box of the upright text is the
smallest that holds the origin, every pixel the glyphs may ink, and the widest
line's advance (so trailing spaces count); its corners lie on pixel edges, so
upright text lies within the columns C<$box[0]> to C<$box[2] - 1> and the rows
C<$box[5]> to C<$box[1] - 1>. With an angle, the box's corners are turned
about the origin. This is the box Pillow's C<textbbox> gives for the anchor
C<ls>. Text without ink (empty, or spaces) has a box of no height on the
baseline.

=head2 measure

    my @box = $face->measure($string);
    my @box = $face->measure($string, angle => 45, antialias => 1);

The box L</text> would return for the string drawn at (0, 0), drawing nothing:

    my ($llx, $lly, $lrx, $lry, $urx, $ury) = $face->measure($title);
    my $width = $lrx - $llx;
    $im->text($face, $right_edge - $lrx, $baseline, $title, $black);  # right-aligned

=head2 Strings

Text is a Perl character string (C<"\x{263A}">, or text read through an
C<:encoding(UTF-8)> layer). A byte string is taken as UTF-8, so UTF-8 bytes
read from a file without a layer draw correctly too; a byte that does not
start a valid UTF-8 sequence stands for itself as a Latin-1 character
(C<"caf\xe9"> draws "café").

Each line is shaped as a whole with the direction and script HarfBuzz guesses
from its text (one direction per line: there is no reordering of mixed
left-to-right and right-to-left runs). C<"\n"> (or C<"\r\n">) starts a new
line C<lineHeight> pixels lower. A character the font does not have shows as
the font's C<.notdef> glyph, usually an empty box.

=head2 Fonts without outlines

A font that holds only bitmaps (an X11 C<.pcf> font, say) loads at the pixel
sizes it has bitmaps for, and fails with
C<... has no outlines and no bitmaps of 20 pixels> at others. Its glyphs turn
exactly by quarter turns; at other angles they stand upright at their turned
positions.

=head2 The glyph cache

Each face keeps the glyphs it has rendered, by glyph, by crisp or smooth
rendering and by angle, so drawing ten thousand labels renders each letter
once. It holds at most C<cacheLimit> (4096) glyphs and 16 MiB of bitmaps; when
it would hold more, it is emptied and starts again. A face that has drawn
antialiased text also remembers the blended colours it chose (a table of
1 MiB), for as long as the image's palette stays as the last drawing left it.

=head1 THREADS

Faces are not copied into new Perl threads (as images are not); each thread
loads its own.

=head1 SEE ALSO

L<Pello>, FreeType (L<https://freetype.org>), HarfBuzz
(L<https://harfbuzz.github.io>).

=head1 LICENSE

This library is free software; you can redistribute it and/or modify it under
the same terms as Perl itself.

=cut
