# Every operation that shares its work with helper threads makes the same
# pixels and bytes at any number of threads.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use PelloThreaded;

use Pello;

my $default = Pello::threads();
for my $op (threaded_operations()) {
    my ($name, $code) = @$op;
    my %digest;
    for my $threads (1, 2, 3, 8) {
        Pello::threads($threads);
        $digest{$threads} = digest_of($code->());
    }
    is_deeply([@digest{2, 3, 8}], [($digest{1}) x 3], "$name: the same at 1, 2, 3 and 8 threads");
}
Pello::threads($default);

done_testing;
