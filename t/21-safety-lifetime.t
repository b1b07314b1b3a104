# No record is freed while it is in use: Perl code that a method runs in the
# middle of its work (a tied or overloaded argument, a polygon class's own
# getPt or length) may destroy the image or drop its last reference, and an
# image lent as a brush or tile may be destroyed while it is lent; DESTROY may
# be called twice or on an object of another class. Each case would read or
# write freed memory without the protection (the sanitizer build of
# tools/test.sh runs these under ASan).
use strict;
use warnings;
use Test::More;
use lib 't/lib';
use PelloTest;

use Pello;

# A tied scalar whose FETCH runs code once, then gives its value.
package Callback::Scalar {
    sub TIESCALAR { my ($class, $value, $code) = @_; bless { value => $value, code => $code }, $class }
    sub FETCH { my ($self) = @_; if (my $code = delete $self->{code}) { $code->() } $self->{value} }
    sub STORE { }
}

# A tied array whose element 2 runs code once when it is read.
package Callback::Array {
    sub TIEARRAY { my ($class, $values, $code) = @_; bless { values => [@$values], code => $code }, $class }
    sub FETCH {
        my ($self, $i) = @_;
        if ($i == 2 and my $code = delete $self->{code}) { $code->() }
        $self->{values}[$i];
    }
    sub FETCHSIZE { scalar @{ $_[0]{values} } }
    sub STORE { }
}

# A number whose numeric value runs code once.
package Callback::Number {
    use overload '0+' => sub { my ($self) = @_; if (my $code = delete $self->{code}) { $code->() } $self->{value} },
        fallback => 1;
    sub new { my ($class, $value, $code) = @_; bless { value => $value, code => $code }, $class }
}

# A polygon whose getPt or length runs code once.
package Callback::Polygon {
    our @ISA = ('Pello::Polygon');
    my %code;
    sub on { my ($self, $method, $code) = @_; $code{ 0 + $self }{$method} = $code; $self }
    sub getPt  { my $self = shift; if (my $c = delete $code{ 0 + $self }{getPt})  { $c->() } $self->SUPER::getPt(@_) }
    sub length { my $self = shift; if (my $c = delete $code{ 0 + $self }{length}) { $c->() } $self->SUPER::length(@_) }
}

package main;

sub triangle {
    my $p = Callback::Polygon->new;
    $p->addPt(@$_) for [1, 1], [10, 2], [4, 9];
    return $p;
}

# The ways Perl code inside a call can let go of the image ($_[0] is the
# variable holding the only reference to it: the calls below take a
# reference to that variable, so that they hold no copy of their own).
my %let_go = (
    'an explicit DESTROY' => sub { $_[0]->DESTROY },
    'the last reference dropped' => sub { undef $_[0] },
    'DESTROY, then the last reference' => sub { $_[0]->DESTROY; undef $_[0] },
);

# Each call runs `$during` from inside itself, with the image in $im.
my @calls = (
    ['lines, a tied array' => sub {
        my ($im, $during) = @_;    # $im: a reference to the variable
        tie my @xy, 'Callback::Array', [0, 0, 5, 5, 1, 1, 11, 11], $during;
        $$im->lines(\@xy, 1);
    }],
    ['lines, an overloaded element' => sub {
        my ($im, $during) = @_;    # $im: a reference to the variable
        $$im->lines([0, 0, Callback::Number->new(7, $during), 5], 1);
    }],
    ['setStyle, an overloaded entry' => sub {
        my ($im, $during) = @_;    # $im: a reference to the variable
        $$im->setStyle(1, Callback::Number->new(0, $during), 1);
    }],
    ['setStyle, a tied entry' => sub {
        my ($im, $during) = @_;    # $im: a reference to the variable
        tie my $e, 'Callback::Scalar', 1, $during;
        Pello::Image::setStyle($$im, 1, $e);
    }],
    (map {
        my $method = $_;
        (["$method, getPt" => sub {
            my ($im, $during) = @_;    # $im: a reference to the variable
            $$im->$method(triangle()->on(getPt => $during), 1);
        }],
        ["$method, length" => sub {
            my ($im, $during) = @_;    # $im: a reference to the variable
            $$im->$method(triangle()->on(length => $during), 1);
        }])
    } qw(polygon filledPolygon polyline)),
    ['copy, a tied source' => sub {
        my ($im, $during) = @_;    # $im: a reference to the variable
        my $src = Pello::Image->new(4, 4);
        $src->colorAllocate(0, 0, 0);
        tie my $s, 'Callback::Scalar', $src, $during;
        $$im->copy($s, 0, 0, 0, 0, 4, 4);
    }],
);

for my $call (@calls) {
    my ($what, $code) = @$call;
    for my $how (sort keys %let_go) {
        my $im = Pello::Image->new(12, 12);
        $im->colorAllocate(255, 255, 255);
        $im->colorAllocate(0, 0, 0);
        my $ok = eval { $code->(\$im, sub { $let_go{$how}->($im) }); 1 };
        ok($ok, "$what, $how: the call ends") or diag($@);
        ok(!defined $im || $$im == 0, "$what, $how: and the image is gone");
    }
}

subtest 'an image that a call holds is freed when the call ends' => sub {
    my $freed = 0;
    {
        no warnings 'redefine';
        my $orig = \&Pello::Image::DESTROY;
        local *Pello::Image::DESTROY = sub { $freed++ if ${ $_[0] }; goto &$orig };
        my $im = Pello::Image->new(12, 12);
        tie my @xy, 'Callback::Array', [0, 0, 5, 5], sub { undef $im };
        Pello::Image::lines($im, \@xy, 1);
        is($freed, 1, 'Perl destroys it as the statement ends');
    }
};

# fillPath and strokePath read their options before they take the path and
# the image: a path or image let go of by an option's Perl code is refused
# with a clear message, before anything is drawn.
subtest 'a path or image let go of by an option of the call that draws it' => sub {
    for my $how (sort keys %let_go) {
        for my $what (qw(path image)) {
            my $im = Pello::Image->new(12, 12);
            $im->colorAllocate(255, 255, 255);
            $im->colorAllocate(0, 0, 0);
            my $path = Pello::Path->new->moveTo(1, 1)->lineTo(10, 8)->lineTo(2, 9)->close;
            my $width = Callback::Number->new(2, sub { $let_go{$how}->($what eq 'path' ? $path : $im) });
            tie my $rule, 'Callback::Scalar', 'evenodd', sub { $let_go{$how}->($what eq 'path' ? $path : $im) };
            ok(!eval { $im->strokePath($path, 1, width => $width); 1 }, "strokePath, $what, $how: refused");
            like($@, qr/\A$what (?:is a destroyed|is not of type) /, "strokePath, $what, $how: naming the $what");
            if ($what eq 'path') {
                $path = Pello::Path->new->ellipse(6, 6, 8, 8);
            }
            else {
                $im = Pello::Image->new(12, 12);
            }
            ok(!eval { $im->fillPath($path, 1, rule => $rule); 1 }, "fillPath, $what, $how: refused");
            like($@, qr/\A$what (?:is a destroyed|is not of type) /, "fillPath, $what, $how: naming the $what");
        }
    }
};

subtest 'a lent brush or tile outlives its DESTROY while it is lent' => sub {
    for my $case (
        [brush => 'setBrush', sub { $_[0]->line(1, 1, 6, 1, pelloBrushed) }],
        [tile  => 'setTile',  sub { $_[0]->filledRectangle(0, 0, 7, 3, pelloTiled) }],
    ) {
        my ($what, $set, $draw) = @$case;
        my $im = Pello::Image->new(8, 4);
        $im->colorAllocate(255, 255, 255);
        my $lent = Pello::Image->new(1, 1);
        $lent->colorAllocate(0, 0, 255);
        $im->$set($lent);
        $lent->DESTROY;
        is($$lent, 0, "the $what object is destroyed at once");
        like(eval { $lent->getPixel(0, 0); 1 } ? '' : $@, qr/destroyed Pello::Image object/,
            "and can no longer be used");
        undef $lent;
        $draw->($im);    # paints with the record the image still borrows
        is($im->getPixel(3, 1), $im->colorExact(0, 0, 255), "$what: painted with its colour");
        $im->$set(Pello::Image->new(1, 1));    # the borrowed record goes now
        $draw->($im);
        pass("$what: replaced");
    }
};

subtest 'DESTROY on an object of another class, twice, or on a plain value' => sub {
    my $font = Pello::Font->Small;
    like(eval { Pello::Image::DESTROY($font); 1 } ? '' : $@,
        qr/\APello::Image::DESTROY: the image is not a Pello::Image object at /, 'a font');
    is($font->width, 6, 'which stays usable');
    my $w = Pello::Animation->new;
    like(eval { Pello::Image::DESTROY($w->{writer}); 1 } ? '' : $@,
        qr/\APello::Image::DESTROY: the image is not a Pello::Image object/, 'an animation writer');
    my $im = Pello::Image->new(3, 3);
    like(eval { Pello::Face::DESTROY($im); 1 } ? '' : $@,
        qr/\APello::Face::DESTROY: the face is not a Pello::Face object/, 'an image given to a face');
    like(eval { Pello::Animation::_Writer::DESTROY($im); 1 } ? '' : $@,
        qr/\APello::Animation::_Writer::DESTROY: the writer is not a Pello::Animation::_Writer object/,
        'an image given to an animation writer');
    is(($im->getBounds)[0], 3, 'the image stays usable');
    my $hash = bless {}, 'Pello::Image';
    like(eval { Pello::Image::DESTROY($hash); 1 } ? '' : $@, qr/is not a Pello::Image object/,
        'a hash blessed into the class');
    bless $hash, 'Other';    # nothing for Perl's own DESTROY to do
    $im->DESTROY;
    ok(eval { $im->DESTROY; 1 }, 'a second DESTROY does nothing');
    $w->{writer}->DESTROY;
    ok(eval { $w->{writer}->DESTROY; 1 }, 'likewise for a writer');
};

done_testing;
