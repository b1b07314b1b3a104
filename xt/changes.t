# Author test: Changes is in the form CPAN::Changes reads, and its newest
# release is the module's version.
use strict;
use warnings;
use Test::More;
BEGIN {
    plan skip_all => 'author test: set RELEASE_TESTING=1 to run it' unless $ENV{RELEASE_TESTING};
}
use FindBin;
use CPAN::Changes 0.400002;
use ExtUtils::MakeMaker ();

my $top = "$FindBin::Bin/..";
my $changes = CPAN::Changes->load("$top/Changes");
like($changes->preamble, qr/\ARevision history for Pello\b/, 'the preamble names the distribution');

my @releases = reverse $changes->releases;    # newest first
ok(@releases, 'Changes holds at least one release') or done_testing, exit;

my $version = MM->parse_version("$top/lib/Pello.pm");
is($releases[0]->version, $version, "the newest release is the module's version, $version");

for my $i (0 .. $#releases) {
    my $release = $releases[$i];
    my $v = $release->version;
    like($v, qr/\A\d+\.\d+(?:_\d+)?\z/, "$v: a decimal version");
    my $date = $release->date // '';
    if ($i == 0) {
        ok($date =~ /\A${CPAN::Changes::W3CDTF_REGEX}\z/ || $date eq 'Unknown Release Date',
           "$v: a date, or 'Unknown Release Date' while it is not released") or diag "date: '$date'";
    }
    else {
        like($date, qr/\A${CPAN::Changes::W3CDTF_REGEX}\z/, "$v: a release date");
    }
    my @entries = map { @$_ } values %{ $release->changes };
    ok(@entries, "$v: lists what changed");
    ok(!(grep { !/\S/ } @entries), "$v: no empty entry");
    if ($i < $#releases) {
        cmp_ok($v, '>', $releases[$i + 1]->version, "$v: newer than the release below it");
    }
}
done_testing;
