package Pello::Photo;

# Photos: Pello::Image's newFromJpeg, newFromWebp, newFromRGBA, rgba and
# resampled, and the options of every reader of a truecolour source (PNG
# among them). Loaded by Pello.pm; the codecs are the binding's
# (Ext/Pello/photo.cpp), which takes the options checked here in a fixed order.

use 5.010;
use strict;
use warnings;

use Carp ();
use Scalar::Util ();

our $VERSION = '0.01';

my %filter_code = (nearest => 0, box => 1, triangle => 2, lanczos3 => 3);

# Checks %opt against the names `allowed` takes and returns the binding's
# argument list: colors, dither, palette, then (for readers) fit width, fit
# height and orient.
sub _options {
    my ($method, $allowed, %opt) = @_;
    for my $name (sort keys %opt) {
        Carp::croak("Pello::Image::$method: unknown option '$name'") unless $allowed->{$name};
    }
    my $colors = $opt{colors} // 256;
    Carp::croak("Pello::Image::$method: colors must be an integer from 2 to 256, not '$colors'")
        unless $colors =~ /\A[0-9]+\z/ && $colors >= 2 && $colors <= 256;
    my $dither = $opt{dither} // 0;
    Carp::croak("Pello::Image::$method: dither must be 0 or 1, not '$dither'")
        unless $dither =~ /\A[01]\z/;
    my $palette = $opt{palette};
    if (defined $palette) {
        Carp::croak("Pello::Image::$method: palette must be a Pello::Image")
            unless Scalar::Util::blessed($palette) && $palette->isa('Pello::Image');
        my $usable = 0;
        for my $i (0 .. $palette->colorsTotal - 1) {
            $usable = 1, last unless defined $palette->transparent && $i == $palette->transparent;
        }
        Carp::croak("Pello::Image::$method: the palette image has no colours") unless $usable;
    }
    my @args = (0 + $colors, 0 + $dither, $palette);
    if ($allowed->{fit}) {
        my ($fw, $fh) = (0, 0);
        if (defined $opt{fit}) {
            my $fit = $opt{fit};
            Carp::croak("Pello::Image::$method: fit must be [width, height], two positive integers")
                unless ref $fit eq 'ARRAY' && @$fit == 2
                && !grep { !defined || !/\A[0-9]+\z/ || $_ < 1 || $_ > 2**31 - 1 } @$fit;
            ($fw, $fh) = @$fit;
        }
        my $orient = $opt{orient} // 1;
        Carp::croak("Pello::Image::$method: orient must be 0 or 1, not '$orient'")
            unless $orient =~ /\A[01]\z/;
        push @args, 0 + $fw, 0 + $fh, 0 + $orient;
    }
    return @args;
}

my %reader_options = map { $_ => 1 } qw(colors dither palette fit);
my %jpeg_options = (%reader_options, orient => 1);

sub _bytes_of {
    my ($method, $fh) = @_;
    Carp::croak("Usage: Pello::Image->$method(\$filehandle, %options)") unless defined $fh;
    my $data = do { local $/; readline $fh };
    return defined $data ? $data : '';
}

my $last_error = '';

# The reason the last of these readers returned undef.
sub _last_error { return $last_error }

sub _read {
    my ($method, $xs, $allowed, $class, $fh, @opt) = @_;
    Carp::croak("Usage: Pello::Image->$method(\$filehandle, %options)") if @opt % 2;
    my @args = _options($method, $allowed, @opt);
    my ($im, $why) = $xs->($class, _bytes_of($method, $fh), @args);
    $last_error = $im ? '' : $why;
    Pello::Files::_set_error($why) unless $im;
    return $im;
}

sub Pello::Image::newFromJpeg {
    my $class = shift;
    return _read('newFromJpeg', \&Pello::Image::__newFromJpegData, \%jpeg_options, $class, @_);
}

sub Pello::Image::newFromWebp {
    my $class = shift;
    return _read('newFromWebp', \&Pello::Image::__newFromWebpData, \%reader_options, $class, @_);
}

# newFromPng with options reads the handle's bytes and goes to the reader
# that takes them; without, it stays the plain reader.
{
    my $plain = \&Pello::Image::newFromPng;
    no warnings 'redefine';
    *Pello::Image::newFromPng = sub {
        goto &$plain if @_ <= 2;
        my $class = shift;
        return _read('newFromPng', \&Pello::Image::__newFromPngDataWith, \%reader_options, $class, @_);
    };
}

sub Pello::Image::newFromRGBA {
    my ($class, $w, $h, $bytes, @opt) = @_;
    Carp::croak('Usage: Pello::Image->newFromRGBA($width, $height, $bytes, %options)')
        unless @_ >= 4 && !(@opt % 2) && defined $bytes;
    for ($w, $h) {
        Carp::croak("Pello::Image::newFromRGBA: the width and height must be positive integers")
            unless defined && /\A[0-9]+\z/ && $_ >= 1;
    }
    my $want = $w * $h * 4;
    utf8::downgrade($bytes, 1)
        or Carp::croak('Pello::Image::newFromRGBA: the pixels must be bytes, not wide characters');
    Carp::croak("Pello::Image::newFromRGBA: $w x $h pixels take $want bytes, not " . length $bytes)
        unless length $bytes == $want;
    my @args = _options('newFromRGBA', { map { $_ => 1 } qw(colors dither palette) }, @opt);
    return Pello::Image::__newFromRGBA($class, $w, $h, $bytes, @args);
}

sub Pello::Image::resampled {
    my ($image, $w, $h, @opt) = @_;
    Carp::croak('Usage: $image->resampled($width, $height, %options)')
        unless @_ >= 3 && !(@opt % 2);
    for ($w, $h) {
        Carp::croak("Pello::Image::resampled: the width and height must be positive integers")
            unless defined && /\A[0-9]+\z/ && $_ >= 1;
    }
    my %opt = @opt;
    my $filter = delete $opt{filter} // 'lanczos3';
    my $code = $filter_code{$filter};
    Carp::croak("Pello::Image::resampled: filter must be one of lanczos3, triangle, box, nearest, not '$filter'")
        unless defined $code;
    my @args = _options('resampled', { map { $_ => 1 } qw(colors dither palette) }, %opt);
    my ($sw, $sh) = $image->getBounds;
    Carp::croak('Pello::Image::resampled: an image without pixels cannot be resampled')
        if $sw < 1 || $sh < 1;
    my $out = Pello::Image::__resampled($image, $w, $h, $code, @args);
    Carp::croak("Pello::Image::resampled: $w x $h is too large, or no memory could be had") unless $out;
    return $out;
}

1;
__END__
