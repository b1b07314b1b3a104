# Polygons drawn from Perl objects, brushes, tiles and styles.
use strict;
use warnings;
use Test::More;
use Scalar::Util qw(refaddr);
use FindBin;
use lib "$FindBin::Bin/lib";
use PelloTest;

use Pello;

# A polygon class that records every call the binding makes on it.
package Recorder {
    use Scalar::Util qw(refaddr);
    sub new { my ($class, @pts) = @_; bless { pts => \@pts, calls => [] }, $class }
    sub length { my ($self) = @_; push @{ $self->{calls} }, ['length', scalar @_]; scalar @{ $self->{pts} } }
    sub getPt {
        my ($self, $i) = @_;
        push @{ $self->{calls} }, ['getPt', $i, refaddr($self)];
        return @{ $self->{pts}[$i] };
    }
}

# A polygon whose answers are whatever the test says.
package Odd {
    sub new { my ($class, %how) = @_; bless {%how}, $class }
    sub length { $_[0]{length}->() }
    sub getPt { $_[0]{getPt}->($_[1]) }
}

package main;

subtest 'callbacks' => sub {
    my $im = Pello::Image->new(11, 11);
    my $poly = Recorder->new([0, 0], [10, 0], [0, 10]);
    my $back = $im->filledPolygon($poly, 1);
    is(refaddr($back), refaddr($im), 'filledPolygon returns the image');
    is_deeply($poly->{calls},
        [['length', 1], map { ['getPt', $_, refaddr($poly)] } 0 .. 2],
        'length once with no argument, then getPt for 0, 1, 2 on the polygon itself');
    is($im->getPixel(0, 10), 1, 'the last row is the single point (0, 10)');
    is($im->getPixel(10, 0), 1, 'the first row reaches x = 10');
    is($im->getPixel(6, 6), 0, 'beyond the hypotenuse stays blank');

    my $none = Recorder->new;
    $im->polygon($none, 2);
    is_deeply($none->{calls}, [['length', 1]], 'an empty polygon: no getPt call');

    my $five = Odd->new(length => sub { 1 }, getPt => sub { (5, 7) });
    my $dot = Pello::Image->new(8, 8);
    $dot->polygon($five, 3);
    is($dot->getPixel(5, 7), 3, 'getPt (5, 7) is vertex x = 5, y = 7');
};

subtest 'callbacks that misbehave' => sub {
    my $im = Pello::Image->new(4, 4);
    my $three = Odd->new(length => sub { 1 }, getPt => sub { (1, 2, 3) });
    dies_exactly(sub { $im->polygon($three, 1) },
        "Didn't get two results from Pello::Poly::getPt() call.\n", 'getPt with three values');
    my $one = Odd->new(length => sub { 1 }, getPt => sub { (1) });
    dies_exactly(sub { $im->filledPolygon($one, 1) },
        "Didn't get two results from Pello::Poly::getPt() call.\n", 'getPt with one value');
    my $dies = Odd->new(length => sub { 3 }, getPt => sub { $_[0] == 2 and die "no vertex\n"; (1, 1) });
    dies_exactly(sub { $im->filledPolygon($dies, 1) }, "no vertex\n", 'a getPt that dies passes through');
    my $negative = Odd->new(length => sub { -4 }, getPt => sub { die "not called\n" });
    ok(eval { $im->filledPolygon($negative, 1); 1 }, 'a length below 0 draws nothing');
    is_rows($im, ['0000', '0000', '0000', '0000'], 'nothing was drawn by any of them');
    dies_with(sub { Pello::Image::polygon('x', Recorder->new([1, 1]), 1) }, 'image is not of type Pello::Image',
        'the image is checked before length is called');
    dies_with(sub { $im->polygon(1) }, 'Usage: Pello::Image::polygon(image,poly,color)', 'polygon usage');
};

# Pello::Polygon's points are read from its array while its methods are the
# module's own; anything else goes through the methods. Both give the same.
package SubPolygon {
    our @ISA = ('Pello::Polygon');
    our $calls = 0;
    sub getPt { $calls++; my $self = shift; return $self->SUPER::getPt(@_) }
}

subtest 'a Pello::Polygon read directly, and when it is not' => sub {
    my @pts = ([1.7, 0], [20.2, 3], [14, 18.9], [-3, 11], [9, -2.5], [2_000_000_000_000, 5]);
    my $plain = Pello::Polygon->new;
    my $sub = SubPolygon->new;
    for my $p (@pts) { $plain->addPt(@$p); $sub->addPt(@$p) }
    my ($direct, $called) = (Pello::Image->new(24, 24), Pello::Image->new(24, 24));
    $direct->filledPolygon($plain, 1);
    $called->filledPolygon($sub, 1);
    is($SubPolygon::calls, scalar @pts, 'a subclass that overrides getPt is asked for every vertex');
    is_deeply(rows_of($direct), rows_of($called), 'and draws what the polygon read directly draws');

    # A vertex that is not two values: getPt is asked, and its answer checked.
    my $poked = Pello::Polygon->new;
    $poked->addPt(1, 1);
    push @{ $poked->{points} }, [1, 2, 3];
    dies_exactly(sub { $direct->polygon($poked, 1) },
        "Didn't get two results from Pello::Poly::getPt() call.\n", 'a poked vertex of three values');

    # A redefined method is called.
    my $redefined = 0;
    {
        no warnings 'redefine';
        my $own = \&Pello::Polygon::getPt;
        local *Pello::Polygon::getPt = sub { $redefined++; goto &$own };
        $direct->polygon($plain, 2);
    }
    is($redefined, scalar @pts, 'a redefined getPt is called for every vertex');
};

subtest 'the Pello::Polygon class draws' => sub {
    my $poly = Pello::Polygon->new;
    $poly->addPt(@$_) for [2, 2], [6, 2], [6, 6], [2, 6];
    my $im = Pello::Image->new(8, 8);
    $im->filledPolygon($poly, 1);
    is_rows($im, ['00000000', '00000000', '00111110', '00111110', '00111110', '00111110', '00111110', '00000000'],
        'a filled square');
};

subtest 'styles' => sub {
    my $im = Pello::Image->new(6, 1);
    is(refaddr($im->setStyle), refaddr($im), 'setStyle with no entries returns the image');
    $im->setStyle(1, 1, pelloTransparent);
    $im->setStyle;    # leaves the style as it was
    $im->line(0, 0, 5, 0, pelloStyled);
    is_rows($im, ['110110'], 'three entries, the third transparent');
    dies_with(sub { Pello::Image::setStyle() }, 'Usage: Pello::Image::setStyle(image, ...)', 'setStyle usage');
    my $tied_died = !eval {
        package Explodes { sub TIESCALAR { bless {}, shift } sub FETCH { die "fetch failed\n" } }
        tie my $bad, 'Explodes';
        $im->setStyle(1, $bad);
        1;
    };
    ok($tied_died, 'an entry whose value dies makes setStyle die');
    $im->line(0, 0, 5, 0, 2);
    $im->line(0, 0, 5, 0, pelloStyled);
    is_rows($im, ['112112'], 'and the style stays as it was');
};

subtest 'brushes and tiles' => sub {
    my $im = Pello::Image->new(5, 5);
    $im->colorAllocate(0, 0, 0);
    {
        my $brush = Pello::Image->new(3, 3);
        $brush->colorAllocate(0, 0, 0);
        $brush->colorAllocate(0, 0, 255);
        $brush->filledRectangle(0, 0, 2, 2, 1);
        $im->setBrush($brush);
    }    # the script lets go of the brush here
    $im->setPixel(2, 2, pelloBrushed);
    is_rows($im, ['00000', '01110', '01110', '01110', '00000'], 'a brush kept alive by the image');
    is_deeply([$im->rgb(1)], [0, 0, 255], 'its colour was mapped in');

    my $destroyed = 0;
    {
        no warnings 'redefine';
        my $orig = \&Pello::Image::DESTROY;
        local *Pello::Image::DESTROY = sub { $destroyed++; goto &$orig };
        my $user = Pello::Image->new(2, 2);
        my $tile = Pello::Image->new(1, 1);
        $user->setTile($tile);
        undef $tile;
        is($destroyed, 0, 'a tile in use is not destroyed');
        $user->setTile(Pello::Image->new(1, 1));
        is($destroyed, 1, 'replacing it releases the old tile');
        undef $user;
        is($destroyed, 3, 'destroying the image releases its tile');
        my $self = Pello::Image->new(2, 2);
        $self->setBrush($self);
        undef $self;
        is($destroyed, 4, 'an image that is its own brush is still destroyed');
    }
    dies_with(sub { $im->setBrush(Pello::Font->Small) }, 'brush is not of type Pello::Image', 'a font as brush');
    dies_with(sub { $im->setTile(7) }, 'tile is not of type Pello::Image', 'a number as tile');
    dies_with(sub { Pello::Image::setTile(7, 7) }, 'image is not of type Pello::Image', 'the image first');
};

done_testing;
