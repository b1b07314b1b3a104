# The version handshake: the compiled library refuses to load under a Pello.pm
# of another version (a stale library left beside a newer module), loudly.
use strict;
use warnings;
use Test::More;

use Pello;

# Loads the library in a child perl with the same @INC, claiming $version.
sub load_as {
    my ($version) = @_;
    my $code = 'package Pello; our $VERSION = shift; require XSLoader; XSLoader::load("Pello", $VERSION); print "loaded\n"';
    my $pid = open my $child, '-|';
    die "cannot fork: $!" unless defined $pid;
    if (!$pid) {
        open STDERR, '>&', \*STDOUT or die;
        exec $^X, (map { "-I$_" } grep { !ref } @INC), '-e', $code, $version;
        die "cannot run $^X: $!";
    }
    my $out = do { local $/; <$child> };
    close $child;
    return ($? >> 8, $out);
}

my ($status, $out) = load_as($Pello::VERSION);
is($status, 0, "the module's own version $Pello::VERSION loads");
is($out, "loaded\n", 'and says so');

for my $other ('9.99', '0.001') {
    ($status, $out) = load_as($other);
    isnt($status, 0, "version $other: the load dies");
    like($out, qr/\APello object version \Q$Pello::VERSION\E does not match (?:bootstrap parameter|\$Pello::VERSION) \Q$other\E/,
        "version $other: naming both versions");
}

done_testing;
