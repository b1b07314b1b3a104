# Pello::Animation: writing to a string and to a handle, reading back from
# every kind of handle, walking and seeking the frames, and the errors.
use strict;
use warnings;
use Test::More;
use File::Temp qw(tempfile);
use Pod::Checker;
use FindBin;

use Pello;
use Pello::Animation;

# A 12 x 8 picture with a square at column $step.
sub picture {
    my ($step) = @_;
    my $im = Pello::Image->new(12, 8);
    my $white = $im->colorAllocate(255, 255, 255);
    my $blue  = $im->colorAllocate(0, 0, 255);
    $im->filledRectangle($step, 2, $step + 3, 5, $blue);
    return $im;
}

sub colours_of {
    my ($im) = @_;
    my ($w, $h) = $im->getBounds;
    my @c;
    for my $y (0 .. $h - 1) {
        for my $x (0 .. $w - 1) {
            my $v = $im->getPixel($x, $y);
            push @c, $v == $im->transparent ? 'clear' : join ',', $im->rgb($v);
        }
    }
    return join ' ', @c;
}

my @pictures = map { picture($_) } 0 .. 5;

subtest 'writing to a string and reading back' => sub {
    for my $optimize (0, 1) {
        my $anim = Pello::Animation->new(loop => 2, optimize => $optimize);
        $anim->add($_, delay => 7) for @pictures;
        my $gif = $anim->finish;
        like($gif, qr/\AGIF89a/, 'a GIF89a file');
        open my $in, '<', \$gif or die;
        my $read = Pello::Animation->newFromGif($in);
        ok($read, 'read back from an in-memory handle');
        is($read->count, 6, 'six frames');
        is($read->loop, 2, 'the loop count');
        is(join('x', $read->width, $read->height), '12x8', 'the screen');
        my $i = 0;
        while (my $frame = $read->next) {
            is(colours_of($frame->image), colours_of($pictures[$i]), "frame $i shows the picture (optimize $optimize)");
            is($frame->delay, 7, 'its delay');
            is($frame->disposal, 'none', 'its disposal');
            is($frame->index, $i, 'its index');
            $i++;
        }
        is($i, 6, 'next gave every frame');
    }
};

subtest 'streaming to a file handle, reading from a file' => sub {
    my ($fh, $path) = tempfile(UNLINK => 1);
    my $anim = Pello::Animation->new(file => $fh, loop => undef);
    $anim->add($pictures[0], delay => 3);
    my $after_one = -s $path;
    ok($after_one > 0, 'the first frame is on the handle before the next is added');
    $anim->add($pictures[1], delay => 3, disposal => 'background');
    ok(-s $path > $after_one, 'the second one too');
    is($anim->finish, 1, 'finish returns true');
    close $fh;
    open my $in, '<', $path or die;
    my $read = Pello::Animation->newFromGif($in);
    is($read->count, 2, 'two frames');
    ok(!defined $read->loop, 'no loop block');
    is($read->frame(1)->disposal, 'background', 'the disposal read back');
    close $in;    # the animation keeps its own descriptor
    is(colours_of($read->frame(0)->image), colours_of($pictures[0]), 'going back after the handle is closed');
};

subtest 'frame, each, rewind and images' => sub {
    my $anim = Pello::Animation->new;
    $anim->add($pictures[0], delay => 5);
    $anim->add($pictures[1]);             # no delay: joins the next
    $anim->add($pictures[2], delay => 5);
    my $gif = $anim->finish;
    open my $in, '<', \$gif or die;
    my $read = Pello::Animation->newFromGif($in);
    is($read->count, 2, 'an image without delay joins the next frame');
    is($read->images, 3, 'three images');
    is($read->frame(1)->images, 2, 'the second frame combines two');
    is(colours_of($read->frame(1)->image), colours_of($pictures[2]), 'and shows the last');
    is(colours_of($read->frame(0)->image), colours_of($pictures[0]), 'frame goes back');
    ok(!defined $read->frame(2), 'beyond the last: undef');
    my @delays;
    $read->each(sub { push @delays, $_[0]->delay });
    is("@delays", '5 5', 'each walks every frame');
    open $in, '<', \$gif or die;
    my $images = Pello::Animation->newFromGif($in, images => 1);
    is($images->count, 3, 'images => 1: every image a frame');
};

subtest 'frames on the screen: positions, clipping, transparency' => sub {
    my $dot = Pello::Image->new(3, 3);
    $dot->colorAllocate(0, 0, 0);
    my $red = $dot->colorAllocate(255, 0, 0);
    $dot->filledRectangle(0, 0, 2, 2, $red);
    my $anim = Pello::Animation->new(width => 5, height => 4);
    $anim->add($pictures[0], delay => 1);
    $anim->add($dot, left => 3, top => 2, delay => 1);    # clipped to 2 x 2
    open my $in, '<', \(my $gif = $anim->finish) or die;
    my $f = Pello::Animation->newFromGif($in)->frame(1);
    is(join(',', $f->left, $f->top, $f->width, $f->height), '3,2,2,2', 'the clipped rectangle');
    my $im = $f->image;
    is(join(',', $im->rgb($im->getPixel(4, 3))), '255,0,0', 'the frame painted');
    is(join(',', $im->rgb($im->getPixel(0, 0))), '255,255,255', 'the first frame still shows');
};

subtest 'errors' => sub {
    my $anim = Pello::Animation->new;
    eval { $anim->finish };
    like($@, qr/no frame was added/, 'finish without frames');
    eval { $anim->add($pictures[0], disposal => 'sideways') };
    like($@, qr/disposal must be none, background or previous/, 'an unknown disposal');
    eval { $anim->add($pictures[0], delay => -1) };
    like($@, qr/delay must be an integer from 0 to 65535/, 'a negative delay');
    eval { $anim->add($pictures[0], speed => 1) };
    like($@, qr/unknown option 'speed'/, 'an unknown frame option');
    eval { Pello::Animation->new(loops => 1) };
    like($@, qr/unknown option 'loops'/, 'an unknown animation option');
    eval { $anim->add('not an image') };
    like($@, qr/Usage: \$anim->add/, 'not an image');
    my $small = Pello::Animation->new(width => 4, height => 4);
    $small->add($pictures[0]);
    eval { $small->add($pictures[1], left => 10) };
    like($@, qr/no pixel on the screen/, 'a frame outside the screen');
    $small->finish;
    eval { $small->add($pictures[0]) };
    like($@, qr/the animation is finished/, 'adding after finish');
    open my $in, '<', \"GIF88a not a gif" or die;
    ok(!defined Pello::Animation->newFromGif($in), 'not a GIF: undef');
    open $in, '<', \"" or die;
    ok(!defined Pello::Animation->newFromGif($in), 'empty: undef');
};

subtest 'POD' => sub {
    my $checker = Pod::Checker->new(-warnings => 1);
    open my $null, '>', \my $report;
    $checker->parse_from_file("$FindBin::Bin/../lib/Pello/Animation.pm", $null);
    is($checker->num_errors, 0, 'no POD errors') or diag $report;
    is($checker->num_warnings, 0, 'no POD warnings') or diag $report;
};

done_testing;
