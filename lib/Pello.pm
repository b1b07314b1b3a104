package Pello;

use 5.010;
use strict;
use warnings;

use Carp ();
use Exporter 'import';
use POSIX ();
use Scalar::Util ();
use Symbol ();

our $VERSION = '0.01';

# The names of the special colours and limits, exported by default as
# constant functions (pelloBrushed, pelloMaxColors, ...).
our @CONSTANT_NAMES = qw(
    pelloBrushed pelloDashSize pelloMaxColors pelloStyled
    pelloStyledBrushed pelloTiled pelloTransparent
);
our @EXPORT      = @CONSTANT_NAMES;
our @EXPORT_OK   = @CONSTANT_NAMES;
our %EXPORT_TAGS = (all => \@CONSTANT_NAMES, constants => \@CONSTANT_NAMES);

require XSLoader;
XSLoader::load('Pello', $VERSION);

for my $name (@CONSTANT_NAMES) {
    my $value = Pello::constant($name, 0);
    no strict 'refs';
    *{$name} = sub () { $value };
}

require Pello::Polygon;
require Pello::Face;
require Pello::Operations;
require Pello::Path;

# ---------------------------------------------------------------------------
# File handles. The reading constructors hand the string form of their handle
# argument to Pello::fileno, which must turn it back into a descriptor. A
# bareword name or a glob's string form ("*main::FH") names the handle in a
# symbol table; a lexical handle or an IO::Handle object stringifies to
# something like "GLOB(0x...)", which names nothing, so the constructors are
# wrapped: the wrapper remembers the handle under its string form (weakly, so
# nothing is kept alive) and then goes on to the constructor proper.

my %remembered;    # string form => weak reference to the handle

sub _remember {
    my ($handle) = @_;
    for my $key (keys %remembered) {
        delete $remembered{$key} unless defined $remembered{$key};
    }
    my $ref = ref $handle ? $handle : \*{$handle};
    $remembered{"$handle"} = $ref;
    Scalar::Util::weaken($remembered{"$handle"});
    return;
}

# A handle whose data does not sit behind a seekable descriptor of its own
# (an in-memory handle, a tied handle, a pipe) is copied into an anonymous
# temporary file, which is read in its place.
sub _spool {
    my ($handle) = @_;
    my $data = do { local $/; readline $handle };
    $data = '' unless defined $data;
    open my $spool, '+>', undef or Carp::croak("Cannot create a temporary file: $!");
    binmode $spool;
    my $done = 0;
    while ($done < length $data) {
        my $n = syswrite $spool, $data, length($data) - $done, $done;
        Carp::croak("Cannot write a temporary file: $!") unless defined $n;
        $done += $n;
    }
    sysseek $spool, 0, 0 or Carp::croak("Cannot rewind a temporary file: $!");
    return $spool;
}

sub _is_handle {
    my ($value) = @_;
    return 1 if ref \$value eq 'GLOB';
    my $type = Scalar::Util::reftype($value) // '';
    return $type eq 'GLOB' || $type eq 'IO';
}

# Codecs that can read bytes in memory take an in-memory handle's data as a
# string instead of a temporary file.
my %from_data = (
    newFromGif => \&Pello::Image::__newFromGifData,
    newFromPng => \&Pello::Image::__newFromPngData,
);

# A handle whose bytes Perl hands over as they are (files, in-memory scalars,
# pipes, sockets; "pending" holds bytes given back after a read): not tied,
# and no layer that changes them (:encoding, :utf8, :crlf) or is written in
# Perl (:via). Other handles keep the routes below, which read a descriptor's
# raw bytes or a tied handle's string.
sub _plain_perlio {
    my ($handle) = @_;
    my $glob = ref \$handle eq 'GLOB' ? \$handle : $handle;
    return 0 unless (Scalar::Util::reftype($glob) // '') eq 'GLOB';
    return 0 if tied *$glob;
    return 0 unless defined *$glob{IO};
    return !grep { !defined || !/\A(?:unix|perlio|stdio|scalar|pending)\z/ } PerlIO::get_layers($glob);
}

for my $name (qw(newFromGif newFromXbm newFromPello newFromPng)) {
    my $constructor = \&{"Pello::Image::$name"};
    my $wrapper = sub {
        if (@_ == 2 && _is_handle($_[1])) {
            # The GIF reader takes such a handle's bytes a block at a time.
            goto &Pello::Image::__newFromGifData if $name eq 'newFromGif' && _plain_perlio($_[1]);
            my $fd  = do { no warnings; CORE::fileno($_[1]) };
            my $pos = defined $fd && $fd >= 0 ? do { no warnings; tell $_[1] } : -1;
            if ($pos >= 0) {
                # Perl may have read ahead into its own buffer; bring the
                # descriptor back to where the script's reading stands.
                seek $_[1], $pos, 0;
            }
            elsif (my $from_data = $from_data{$name}) {
                # The codec reads the handle's bytes in place, from a string.
                my $data = do { local $/; readline $_[1] };
                @_ = ($_[0], defined $data ? $data : '');
                goto &$from_data;
            }
            else {
                my $spool = _spool($_[1]);
                @_ = ($_[0], $spool);    # a new list: the caller's variables stay as they are
            }
            _remember($_[1]);
        }
        goto &$constructor;          # the caller's location stays in any message
    };
    no strict 'refs';
    no warnings 'redefine';
    *{"Pello::Image::$name"} = $wrapper;
}

sub fileno {
    my ($name) = @_;
    return -1 unless defined $name && length $name;
    my $handle = $remembered{$name};
    if (!defined $handle) {
        (my $symbol = $name) =~ s/\A\*//;
        return -1 unless $symbol =~ /\A[A-Za-z_][\w:']*\z/;
        my $qualified = Symbol::qualify($symbol, scalar caller);
        no strict 'refs';
        return -1 unless defined *{$qualified}{IO};
        $handle = *{$qualified}{IO};
    }
    my $fd = do { no warnings; CORE::fileno($handle) };
    return defined $fd && $fd >= 0 ? $fd : -1;
}

# ---------------------------------------------------------------------------
# Writing: __Gif and __Pello take a descriptor that they close. The bytes go to
# an anonymous temporary file through a duplicate of its descriptor, and come
# back as a string. GIF files are made in memory by __GifData instead.

sub _bytes_from {
    my ($image, $writer, $what) = @_;
    open my $spool, '+>', undef or Carp::croak("Cannot create a temporary file: $!");
    binmode $spool;
    my $fd = POSIX::dup(CORE::fileno($spool));
    Carp::croak("Cannot duplicate a descriptor: $!") unless defined $fd;
    my @written = $writer->($image, $fd);
    Carp::croak("Pello::Image::$what: the image could not be written: $!") unless @written;
    # A single false value: the image is too large for the format, and
    # nothing was written.
    return undef unless $written[0];
    my $size = -s $spool;
    sysseek $spool, 0, 0 or Carp::croak("Cannot rewind a temporary file: $!");
    my $bytes = '';
    while (length($bytes) < $size) {
        my $n = sysread $spool, $bytes, $size - length($bytes), length($bytes);
        Carp::croak("Cannot read a temporary file: $!") unless defined $n;
        last unless $n;
    }
    return $bytes;
}

# An image with no pixels (a width or height of 0 or less) is written in no
# format: it would read back as another picture.
sub _has_no_pixels {
    my ($w, $h) = $_[0]->getBounds;
    return $w < 1 || $h < 1;
}

sub _no_pixels {
    $Pello::Image::_errstr = 'an image without pixels cannot be written';
    return undef;
}

sub Pello::Image::gif {
    my ($image) = @_;
    Carp::croak('Usage: $image->gif') unless @_ == 1;
    return _no_pixels() if _has_no_pixels($image);
    my @bytes = Pello::Image::__GifData($image);
    Carp::croak("Pello::Image::gif: the image could not be written: $!") unless @bytes;
    return $bytes[0];    # undef: too large for the format, nothing written
}

sub Pello::Image::pello {
    my ($image) = @_;
    Carp::croak('Usage: $image->pello') unless @_ == 1;
    return _no_pixels() if _has_no_pixels($image);
    return _bytes_from($image, \&Pello::Image::__Pello, 'pello');
}

# Draws the lines that line calls have gathered (any other method does it as
# well); returns the image.
sub Pello::Image::flush { goto &Pello::Drawing::_flush }

# Objects of the handle classes (Pello::_handle_classes, the binding's one
# table of them) hold the address of a record that belongs to one
# interpreter; a new thread must not copy them (both copies would free the
# record), so a thread starts without them.
for my $class (Pello::_handle_classes()) {
    no strict 'refs';
    *{"${class}::CLONE_SKIP"} = sub { 1 };
}

# ---------------------------------------------------------------------------
# Limits on what the readers accept.

my %limit_min = (pixels => 1, frames => 0);

sub limits {
    Carp::croak('Usage: Pello::limits(pixels => $n, frames => $n)') if @_ % 2;
    my (@pairs) = @_;
    my %set;
    while (my ($name, $value) = splice @pairs, 0, 2) {
        Carp::croak("Pello::limits: unknown limit '$name' (known: pixels, frames)")
            unless defined $name && exists $limit_min{$name};
        Carp::croak("Pello::limits: $name must be an integer from $limit_min{$name} to 2**62, not "
            . (defined $value ? "'$value'" : 'undef'))
            unless defined $value && $value =~ /\A[0-9]{1,19}\z/ && $value >= $limit_min{$name}
            && $value <= 2**62;
        $set{$name} = 0 + $value;
    }
    my ($pixels, $frames) = _limits($set{pixels}, $set{frames});
    return (pixels => $pixels, frames => $frames);
}

# The class errstr methods: the reason of the class's last failure, '' after
# a success. The binding's readers set $<class>::_errstr.
for my $class (qw(Pello::Image Pello::Animation Pello::Face)) {
    no strict 'refs';
    ${"${class}::_errstr"} = '';
    *{"${class}::errstr"} = sub { ${"${class}::_errstr"} // '' };
}

# PNG files, and files by name: lib/Pello/Files.pm.
require Pello::Files;
# Animated GIF files: lib/Pello/Animation.pm.
require Pello::Animation;
# JPEG and WebP files, truecolour pixels and resampling: lib/Pello/Photo.pm.
require Pello::Photo;

1;
__END__

=encoding utf8

=head1 NAME

Pello - palette images of up to 256 colours: drawing, text, GIF files

=head1 SYNOPSIS

    use Pello;

    my $im    = Pello::Image->new(120, 60);
    my $white = $im->colorAllocate(255, 255, 255);   # the first colour is the background
    my $black = $im->colorAllocate(0, 0, 0);
    my $red   = $im->colorAllocate(255, 0, 0);

    $im->rectangle(0, 0, 119, 59, $black);
    $im->arc(60, 30, 100, 50, 0, 360, $red);
    $im->fill(60, 30, $red);
    $im->string(Pello::Font->Small, 36, 24, 'Hello', $white);

    open my $out, '>', 'hello.gif' or die "hello.gif: $!";
    binmode $out;
    print {$out} $im->gif;
    close $out;

    open my $in, '<', 'hello.gif' or die "hello.gif: $!";
    my $copy = Pello::Image->newFromGif($in);
    print join('x', $copy->getBounds), "\n";          # 120x60

=head1 DESCRIPTION

Pello creates palette (indexed-colour) images of up to 256 colours, draws on
them and reads and writes them as files. It is a native extension: the engine
is written in C++ and every drawing call runs at native speed.

An image is a grid of palette indices. Coordinates start at the top-left
corner, (0, 0), and y grows downward. Every drawing operation clips per pixel:
points outside the image are skipped, so shapes may lie partly or wholly
outside it. Colours are palette indices returned by L</colorAllocate> and
friends, or one of the special colours C<pelloStyled>, C<pelloBrushed>,
C<pelloStyledBrushed> and C<pelloTiled>, which paint with a style pattern, a
brush image or a tile image.

Errors in the arguments (a wrong number of them, an object that is not an
image) die with a message such as
C<Usage: Pello::Image::line(image,x1,y1,x2,y2,color) at script.pl line 12.>
Everything else reports its result by value: a colour lookup that finds
nothing returns -1, a file that cannot be read gives C<undef>.

=head1 IMAGES

=head2 new

    my $im = Pello::Image->new($width, $height);
    my $im = Pello::Image->new;          # 64 x 64

Creates an image of the given size (default 64 by 64), every pixel index 0,
no colour allocated yet, no transparent colour, not interlaced. Returns
C<undef> when the storage for an image of that size cannot be had (for example
when width times height exceeds what the machine can address). A width or
height of 0 or less gives an image with no pixel inside it: it can be drawn on
(nothing happens) and freed. The object is always a C<Pello::Image>, even when
C<new> is called through a subclass.

=head2 getBounds

    my ($width, $height) = $im->getBounds;

=head2 DESTROY

Frees the image. Perl calls it when the last reference to the object goes
away; calling it yourself frees the image at once, and any later method call
on the object dies with C<image is a destroyed Pello::Image object>.

An image is never freed while it is in use. When something still reaches
the object as you call C<DESTROY> (a method running on it that called your
code back: a tied or overloaded argument, a polygon class's own C<getPt>; an
image that has it as its brush or tile; another variable), the object is
destroyed at once all the same, but its memory goes only with the last of
those references. A second C<DESTROY> does nothing; C<DESTROY> given an
object of another class (a font, a face) dies with a message such as
C<Pello::Image::DESTROY: the image is not a Pello::Image object>.

=head1 COLOURS

=head2 colorAllocate

    my $index = $im->colorAllocate($red, $green, $blue);

Brings a palette slot into use with the given colour and returns its index:
the lowest slot freed by L</colorDeallocate>, else the next unused one. Returns
-1 when all 256 slots are in use. Allocating the same colour twice gives two
slots. The first colour allocated (index 0) is the background of a new image,
whose pixels are all index 0.

=head2 colorExact

    my $index = $im->colorExact($red, $green, $blue);   # -1 if absent

The lowest slot in use with exactly this colour, or -1.

=head2 colorClosest

    my $index = $im->colorClosest($red, $green, $blue);

The slot in use nearest to this colour (smallest sum of squared component
differences; ties go to the lower index), or -1 when no slot is in use.

=head2 colorDeallocate

    $im->colorDeallocate($index);

Marks the slot as free for reuse by the next L</colorAllocate>. Pixels of that
index keep it, and the slot keeps its colour until it is reused. An index
outside 0 to 255 is ignored.

=head2 colorsTotal

    my $n = $im->colorsTotal;

The number of slots ever brought into use (in use or freed), not the number
of colours in use.

=head2 rgb

    my ($red, $green, $blue) = $im->rgb($index);

The components of a slot, whether or not it is in use (an unused slot gives
0, 0, 0). An index outside 0 to 255 gives the empty list.

=head2 transparent

    $im->transparent($index);      # set
    $im->transparent(-1);          # none
    my $index = $im->transparent;  # query

Sets the transparent colour (written into GIF files, and skipped when the
image serves as a brush, a tile or the source of a copy) and returns it.

=head2 interlaced

    $im->interlaced(1);            # on
    $im->interlaced(undef);        # off
    my $flag = $im->interlaced;

Sets or queries whether GIF files of the image are written interlaced. Any
defined value, 0 included, switches interlacing on; only C<undef> switches it
off. Returns the flag after the call.

=head1 PIXELS, LINES AND SHAPES

All of these return the image, so calls can be chained:
C<< $im->line(0, 0, 9, 9, $c)->rectangle(2, 2, 7, 7, $c) >>.

=head2 getPixel

    my $index = $im->getPixel($x, $y);   # 0 outside the image

=head2 boundsSafe

    if ($im->boundsSafe($x, $y)) { ... }  # 1 inside the image, else 0

=head2 setPixel

    $im->setPixel($x, $y, $color);

A palette index is stored as its low eight bits (300 stores 44, -1 stores
255).

=for html <p><img src="docs/images/lines.png" alt="lines and dashed lines"></p>

=head2 line

    $im->line($x1, $y1, $x2, $y2, $color);

A one-pixel line including both end points. A line and its reverse paint the
same points in the same order, starting at the end with the smaller
coordinate along the longer axis.

A one-pixel line in a palette index (line width 1, no special colour) is
gathered on the image and drawn with the others that follow it, all at once
and on several threads when there are many: when any other method takes the
image (reading it, drawing on it by other means, copying from it, writing it
to a file, changing its clip rectangle or line width, and so on), when
C<flush> is called, or every 131,072 lines. Every method therefore sees
exactly the pixels the lines drawn one by one would have left, in the same
order, also when the line is drawn by Perl code that a method calls back in
the middle of its work (a tied array given to C<lines>, the C<getPt> or
C<length> of a polygon class): such a line lands before whatever the method
then paints. An image freed with lines pending drops them; an image set as a
brush or a tile draws its pending lines then and gathers none afterwards.

=head2 flush

    $im->flush;

Draws the lines that C<line> has gathered on the image, and paints the
paths that C<fillPath> and C<strokePath> have gathered (L<Pello::Path/Gathered
paths>), and returns the image. No method needs it (each draws them first),
but a timing of C<line> or path calls should end with it, or with any other
use of the image, to include the drawing of the last ones. Many lines or
paths are drawn on up to C<Pello::threads> threads; the pixels are the same
at any number.

=head2 dashedLine

    $im->dashedLine($x1, $y1, $x2, $y2, $color);

The points of the same line in dashes of 4 (the first dash is 3 points long).

=head2 rectangle

    $im->rectangle($x1, $y1, $x2, $y2, $color);

The outline of the rectangle with corners ($x1, $y1) and ($x2, $y2).

=head2 filledRectangle

    $im->filledRectangle($x1, $y1, $x2, $y2, $color);

Every point with $x1 <= x <= $x2 and $y1 <= y <= $y2; nothing when $x1 > $x2
or $y1 > $y2.

=head2 arc

=for html <p><img src="docs/images/shapes.png" alt="rectangles, ellipses and arcs"></p>

    $im->arc($cx, $cy, $width, $height, $start, $end, $color);
    $im->arc(50, 50, 80, 40, 0, 360, $color);   # a whole ellipse

Part of the ellipse centred on ($cx, $cy) with the given full width and
height, from angle $start to angle $end in degrees. Angle 0 points right and
angles run clockwise on the screen (90 points down).

=head2 polygon, filledPolygon

=for html <p><img src="docs/images/polygons.png" alt="polygons"></p>

    my $poly = Pello::Polygon->new;
    $poly->addPt(10, 10);
    $poly->addPt(50, 20);
    $poly->addPt(20, 45);
    $im->polygon($poly, $black);         # outline
    $im->filledPolygon($poly, $red);     # scan-line fill

The polygon is any object with the methods C<length> (the vertex count) and
C<getPt> (given an index, returns x and y); L<Pello::Polygon> is such a class.
A C<length> below 0 draws nothing. If C<length> does not return one value the
call dies with C<Didn't get a single result from Pello::Poly::length() call.>;
if C<getPt> does not return two, with
C<Didn't get two results from Pello::Poly::getPt() call.>

=head1 FILLS

=for html <p><img src="docs/images/fills.png" alt="fills"></p>

=head2 fill

    $im->fill($x, $y, $color);

Repaints the 4-connected region of the seed pixel's colour that contains
($x, $y). With C<pelloTiled> the region is painted with the tile; a tile with
a transparent colour paints nothing.

=head2 fillToBorder

    $im->fillToBorder($x, $y, $border, $color);

Paints outward from ($x, $y) up to, not including, pixels of index $border.
The border is compared as the number given: a border above 255 matches no
pixel, and the fill then stops only at pixels of its own colour and at the
edges of the image. A negative border paints nothing.

=head2 Seeds outside the image

Both fills take the seed as given. Outside the image every pixel reads as
index 0 and is never painted (with a style, it takes no entry), and the fill
goes on from there by its ordinary rules:

=over 4

=item *

a seed left of the image (C<$x> below 0) paints nothing;

=item *

a seed above or below the image with C<$x> from 0 up enters the nearest row
of the image along its whole width, from the left: C<< $im->fill(0, -1, $c) >>
repaints every region of index 0 that touches the top row, and
C<< $im->fillToBorder(0, $height, $border, $c) >> (with C<$height> from
L</getBounds>) fills upward from the bottom row. Rows further out repeat what the nearest one does, so a seed far
away costs no more than one next to the image. The chain of rows stops where
index 0 would stop the fill: C<fillToBorder> with a border or colour of 0,
C<fill> with colour 0, or a tile whose colour in that row's first column is 0
(the tile repeats above the image as it does inside);

=item *

a seed right of the image runs leftward into its row. Its rules usually come
back to the column just right of the image again and again without end; such
a fill paints nothing. Where they do end (in an image one row high, for
instance), what they paint is painted.

=back

=head1 COPIES

=for html <p><img src="docs/images/copies.png" alt="a copy, scaled up and down"></p>

=head2 copy

    $dst->copy($src, $dstX, $dstY, $srcX, $srcY, $width, $height);

Copies a rectangle from $src (which may be $dst itself) to ($dstX, $dstY) in
$dst. Colours are carried across palettes: each source colour is matched
exactly in the destination, else allocated there, else replaced by the
nearest one. Source pixels of the source's transparent colour are skipped.

=head2 copyResized

    $dst->copyResized($src, $dstX, $dstY, $srcX, $srcY, $dstW, $dstH, $srcW, $srcH);

Copies the $srcW x $srcH rectangle at ($srcX, $srcY) onto the $dstW x $dstH
rectangle at ($dstX, $dstY), repeating or dropping whole columns and rows
(nearest neighbour).

=head1 BRUSHES, TILES AND STYLES

=for html <p><img src="docs/images/brushes.png" alt="a brushed line, a styled line, a styled brush, a tiled box"></p>

=head2 setBrush

    $im->setBrush($brush);
    $im->line(0, 0, 99, 99, pelloBrushed);

Makes the image $brush the brush: drawing with C<pelloBrushed> stamps it,
centred on each point. Its colours are mapped into $im's palette at this
moment (which may allocate colours). The brush object stays alive for as long
as it is set, even if the script lets go of it.

=head2 setTile

    $im->setTile($tile);
    $im->filledRectangle(0, 0, 99, 99, pelloTiled);

Makes $tile the tile: drawing with C<pelloTiled> paints each point with the
tile pixel at its position, the tile laid from the image origin.

=head2 setStyle

    $im->setStyle($red, $red, $red, pelloTransparent, pelloTransparent);
    $im->line(0, 0, 99, 0, pelloStyled);

Sets the style: drawing with C<pelloStyled> paints successive points with
successive entries (C<pelloTransparent> leaves a point unpainted), and
C<pelloStyledBrushed> stamps the brush where the entry is neither 0 nor
C<pelloTransparent>. The position carries on from one drawing call to the
next; C<setStyle> restarts it. Without entries, the style is left as it was.

=head1 TEXT

=for html <p><img src="docs/images/text.png" alt="text in the four fonts, across and up"></p>

=head2 char, charUp, string, stringUp

    my $font = Pello::Font->Small;
    $im->string($font, $x, $y, 'Hello, world', $color);
    $im->stringUp($font, $x, $y, 'Up we go', $color);
    $im->char($font, $x, $y, 'A', $color);
    $im->charUp($font, $x, $y, 'A', $color);

Draws text with a built-in font, the first character's cell with its
top-left corner at ($x, $y) (C<stringUp>: its bottom-left corner, the text
reading upward). Only set glyph pixels are painted; there is no background.
C<char> draws the first character of its argument. A string ends at its first
zero byte; bytes the font does not cover (above 127, for example) leave a
blank cell.

For TrueType and OpenType fonts at any size and angle, crisp or antialiased,
see L<Pello::Face> and its C<< $image->text >>.

=head1 FONTS

=head2 Small, Large, MediumBold, Tiny

    my $font = Pello::Font->Small;       # 6 x 12, codes 32-127
    my $font = Pello::Font->Large;       # 8 x 16, codes 32-127
    my $font = Pello::Font->MediumBold;  # 7 x 13 bold, codes 0-127
    my $font = Pello::Font->Tiny;        # 5 x 8, codes 0-127

The four built-in fonts, as C<Pello::Font> objects (each call gives a new
object for the same font).

=head2 width, height, nchars, offset

    $font->width; $font->height; $font->nchars; $font->offset;

The size of a character cell in pixels, the number of character codes the
font covers and the first of them.

The fonts are the X11 misc-fixed bitmap fonts. MediumBold and Tiny also hold
the DEC line-drawing set at codes 1 to 31.

=for html <p><img src="docs/fonts/pello-font-small.png" alt="the Small font"></p>

=for html <p><img src="docs/fonts/pello-font-large.png" alt="the Large font"></p>

=for html <p><img src="docs/fonts/pello-font-mediumbold.png" alt="the MediumBold font"></p>

=for html <p><img src="docs/fonts/pello-font-tiny.png" alt="the Tiny font"></p>


=head1 FILES

=head2 gif

    print {$fh} $im->gif;     # the bytes of a GIF file

C<gif> writes GIF87a, or GIF89a when the image has a transparent colour, with
LZW compression, interlaced if L</interlaced> is set. A GIF file stores its
width and height in 16 bits: an image wider or taller than 65535 pixels is not
written, and C<gif> returns undef. So does an image without pixels (a width or
height of 0 or less), which would read back as another picture; it sets
L</errstr> to C<an image without pixels cannot be written>.

=head2 pello

    print {$fh} $im->pello;   # the bytes of a native file

C<pello> writes the module's uncompressed native format (a 7-byte header, the 256-entry palette,
one byte per pixel). Remember C<binmode> on the handle you print to. As with
C<gif>, an image wider or taller than 65535 pixels is not written, and C<pello>
returns undef; likewise an image without pixels. The header keeps the colour count in one byte, so a full palette
of 256 is stored as 0; C<newFromPello> reads 0 back as 256 when the file's
palette or pixels hold anything but zeros, and as 0 for an image that never had
a colour.

=head2 newFromGif, newFromXbm, newFromPello

    open my $fh, '<', 'picture.gif' or die $!;
    my $im = Pello::Image->newFromGif($fh) or die "not a GIF file";

    my $im = Pello::Image->newFromXbm(\*BITMAP);
    my $im = Pello::Image->newFromPello(IO::File->new('x.pello', 'r'));
    open my $mem, '<', \$bytes;
    my $im = Pello::Image->newFromGif($mem);

Read an image from a file handle: a lexical handle, a glob or glob reference,
an IO::Handle object, or an in-memory handle. Return C<undef> when the data
cannot be read as such an image, and set C<< Pello::Image->errstr >> to the
reason (see L<Pello::Files/errstr>; a success clears it); they never die on
bad data. A picture larger than the pixel limit (L</limits>) is refused
before anything of its size is allocated or read. The handle stays
open. C<newFromGif> reads the first image of the file; C<newFromXbm> gives a
two-colour image (index 0 white, index 1 black).

C<newFromGif> reads past whatever an encoder left in the image's data after
its last pixel. C<newFromXbm> takes the width from the first line and the
height from the second; the data bytes follow the third line, or, when the
third line does not hold the array's C<{> (a blank or comment line, as in
X11's F<xlogo11>), the first C<{> after it.

=head2 __Gif, __Pello

    $im->__Gif($descriptor);

The low-level writers behind L</gif> and L</pello>: they write to the
descriptor, close it, and return the image, or the empty list when the
descriptor cannot be written. For an image wider or taller than 65535 pixels
they write nothing, close the descriptor and return a single false value.

=head2 fileno

    my $descriptor = Pello::fileno("$handle");

The callback through which the reading constructors turn the string form of
their handle argument back into a descriptor: a handle a constructor has been
given, or a bareword handle by name (C<FH>, C<*main::FH>). Gives -1 when the
string names no open handle. Scripts do not need to call it.

=head2 __GifData, __newFromGifData

    my $bytes = $im->__GifData;
    my $im = Pello::Image->__newFromGifData($bytes);

The in-memory codec calls behind L</gif> and behind C<newFromGif> on an
in-memory handle: C<__GifData> returns the bytes of the GIF file (the empty
list when no memory can be had), C<__newFromGifData> reads the first image of
the GIF file held in a string, and returns C<undef> when it cannot. Given a
file handle instead of a string, C<__newFromGifData> reads the handle's bytes a
block at a time from where the script stands (never the whole file at once),
and gives back to the handle what it fetched past the end of the GIF file;
C<newFromGif> reads every handle this way, except tied handles and handles
with a layer that changes the bytes or is written in Perl (C<:encoding>,
C<:utf8>, C<:crlf>, C<:via>): those it reads as before, from the
descriptor's raw bytes where there is one, else whole into a string.

=head2 errstr

    my $im = Pello::Image->newFromGif($fh) or die Pello::Image->errstr;

The reason the last reader of images failed, or the empty string after one
succeeded. L<Pello::Animation> and L<Pello::Face> have their own C<errstr>
(L<Pello::Files/errstr> lists the reasons).

=head2 png, newFromPng, newFromFile, save

    print {$fh} $im->png;                          # the bytes of a palette PNG
    my $im = Pello::Image->newFromPng($fh);        # any PNG
    my $im = Pello::Image->newFromFile('x.png');   # GIF, PNG, XBM or .pello, by content
    $im->save('x.png');                            # .gif, .png or .pello, by name

PNG files and files by name are documented in L<Pello::Files>.

=head2 newFromJpeg, newFromWebp, newFromRGBA, rgba, resampled

    my $thumb = Pello::Image->newFromFile('photo.jpg', fit => [200, 150]);
    my $im = Pello::Image->newFromWebp($fh, colors => 64, dither => 1);
    my $im = Pello::Image->newFromRGBA($w, $h, $bytes);   # and $im->rgba
    my $small = $im->resampled(120, 80, filter => 'lanczos3');

Photos (JPEG and WebP), truecolour pixels, thumbnails at read time and
resampling are documented in L<Pello::Photo>.

=head1 CONSTANTS

=head2 pelloStyled, pelloBrushed, pelloStyledBrushed, pelloTiled, pelloTransparent, pelloMaxColors, pelloDashSize

The special colours and limits are exported by default as constant
functions, and can also be looked up by name:

    pelloStyled          # -2
    pelloBrushed         # -3
    pelloStyledBrushed   # -4
    pelloTiled           # -5
    pelloTransparent     # -6, a style entry
    pelloMaxColors       # 256
    pelloDashSize        # 4

=head2 constant

    my $value = Pello::constant('pelloMaxColors', 0);   # 256, $! is 0
    Pello::constant('nope', 0);                          # 0, $! is EINVAL

Looks a constant up by its exact name. The second argument is required and
not used. A name outside the list above gives 0 and sets C<$!> to EINVAL.

=head1 DEBUGGING

=head2 Debug

    Pello::Image->Debug(1);     # GIF writer reports stream errors
    Pello::Image->Debug(0);

With the flag on, the GIF writer prints a line to standard output when a
file's data has been flushed successfully, and reports stream errors on
standard error.

=head1 LIMITS

=head2 limits

    my %old = Pello::limits(pixels => 10**8, frames => 1000);
    my %now = Pello::limits();            # (pixels => 100000000, frames => 1000)
    Pello::limits(%old);                  # back as they were

Sets the limits every reader checks before it allocates, for the whole
process (every interpreter thread sees the same settings), and returns the
settings from before as a list of pairs; without arguments it only lists
them. C<pixels> is the most pixels of one picture a reader accepts (an image
of a GIF, PNG, XBM or native file, an animation's screen or any of its
images; default 2**28, and an animation's screen is in any case at most
2**26, see L<Pello::Animation/LIMITS>); C<frames> the most frames of an
animation (default 0, no limit: reading behaves as before unless you set
one). Over a limit a reader returns C<undef> and its class's C<errstr> says
C<over the pixel limit> or C<over the frame limit>. A name other than these
two dies naming it; a value must be an integer from 1 (pixels) or 0 (frames)
to 2**62.

=head1 THREADS

Objects of the classes that hold a native record (images, fonts, faces, and
the animation writers and readers; C<Pello::_handle_classes()> lists them)
are not copied into new Perl threads: in a new thread the references
inherited from its parent point at plain undefined values instead of objects
(which would otherwise free the same record twice), and each thread makes its
own objects, which work there as anywhere.

A few calls on large pictures share their work with helper threads (a
palette-index C<filledRectangle> of millions of pixels, C<copy> and
C<copyResized> between large images, many gathered C<line>s, reading a large
GIF from memory or a file, writing a large PNG) and have finished with them
when they return; the pixels and the bytes written are the same whatever the
number of threads.

The helpers belong to the whole process: there are at most
C<Pello::threads() - 1> of them however many Perl threads call in, started
when first needed and then kept for the next calls. A call that finds none
free does its work on its own thread. They block every signal, so a
C<$SIG{ALRM}> handler or any other signal handler runs only on the threads
Perl made; and after C<fork> the child has none of its parent's helpers and
starts its own when it needs them.

=head2 Pello::threads

    my $n = Pello::threads();   # the limit
    Pello::threads(1);          # no helper thread from now on

The most threads any call runs on, the calling thread among them; with an
argument, sets it (a whole number from 1 to 64; anything else dies) and
returns it. 1 keeps every call on the calling thread and starts no thread at
all; helpers above a lowered limit have ended when C<Pello::threads> returns.
The limit starts as the environment variable C<PELLO_THREADS> says, when it
is a whole number from 1 to 64, or else as the number of CPUs the process
may run on (its CPU affinity, as set by C<taskset>, and its control group's
CPU quota, as a container sets it), at most 8.

=head1 SEE ALSO

L<Pello::Polygon>, L<Pello::Face>

L<Pello::Drawing>: line widths, filled ellipses, pie slices, chords, polylines,
batched lines and the clip rectangle.

L<Pello::Path>: antialiased shapes of lines, curves and arcs, filled and stroked.

L<Pello::Animation> for animated GIFs.

L<Pello::Operations>: duplicate, crop, flipped, rotated, copyBlended, and
palette entries with alpha (alpha, colorAllocateAlpha, PNG's tRNS).

=head1 LICENSE

This library is free software; you can redistribute it and/or modify it under
the same terms as Perl itself. The built-in fonts are derived from the X11
misc-fixed fonts; see the notices in the font sources.

=cut
