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
