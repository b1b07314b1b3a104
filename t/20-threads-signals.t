# A signal storm over every operation that shares its work with helper
# threads: with a Perl handler for SIGALRM and an alarm every millisecond,
# each must give what it gives in calm, at any number of threads. A signal
# that reached a helper thread would run Perl's handler on a thread without
# an interpreter (a crash, within a few runs).
use strict;
use warnings;
use Test::More;
use Time::HiRes qw(ualarm time);
use List::Util qw(max);
use FindBin;
use lib "$FindBin::Bin/lib";
use PelloThreaded;

use Pello;

# Perl lets at most 120 signals wait for the end of a call before it dies:
# at one a millisecond every call must stay well under 120 ms, also on a
# loaded machine, which takes a GIF of 4096 x 4096 pixels (16.7 million, decoded
# side by side on four threads and more, by two threads in turn on two,
# straight on one) rather than 8192 x 8192 (up to 64 ms a call on two threads
# on an idle machine).
my $default = Pello::threads();
my @operations = threaded_operations(gif_size => 4096);

# What each gives in calm, on the calling thread alone, and how long it
# takes there. The alarm comes every millisecond, or, for an operation that
# takes longer than 100 ms on one thread (under a sanitizer, say), 100 times
# over it: Perl dies when more than 120 signals wait for the end of one call.
Pello::threads(1);
my (%calm, %interval);
for my $op (@operations) {
    $op->[1]->();    # its input made, once
    my $start = time;
    my $made = $op->[1]->();
    $interval{ $op->[0] } = max(1000, int((time - $start) * 1e6 / 100));
    $calm{ $op->[0] } = digest_of($made);
}

my $alarms = 0;
local $SIG{ALRM} = sub { $alarms++ };
for my $threads (1, 2, $default) {
    Pello::threads($threads);
    for my $op (@operations) {
        my ($name, $code) = @$op;
        my $before = $alarms;
        ualarm($interval{$name}, $interval{$name});
        my @made = map { $code->() } 1 .. 3;
        ualarm(0);
        is_deeply([map { digest_of($_) } @made], [($calm{$name}) x 3],
            "$name, $threads threads, an alarm every $interval{$name} us");
        cmp_ok($alarms, '>', $before, "$name: the handler ran meanwhile");
    }
}
Pello::threads($default);

done_testing;
