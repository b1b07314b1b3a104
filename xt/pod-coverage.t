# Author test: every public sub of every package of the module is documented.
#
# The packages are taken from the loaded module itself, not from a list of
# files: Pello.pm defines Pello::Image and Pello::Font (their methods come from
# the extension) beside Pello, so each package found under Pello:: is checked
# against the POD of its own file, lib/Pello/Xxx.pm, or else of the nearest
# enclosing package's file (Pello::Image against lib/Pello.pm). A sub may
# also be documented in another file of lib/ that adds subs to the package
# (`sub Pello::Image::name` or `package Pello::Image;` in it), or in a .pod
# file of lib/ that says whose methods it documents with a line
# `=for coverage Pello::Image`.
use strict;
use warnings;
use Test::More;
BEGIN {
    plan skip_all => 'author test: set RELEASE_TESTING=1 to run it' unless $ENV{RELEASE_TESTING};
}
use FindBin;
use File::Find;
use Pod::Coverage;
use Test::Pod::Coverage 1.08;
use Pello;

my $lib = "$FindBin::Bin/../lib";

# Packages under Pello:: that define subs of their own.
sub packages_under {
    my ($package) = @_;
    no strict 'refs';
    my $table = \%{"${package}::"};
    my @found;
    push @found, $package if grep { !/::\z/ && defined &{"${package}::$_"} } keys %$table;
    push @found, map { packages_under("${package}::$_") } sort map { /\A(\w+)::\z/ ? $1 : () } keys %$table;
    return @found;
}

sub pod_file_for {
    my ($package) = @_;
    my @parts = split /::/, $package;
    while (@parts) {
        my $file = join('/', $lib, @parts) . '.pm';
        return $file if -f $file;
        pop @parts;
    }
    return;
}

my %source;    # file of lib/ => its text
find({ no_chdir => 1, wanted => sub {
    return unless /\.p(?:m|od)\z/ && -f;
    open my $fh, '<', $_ or die "$_: $!";
    local $/;
    $source{$_} = <$fh>;
} }, $lib);

# Files of lib/ other than $file that add subs to $package.
sub contributors {
    my ($package, $file) = @_;
    my $name = quotemeta $package;
    return grep {
        $_ ne $file && $source{$_} =~ /^(?:\s*package\s+$name\s*[;{]|\s*sub\s+$name\::\w|=for\s+coverage\s+$name\s*$)/m
    } sort keys %source;
}

my @packages = packages_under('Pello');
for my $expected (qw(Pello Pello::Image Pello::Font Pello::Polygon)) {
    ok((grep { $_ eq $expected } @packages), "$expected is among the packages checked");
}

for my $package (@packages) {
    my $file = pod_file_for($package);
    ok(defined $file, "$package: has a file under lib/") or next;
    (my $own = "$package.pm") =~ s{::}{/}g;
    # A package that lives in another package's file is loaded already;
    # Pod::Coverage's own `require` must not go looking for a file of its own.
    $INC{$own} //= $file;
    my @others = contributors($package, $file);
    my @trusted = map { @{ [Pod::Coverage->new(package => $package, pod_from => $_)->covered] } } @others;
    my $where = join ' or ', map { s{\A\Q$lib\E/}{lib/}r } $file, @others;
    pod_coverage_ok($package, { pod_from => $file, trustme => [map { qr/\A\Q$_\E\z/ } @trusted] },
                    "$package: every public sub documented in $where");
}

done_testing;
