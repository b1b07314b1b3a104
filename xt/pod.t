# Author test: the POD of every module, helper and example is well-formed.
use strict;
use warnings;
use Test::More;
BEGIN {
    plan skip_all => 'author test: set RELEASE_TESTING=1 to run it' unless $ENV{RELEASE_TESTING};
}
use FindBin;
use Test::Pod 1.22;

my $top = "$FindBin::Bin/..";
my @files = all_pod_files(grep { -d } map { "$top/$_" } qw(lib inc examples t xt));
ok((grep { m{/lib/Pello\.pm\z} } @files), 'lib/Pello.pm is among the files checked');
pod_file_ok($_) for @files;
done_testing;
