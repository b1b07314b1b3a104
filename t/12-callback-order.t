# Lines drawn from Perl code that a method calls back in the middle of its
# work (a tied array given to lines, the getPt and length of a polygon class)
# land in call order: before whatever the method then paints, exactly as if
# every line had been drawn at once.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use PelloTest;

use Pello;
use Pello::Polygon;

sub palette_image {
    my $im = Pello::Image->new(40, 30);
    $im->colorAllocate($_, 255 - $_, 0) for 0 .. 255;
    return $im;
}

sub pixels_of { substr($_[0]->pello, 775) }

# A tied array of line end points whose every FETCH draws a line first.
package DrawingArray {
    sub TIEARRAY  { my ($class, $im, @xy) = @_; bless { im => $im, xy => [@xy], fetched => 0 }, $class }
    sub FETCHSIZE { scalar @{ $_[0]{xy} } }
    sub FETCH {
        my ($self, $i) = @_;
        my $n = $self->{fetched}++;
        $self->{im}->line(0, $n, 39, $n, 30 + $n);    # across the path of the lines below
        return $self->{xy}[$i];
    }
}

# A polygon whose every vertex read draws a line first.
package DrawingPolygon {
    our @ISA = ('Pello::Polygon');
    our $image;
    my $reads = 0;
    sub getPt {
        my ($self, $i) = @_;
        my $n = $reads++;
        $image->line($n % 40, 0, $n % 40, 29, 100 + $n % 100);
        return $self->SUPER::getPt($i);
    }
    sub length {
        my ($self) = @_;
        $image->line(0, 29, 39, 0, 250);
        return $self->SUPER::length;
    }
    sub reset_reads { $reads = 0 }
}

package main;

subtest 'a tied array given to lines' => sub {
    my @xy = (0, 0, 39, 29, 39, 0, 0, 29, 5, 0, 5, 29);
    my $got = palette_image();
    tie my @tied, 'DrawingArray', $got, @xy;
    $got->lines(\@tied, 7);
    my $fetched = tied(@tied)->{fetched};
    ok($fetched >= @xy, "every element read ($fetched reads)");

    # The same, one line at a time: first the lines the reads drew, then the
    # batch.
    my $want = palette_image();
    $want->lines([0, $_, 39, $_], 30 + $_) for 0 .. $fetched - 1;
    $want->lines(\@xy, 7);
    ok(pixels_of($got) eq pixels_of($want), 'the lines from the reads lie under the batch');
};

subtest 'a polygon class whose reads draw' => sub {
    my @points = ([3, 2], [36, 5], [30, 27], [8, 22]);
    for my $method (qw(polygon filledPolygon polyline)) {
        my $poly = DrawingPolygon->new;
        $poly->addPt(@$_) for @points;
        my $got = palette_image();
        $got->line(0, 15, 39, 15, 9);    # pending before the call
        local $DrawingPolygon::image = $got;
        DrawingPolygon::reset_reads();
        $got->$method($poly, 5);

        # The reference: the lines the callbacks draw, noted (not drawn) in
        # their order, then drawn at once through lines, which gathers
        # nothing, before the polygon is drawn from a plain copy.
        my @drawn;
        {
            no warnings 'redefine';
            local *Pello::Image::line = sub { my $im = shift; push @drawn, [@_]; $im };
            local $DrawingPolygon::image = palette_image();
            DrawingPolygon::reset_reads();
            $DrawingPolygon::image->$method($poly, 5);
        }
        my $want = palette_image();
        $want->lines([0, 15, 39, 15], 9);
        $want->lines([@$_[0 .. 3]], $_->[4]) for @drawn;
        my $plain = Pello::Polygon->new;
        $plain->addPt(@$_) for @points;
        $want->$method($plain, 5);
        ok(@drawn > 0, "$method read the polygon through its methods");
        ok(pixels_of($got) eq pixels_of($want), "$method: the lines drawn from getPt and length lie under the polygon");
    }
};

done_testing;
