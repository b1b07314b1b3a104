# Interpreter threads: a thread starts while one object of every handle class
# (Pello::_handle_classes, the binding's table) is alive; the thread makes and
# uses objects of every class itself, and the parent's objects stay usable.
use strict;
use warnings;
use Config;
use Test::More;

BEGIN {
    plan skip_all => 'this perl has no interpreter threads' unless $Config{useithreads};
}
use threads;
use Scalar::Util ();
use Pello;

my $font_file = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';

sub small_gif {
    my $im = Pello::Image->new(2, 2);
    $im->colorAllocate(0, 0, 0);
    my $anim = Pello::Animation->new;
    $anim->add($im, delay => 1);
    $anim->add($im, delay => 1);
    return $anim->finish;
}

# One live object of a class and a use of it that shows the record works:
# [make, use] for each class of the table. A class added to the table
# without a row here fails the test below.
my %objects = (
    'Pello::Image' => [sub { my $im = Pello::Image->new(5, 3); $im->colorAllocate(1, 2, 3); $im },
        sub { join 'x', $_[0]->getBounds }, '5x3'],
    'Pello::Font' => [sub { Pello::Font->Small }, sub { $_[0]->width }, 6],
    'Pello::Face' => [sub { -r $font_file ? Pello::Face->new($font_file, size => 10) : undef },
        sub { $_[0]->size }, 10],
    'Pello::Animation::_Writer' => [sub { Pello::Animation->new->{writer} }, sub { $_[0]->frames }, 0],
    'Pello::Animation::_Reader' => [sub {
            my $gif = small_gif();
            open my $fh, '<', \$gif or die;
            Pello::Animation->newFromGif($fh)->{reader};
        }, sub { ($_[0]->info)[3] }, 2],
    'Pello::Path' => [sub { Pello::Path->new->moveTo(1, 2)->lineTo(3, 4) }, sub { $_[0]->subpaths }, 1],
);

my @classes = Pello::_handle_classes();
ok(scalar @classes >= 5, 'the table lists the handle classes');
for my $class (@classes) {
    ok($objects{$class}, "$class has a case in this test");
    ok($class->can('CLONE_SKIP') && $class->CLONE_SKIP, "$class is not copied into a thread");
}

SKIP: {
    skip "$font_file is not installed (Debian: fonts-dejavu-core)", 1 unless -r $font_file;
    my %alive = map { $_ => $objects{$_}[0]->() } grep { $objects{$_} } @classes;
    ok(ref $alive{$_}, "a $_ is alive") for sort keys %alive;

    my $in_thread = sub {
        my @results;
        for my $class (@classes) {
            my ($make, $use) = @{ $objects{$class} };
            my $object = $make->();
            push @results, ref $object eq $class ? $use->($object) : "no $class";
        }
        # The parent's objects are not in the thread: their copies are empty.
        push @results, scalar grep { defined $$_ } grep { ref $_ && ref $_ ne 'SCALAR' } values %alive;
        return join ',', @results;
    };
    my $anim = Pello::Animation->newFromGif(do { my $gif = small_gif(); open my $fh, '<', \$gif or die; $fh });
    my $frame = $anim->next;
    is(threads->create(sub { join ',', map { ref $_ && Scalar::Util::blessed($_) ? ref $_ : 'none' } $anim, $frame })->join,
        'none,none', 'a thread gets no animation nor frame of its parent');
    is($frame->image->getBounds, 2, "and the parent's still work");
    my @want = map { $objects{$_}[2] } @classes;
    for my $round (1 .. 3) {
        my $got = threads->create($in_thread)->join;
        is($got, join(',', @want, 0), "round $round: every class works inside the thread");
    }
    my @threads = map { threads->create($in_thread) } 1 .. 4;
    is($_->join, join(',', @want, 0), 'four threads at once') for @threads;
    for my $class (sort keys %alive) {
        is($objects{$class}[1]->($alive{$class}), $objects{$class}[2], "the parent's $class still works");
    }
    %alive = ();
    pass('and is freed once');
}

done_testing;
