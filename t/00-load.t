use strict;
use warnings;
use Test::More;

use_ok('Pello');
is_deeply([Pello::Image->new(100, 50)->getBounds], [100, 50], 'a new image knows its size');
done_testing;
