# An animation's frames cost their own rectangles: the reader composites each
# frame on its canvas and copies the canvas only for a frame whose image is
# asked for. However the frames are taken (images at once, images after the
# loop, frames dropped without their image, each, frame by index), every
# canvas is the same picture.
use strict;
use warnings;
use Test::More;
use lib 't/lib';
use PelloTest;

use Pello;

sub in_memory { my ($bytes) = @_; open my $fh, '<', \$bytes or die; $fh }

# Five frames on a 9 x 7 screen with every disposal, and two images combined
# into one frame (the first without a delay).
my @colours = ([255, 255, 255], [200, 0, 0], [0, 150, 0], [0, 0, 220]);
sub block {
    my ($w, $h, $c) = @_;
    my $im = Pello::Image->new($w, $h);
    $im->colorAllocate(@$_) for @colours;
    $im->filledRectangle(0, 0, $w - 1, $h - 1, $c);
    $im->setPixel(0, 0, 0);
    $im->transparent(0);
    return $im;
}
my $anim = Pello::Animation->new(width => 9, height => 7, optimize => 0);
$anim->add(block(9, 7, 1), delay => 3);
$anim->add(block(4, 3, 2), left => 1, top => 1, delay => 3, disposal => 'background');
$anim->add(block(3, 3, 3), left => 5, top => 2, delay => 3, disposal => 'previous');
$anim->add(block(2, 2, 2), left => 0, top => 5, delay => 0);
$anim->add(block(3, 2, 3), left => 6, top => 5, delay => 3, disposal => 'previous');
$anim->add(block(2, 2, 1), left => 3, top => 3, delay => 3);
my $gif = $anim->finish;

sub picture { my ($im) = @_; [map { my $y = $_; join ' ', map { join ',', $im->rgb($im->getPixel($_, $y)) } 0 .. 8 } 0 .. 6] }

my $reader = Pello::Animation->newFromGif(in_memory($gif));
is($reader->count, 5, 'five displayed frames');
my @want;
while (my $frame = $reader->next) {
    push @want, picture($frame->image);
}
is(scalar @want, 5, 'each image taken as its frame comes');

my %ways = (
    'images after the loop' => sub {
        my $r = Pello::Animation->newFromGif(in_memory($gif));
        my @frames;
        while (my $f = $r->next) { push @frames, $f }
        return map { picture($_->image) } @frames;
    },
    'every other frame dropped without its image' => sub {
        my $r = Pello::Animation->newFromGif(in_memory($gif));
        my @got;
        my $i = 0;
        while (my $f = $r->next) { push @got, $i++ % 2 ? undef : picture($f->image) }
        return @got;
    },
    'each' => sub {
        my $r = Pello::Animation->newFromGif(in_memory($gif));
        my @got;
        $r->each(sub { push @got, picture($_[0]->image) });
        return @got;
    },
    'frame by index, backwards' => sub {
        my $r = Pello::Animation->newFromGif(in_memory($gif));
        return reverse map { picture($r->frame($_)->image) } reverse 0 .. 4;
    },
    'the image asked for twice, and after a rewind' => sub {
        my $r = Pello::Animation->newFromGif(in_memory($gif));
        my @kept;
        while (my $f = $r->next) { $f->image; push @kept, $f }
        $r->rewind;
        $r->next;
        return map { picture($_->image) } @kept;
    },
);
for my $way (sort keys %ways) {
    my @got = $ways{$way}->();
    for my $i (0 .. 4) {
        next unless defined $got[$i];
        is_deeply($got[$i], $want[$i], "$way: frame $i");
    }
}

subtest 'the frames of an animation whose reader is gone' => sub {
    my $frame = Pello::Animation->newFromGif(in_memory($gif))->frame(2);
    is_deeply(picture($frame->image), $want[2], 'a frame keeps what it needs for its image');
};

done_testing;
