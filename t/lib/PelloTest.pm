package PelloTest;
# Helpers for the Perl tests: pictures as rows of palette indices, and deaths
# with exact messages.
use strict;
use warnings;
use Exporter 'import';
use Test::More ();

our @EXPORT = qw(rows_of image_from_rows is_rows dies_with dies_exactly);

# The image's pixels as rows of single characters (0-9, then a-z for 10-35).
sub rows_of {
    my ($im) = @_;
    my ($w, $h) = $im->getBounds;
    my @rows;
    for my $y (0 .. $h - 1) {
        push @rows, join '', map {
            my $v = $im->getPixel($_, $y);
            $v < 10 ? $v : $v < 36 ? chr(ord('a') + $v - 10) : '?'
        } 0 .. $w - 1;
    }
    return \@rows;
}

sub image_from_rows {
    my (@rows) = @_;
    my $im = Pello::Image->new(length $rows[0], scalar @rows);
    for my $y (0 .. $#rows) {
        my @c = split //, $rows[$y];
        for my $x (0 .. $#c) {
            my $v = $c[$x] =~ /\d/ ? $c[$x] : ord($c[$x]) - ord('a') + 10;
            $im->setPixel($x, $y, $v);
        }
    }
    return $im;
}

# Compares the picture with the expected rows, showing both on failure.
sub is_rows {
    my ($im, $want, $name) = @_;
    my $got = rows_of($im);
    my $ok = Test::More::is_deeply($got, $want, $name);
    Test::More::diag(join("\n", 'got:', @$got, 'expected:', @$want)) unless $ok;
    return $ok;
}

# Dies with $message followed by Perl's location of the calling line.
sub dies_with {
    my ($code, $message, $name) = @_;
    my (undef, $file) = caller;
    local $@;
    if (eval { $code->(); 1 }) {
        return Test::More::fail("$name: did not die");
    }
    return Test::More::like($@, qr/\A\Q$message\E at \Q$file\E line \d+\.\n\z/, $name);
}

# Dies with exactly $message (one that ends in a newline: no location).
sub dies_exactly {
    my ($code, $message, $name) = @_;
    local $@;
    if (eval { $code->(); 1 }) {
        return Test::More::fail("$name: did not die");
    }
    return Test::More::is($@, $message, $name);
}

1;
