package Pello::Animation;

use 5.010;
use strict;
use warnings;

use Carp ();
use IO::Handle ();
use Scalar::Util ();
use Symbol ();
use Pello ();

our $VERSION = '0.01';

# An animation (and a frame read from one) is made of handles that a new
# interpreter thread does not get (Pello::_handle_classes): the thread does
# not get the animation either, rather than a copy whose handles are gone.
sub CLONE_SKIP { 1 }
sub Pello::Animation::Frame::CLONE_SKIP { 1 }

my %DISPOSAL      = (none => 0, background => 2, previous => 3);
my %DISPOSAL_NAME = reverse %DISPOSAL;

sub _integer {
    my ($value, $what, $min, $max) = @_;
    Carp::croak("Pello::Animation: $what must be an integer from $min to $max")
        unless defined $value && $value =~ /\A-?[0-9]+\z/ && $value >= $min && $value <= $max;
    return 0 + $value;
}

sub _check_options {
    my ($method, $given, @known) = @_;
    my %known = map { $_ => 1 } @known;
    for my $key (sort keys %$given) {
        Carp::croak("Pello::Animation::$method: unknown option '$key'") unless $known{$key};
    }
}

# ---------------------------------------------------------------------------
# Writing

sub new {
    my ($class, %opt) = @_;
    _check_options('new', \%opt, qw(file loop width height palette optimize));
    my $loop = exists $opt{loop} ? $opt{loop} : 0;
    $loop = _integer($loop, 'loop', 0, 65535) if defined $loop;
    my $width  = defined $opt{width}  ? _integer($opt{width},  'width',  1, 65535) : 0;
    my $height = defined $opt{height} ? _integer($opt{height}, 'height', 1, 65535) : 0;
    my $palette = $opt{palette};
    Carp::croak('Pello::Animation::new: palette must be a Pello::Image')
        if defined $palette && !(Scalar::Util::blessed($palette) && $palette->isa('Pello::Image'));
    my $optimize = exists $opt{optimize} ? ($opt{optimize} ? 1 : 0) : 1;
    if (defined $opt{file}) {
        Carp::croak('Pello::Animation::new: file must be a file handle') unless Pello::_is_handle($opt{file});
        binmode $opt{file};
    }
    my $writer = _writer_new($width, $height, $loop, $optimize, $palette)
        or Carp::croak('Pello::Animation::new: out of memory');
    return bless { writer => $writer, file => $opt{file}, bytes => '', finished => 0 }, $class;
}

sub _emit {
    my ($self, $bytes) = @_;
    if (defined $self->{file}) {
        my $fh = $self->{file};
        print {$fh} $bytes or Carp::croak("Pello::Animation: cannot write the animation: $!");
        # Each frame goes on to the file (or the pipe) as it is added.
        IO::Handle::flush($fh) if Scalar::Util::openhandle($fh) && !tied *$fh;
    }
    else {
        $self->{bytes} .= $bytes;
    }
}

sub add {
    my ($self, $image, %frame) = @_;
    Carp::croak('Usage: $anim->add($image, %frame)')
        unless ref $self && Scalar::Util::blessed($image) && $image->isa('Pello::Image');
    Carp::croak('Pello::Animation::add: the animation is finished') if $self->{finished};
    Carp::croak('Pello::Animation::add: not a writing animation') unless $self->{writer};
    _check_options('add', \%frame, qw(delay disposal left top transparent));
    my $delay = _integer($frame{delay} // 0, 'delay', 0, 65535);
    my $name  = $frame{disposal} // 'none';
    my $disposal = $DISPOSAL{$name};
    Carp::croak("Pello::Animation::add: disposal must be none, background or previous, not '$name'")
        unless defined $disposal;
    my $left = _integer($frame{left} // 0, 'left', -65535, 65535);
    my $top  = _integer($frame{top}  // 0, 'top',  -65535, 65535);
    my $transparent;
    if (exists $frame{transparent}) {
        $transparent = defined $frame{transparent} ? _integer($frame{transparent}, 'transparent', -1, 255) : -1;
    }
    else {
        # The image's own index, as the GIF writer stores it: none when
        # negative, else its low eight bits.
        $transparent = $image->transparent;
        $transparent = $transparent < 0 ? -1 : $transparent & 0xFF;
    }
    my ($status, $bytes) = $self->{writer}->add($image, $left, $top, $delay, $disposal, $transparent);
    Carp::croak('Pello::Animation::add: the frame has no pixel on the screen') if $status == 1;
    Carp::croak('Pello::Animation::add: out of memory') if $status != 0 || !defined $bytes;
    $self->_emit($bytes);
    return $self;
}

sub finish {
    my ($self) = @_;
    Carp::croak('Pello::Animation::finish: not a writing animation') unless $self->{writer};
    Carp::croak('Pello::Animation::finish: the animation is finished') if $self->{finished};
    Carp::croak('Pello::Animation::finish: no frame was added') unless $self->{writer}->frames;
    my $bytes = $self->{writer}->finish;
    Carp::croak('Pello::Animation::finish: out of memory') unless defined $bytes;
    $self->{finished} = 1;
    $self->_emit($bytes);
    return 1 if defined $self->{file};
    my $all = $self->{bytes};
    $self->{bytes} = '';
    return $all;
}

# ---------------------------------------------------------------------------
# Reading

# Pello::Animation->errstr (Pello.pm) reads $Pello::Animation::_errstr, which
# the binding's reader sets as well.
sub _fail {
    ($Pello::Animation::_errstr) = @_;
    return undef;
}

sub newFromGif {
    my ($class, $fh, %opt) = @_;
    Carp::croak('Usage: Pello::Animation->newFromGif($fh, images => 0|1)') unless defined $fh;
    _check_options('newFromGif', \%opt, qw(images));
    my $handle = $fh;
    if (!ref $fh && ref \$fh ne 'GLOB') {
        (my $name = $fh) =~ s/\A\*//;
        $handle = Symbol::qualify_to_ref($name, scalar caller);
    }
    return _fail('not a file handle') unless Pello::_is_handle($handle);
    my $fd  = do { no warnings; CORE::fileno($handle) };
    my $pos = defined $fd && $fd >= 0 ? do { no warnings; tell $handle } : -1;
    if ($pos >= 0) {
        seek $handle, $pos, 0;    # the descriptor to where the script's reading stands
    }
    else {
        $handle = Pello::_spool($handle);
    }
    Pello::_remember($handle);
    my $reader = _reader_new("$handle", $opt{images} ? 1 : 0) or return undef;    # errstr set
    my ($width, $height, $loop, $frames, $images) = $reader->info;
    # A file without one complete image (cut inside the first) is no animation.
    return _fail('damaged or unsupported data') unless $frames;
    $Pello::Animation::_errstr = '';
    return bless {
        reader => $reader, width => $width, height => $height, loop => $loop,
        count  => $frames, images => $images, index => 0, current => undef,
    }, $class;
}

sub _reader {
    my ($self) = @_;
    Carp::croak('Pello::Animation: not an animation read from a file') unless $self->{reader};
    return $self->{reader};
}

sub count  { $_[0]->_reader; $_[0]{count} }
sub loop   { $_[0]->_reader; $_[0]{loop} }
sub width  { $_[0]->_reader; $_[0]{width} }
sub height { $_[0]->_reader; $_[0]{height} }
sub images { $_[0]->_reader; $_[0]{images} }

# The frame handed out last has no canvas until its image is asked for: the
# reader composites frames on its own canvas at the cost of their
# rectangles, and copies the canvas (the cost of the screen) only for a
# frame whose image someone wants. Before the reader moves on, the frame
# handed out last is given its canvas if anything still holds it; a frame
# that nobody holds any more (a loop's variable gone out of scope) is
# dropped without one.
sub _settle {
    my ($self) = @_;
    my $last = $self->{current};    # weak: undef once nothing else holds the frame
    $last->image if $last;
    return;
}

sub rewind {
    my ($self) = @_;
    $self->_settle;
    $self->_reader->rewind;
    $self->{index}   = 0;
    $self->{current} = undef;
    return $self;
}

sub next {
    my ($self) = @_;
    my $reader = $self->_reader;
    $self->_settle;
    my @got = $reader->advance or return undef;
    my %f = (_reader => $reader);
    @f{qw(left top width height delay disposal transparent images)} = @got;
    $f{disposal} = $DISPOSAL_NAME{ $f{disposal} } // 'none';
    $f{index} = $self->{index}++;
    my $frame = bless \%f, 'Pello::Animation::Frame';
    $self->{current} = $frame;
    Scalar::Util::weaken($self->{current});
    return $frame;
}

sub frame {
    my ($self, $i) = @_;
    $self->_reader;
    Carp::croak('Usage: $anim->frame($index)') unless defined $i && $i =~ /\A[0-9]+\z/;
    return undef if $i >= $self->{count};
    return $self->{current} if $self->{current} && $self->{current}{index} == $i;
    $self->rewind if $i < $self->{index};
    my $frame;
    while ($self->{index} <= $i) {
        $frame = $self->next or return undef;
    }
    return $frame;
}

sub each {
    my ($self, $callback) = @_;
    Carp::croak('Usage: $anim->each(sub { my ($frame) = @_; ... })') unless ref $callback eq 'CODE';
    $self->rewind;
    while (my $frame = $self->next) {
        $callback->($frame);
    }
    return $self;
}

package Pello::Animation::Frame;

our $VERSION = '0.01';

for my $field (qw(left top width height delay disposal transparent images index)) {
    no strict 'refs';
    *{$field} = sub { $_[0]{$field} };
}

# The canvas, made when first asked for (the reader is still at this frame:
# it gives the frame its canvas before it moves on).
sub image {
    my ($self) = @_;
    return $self->{image} if exists $self->{image};
    my $reader = delete $self->{_reader};
    return $self->{image} = $reader ? $reader->canvas : undef;
}

1;
__END__

=encoding utf8

=head1 NAME

Pello::Animation - animated GIF files: write frames, read composited frames

=head1 SYNOPSIS

    use Pello;
    use Pello::Animation;

    # A spinner: twelve frames, a tenth of a second each, looping forever.
    my $anim = Pello::Animation->new(loop => 0);
    for my $step (0 .. 11) {
        my $im    = Pello::Image->new(32, 32);
        my $white = $im->colorAllocate(255, 255, 255);
        my $grey  = $im->colorAllocate(200, 200, 200);
        my $blue  = $im->colorAllocate(0, 80, 200);
        for my $k (0 .. 11) {
            my $angle = $k * 30;
            my $colour = $k == $step ? $blue : $grey;
            $im->arc(16, 16, 26, 26, $angle, $angle + 20, $colour);
        }
        $anim->add($im, delay => 10);
    }
    open my $out, '>', 'spinner.gif' or die "spinner.gif: $!";
    binmode $out;
    print {$out} $anim->finish;
    close $out;

    # Reading it back, frame by frame.
    open my $in, '<', 'spinner.gif' or die "spinner.gif: $!";
    my $read = Pello::Animation->newFromGif($in) or die "not a GIF";
    printf "%d frames of %dx%d, loop %s\n",
        $read->count, $read->width, $read->height, $read->loop // 'none';
    while (my $frame = $read->next) {
        printf "frame %d: %d/100 s\n", $frame->index, $frame->delay;
        my $canvas = $frame->image;      # a Pello::Image of the screen's size
    }

=head1 DESCRIPTION

An animated GIF is a sequence of images on one I<logical screen>: each image
covers a rectangle of it, waits for its I<delay>, and is then I<disposed of>
before the next is drawn. This module writes such files from
L<Pello::Image> frames and reads them back as the canvases a browser shows.

=head1 WRITING

=head2 new

    my $anim = Pello::Animation->new(%options);

Options:

=over

=item C<file =E<gt> $fh>

Each frame is printed to the handle as soon as it is added, and memory stays
bounded by one frame and one screen-sized canvas, however long the animation.
Without it the bytes gather in the object and L</finish> returns them.

=item C<loop =E<gt> $n>

The NETSCAPE2.0 loop count: 0 (the default) repeats forever, I<n> stores
I<n>, C<undef> writes no loop block (most viewers then play the animation
once).

=item C<width =E<gt> $w, height =E<gt> $h>

The screen size. Default: the first frame's C<left> plus its width, and
C<top> plus its height.

=item C<palette =E<gt> $image>

The global colour table is taken from this image's palette (copied at once).
Default: the first frame's palette.

=item C<optimize =E<gt> 1>

On by default. Every frame after the first is reduced to the rectangle that
changed on the canvas, and unchanged pixels inside it become a transparent
index where that makes the frame shorter. What a decoder shows is the same,
frame by frame and pixel by pixel, as without optimisation; the disposal of
each frame is kept. C<optimize =E<gt> 0> writes every frame as given.

=back

=head2 add

    $anim->add($image, delay => 10, disposal => 'none', left => 0, top => 0);

Adds a frame and returns the animation. C<delay> is in hundredths of a second
(0 to 65535, default 0). C<disposal> says what becomes of the frame's
rectangle before the next frame: C<none> (default: it stays), C<background>
(cleared to transparent) or C<previous> (restored to what it held before the
frame). C<left> and C<top> place the image on the screen (default 0, 0).
C<transparent> is the frame's transparent index (default: the image's own,
C<undef> or -1 for none). Given as an option it must be -1 to 255; the
image's own is taken as L<Pello/gif> stores it: none when negative, else its
low eight bits (an index above 255, which L<Pello/transparent> accepts,
becomes that index less a multiple of 256).

A frame whose palette differs from the global table (in any colour its pixels
or its allocated slots use) is written with a local colour table. A frame that
reaches beyond the screen is clipped to it; a frame with no pixel on the
screen is refused with C<Pello::Animation::add: the frame has no pixel on
the screen>.

The image data of every frame is compressed by the same encoder as
L<Pello/gif>: a one-frame animation without transparency, delay or disposal
holds the same image bytes as C<< $image->gif >>, and differs from it only
in the version (C<GIF89a>) and the loop block.

=head2 finish

    my $bytes = $anim->finish;      # without file: the whole GIF
    $anim->finish;                  # with file: writes the trailer, returns 1

Ends the animation. Dies when no frame was added, or when called twice.

=head1 READING

=head2 newFromGif

    my $anim = Pello::Animation->newFromGif($fh);
    my $anim = Pello::Animation->newFromGif($fh, images => 1);

Takes the same handles as L<Pello/newFromGif> (files, in-memory handles,
pipes). Returns C<undef> when the data is not a GIF, or holds no complete
image (a file cut inside its first image), and sets
C<< Pello::Animation->errstr >> to the reason (the reasons of
L<Pello::Files/errstr>, and C<over the frame limit>); a success clears it.
The whole file is walked
once without decoding, to count the frames; the frames are then decoded as
they are asked for, so memory stays bounded by one canvas and one image
whatever the number of frames. A frame costs the rectangles of its images:
the canvas is copied into a new image only for a frame whose C<image> is
asked for (before the animation moves on to the next frame, a frame that
anything still holds gets its copy; one that nothing holds any more is
dropped without it). The animation keeps its own duplicate of the
handle's descriptor: the handle may be closed meanwhile.

A I<displayed frame> is what stays on screen for a time: an image with a
delay of 0 (or without a graphic control extension) is combined with the
images after it, up to and including the next one with a delay. When no
image of the file has a delay, every image is a frame (such files are
commonly animated anyway). With C<images =E<gt> 1> every image is a frame of
its own.

The canvas starts fully transparent; C<background> disposal clears the
image's rectangle to transparent (as browsers show it, not to the background
colour); C<previous> restores what the rectangle held before the image.

A file cut short gives the frames before the image it cuts: an image whose
data ends with the stream is not given, nor are frames after it.

=head2 count, images, loop, width, height

The number of displayed frames, the number of complete images, the loop
count (C<undef> without a loop block), and the screen size.

=head2 errstr

    my $anim = Pello::Animation->newFromGif($fh) or die Pello::Animation->errstr;

Why the last L</newFromGif> returned C<undef> (or a frame's image could not
be made), the empty string after a success.

=head2 next, frame, each, rewind

    while (my $frame = $anim->next) { ... }
    my $frame = $anim->frame($i);            # from 0; undef beyond the last
    $anim->each(sub { my ($frame) = @_; ... });
    $anim->rewind;

C<next> gives the next frame, C<undef> after the last. C<frame> goes forward
to frame C<$i>, or back to the start and then forward when C<$i> lies behind
(going backwards costs a decoding from the start). C<each> calls the sub for
every frame from the first.

Each frame is a C<Pello::Animation::Frame> with these accessors:

=over

=item C<image>

The composited canvas: a new L<Pello::Image> of the screen's size, as shown
after the frame's images were drawn (before its disposal). Its palette is
the global table (indices kept), with colours of local tables added as
needed; pixels still transparent get one more slot, which is the image's
C<transparent> index (with the colour of the screen's background entry). When
an animation uses more than 256 colours across its frames, each canvas is a
palette image of its own: the palette is rebuilt from the colours the canvas
shows, and only a canvas that itself needs more than 256 colours maps the
rest to the nearest colour.

=item C<delay>, C<disposal>, C<transparent>

Of the frame's last image: hundredths of a second; C<none>, C<background> or
C<previous>; the image's transparent index or -1.

=item C<left>, C<top>, C<width>, C<height>

The frame's rectangle on the screen (for a frame of several images, the
smallest rectangle holding them all).

=item C<images>, C<index>

How many images of the file the frame combines; its position from 0.

=back

=head1 LIMITS

A screen of more than 2**26 pixels (for example 8192 x 8192), or of more
than the pixel limit of L<Pello/limits> when that is lower, is refused:
reading keeps a canvas of two bytes per screen pixel and copies it for every
frame whose image is asked for. An image of more than 2**26 pixels (or than
the pixel limit) paints nothing. A file of more frames than the frame limit
of L<Pello/limits> is refused. Damaged image data
is decoded as L<Pello/newFromGif> decodes it (pixels not reached keep index
0); after data that ends early the rest of its sub-blocks is read past.

=head1 INTERNALS

C<Pello::Animation> works through two handle classes of the extension, which
scripts do not use directly.

=head2 frames

C<< Pello::Animation::_Writer->frames >> is the number of frames written so
far (L</finish> refuses an animation without one).

=head2 advance, canvas

C<< Pello::Animation::_Reader->advance >> composites the next frame and
returns its left, top, width, height, delay, disposal, transparent index and
image count (the empty list after the last); C<canvas> returns the canvas of
that frame as a new L<Pello::Image>, as often as asked, until the next
C<advance> or C<rewind>.

=head2 info

C<< Pello::Animation::_Reader->info >> returns the screen's width and height,
the loop count (-1 without a loop block), the number of displayed frames and
the number of complete images, from the reader's first pass over the file.

=head1 SEE ALSO

L<Pello>

=cut
