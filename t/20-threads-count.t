# How many threads the module starts: none at all with a limit of 1 (or one
# CPU to run on), never more than the limit allows, and the setting itself.
# The threads are counted as the entries of /proc/self/task: helpers are kept
# between calls, so after each call the count shows the most it started.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use PelloTest;
use PelloThreaded;

use Pello;

plan skip_all => 'needs /proc/self/task' unless -d '/proc/self/task';

my @operations = threaded_operations(gif_size => 4096);
my $default = Pello::threads();

# Runs every operation; the most threads the process had after any of them.
sub most_threads_over_all {
    my $most = task_count();
    for my $op (@operations) {
        $op->[1]->();
        $most = task_count() if task_count() > $most;
    }
    return $most;
}

# The thread count once it is at most `most`, or after a second. A helper
# that has ended (and been joined) leaves /proc a moment later: the kernel
# lets the joiner on before it removes the thread's entry.
sub settled_task_count {
    my ($most) = @_;
    for (1 .. 100) {
        last if task_count() <= $most;
        select(undef, undef, undef, 0.01);
    }
    return task_count();
}

subtest 'a limit of 1 starts no thread' => sub {
    Pello::threads(1);
    is(task_count(), 1, 'one thread before');
    is(most_threads_over_all(), 1, 'one thread after every threaded operation');
};

subtest 'never more than the limit' => sub {
    for my $limit (2, 3, 8, 2) {
        is(Pello::threads($limit), $limit, "the limit set to $limit");
        cmp_ok(settled_task_count($limit), '<=', $limit, 'a lowered limit has ended the helpers above it');
        my $most = most_threads_over_all();
        cmp_ok($most, '<=', $limit, "at most $limit threads with a limit of $limit");
        cmp_ok($most, '>', 1, 'and helpers did take part') if $limit > 1;
    }
    Pello::threads(1);
    is(settled_task_count(1), 1, 'back to 1: every helper has ended');
    Pello::threads($default);
};

# A fresh process: the default is counted when the module first needs it.
sub in_child {
    my ($env, $prefix, $code) = @_;
    local %ENV = (%ENV, %$env);
    delete $ENV{$_} for grep { !defined $ENV{$_} } keys %ENV;
    my $inc = join ' ', map { "-I$_" } @INC;
    my @command = (@$prefix, $^X, split(' ', $inc), '-MPello', "-I$FindBin::Bin/lib", '-MPelloThreaded', '-e', $code);
    open my $out, '-|', @command or die "cannot run $command[0]: $!";
    local $/;
    my $text = <$out>;
    close $out;
    return $text;
}

my $report = 'my $n = Pello::threads(); $_->[1]->() for threaded_operations(gif_size => 4096);'
    . ' print "$n ", task_count()';

subtest 'the default counts the CPUs the process may use' => sub {
    my $taskset = (grep { -x "$_/taskset" } split /:/, $ENV{PATH})[0];
    plan skip_all => 'no taskset' unless $taskset;
    is(in_child({ PELLO_THREADS => undef }, ["$taskset/taskset", '-c', '0'], $report), '1 1',
        'pinned to one CPU: a limit of 1, and no thread started');
    my $two = in_child({ PELLO_THREADS => undef }, ["$taskset/taskset", '-c', '0,1'], $report);
    like($two, qr/\A2 [12]\z/, 'two CPUs: a limit of 2, at most one helper');
};

subtest 'PELLO_THREADS' => sub {
    is(in_child({ PELLO_THREADS => 1 }, [], $report), '1 1', 'PELLO_THREADS=1: no thread started');
    like(in_child({ PELLO_THREADS => 3 }, [], $report), qr/\A3 [123]\z/, 'PELLO_THREADS=3: at most two helpers');
    for my $bad ('0', '-2', '2.5', 'many', '65', '') {
        is(in_child({ PELLO_THREADS => $bad }, [], 'print Pello::threads()'),
            in_child({ PELLO_THREADS => undef }, [], 'print Pello::threads()'), "PELLO_THREADS='$bad' is ignored");
    }
};

subtest 'Pello::threads checks its argument' => sub {
    my $message = 'Pello::threads: the limit must be a whole number from 1 to 64';
    for my $bad (0, -1, 1.5, 65, 'two', '', undef, [2]) {
        dies_with(sub { Pello::threads($bad) }, $message, 'Pello::threads(' . ($bad // 'undef') . ')');
    }
    dies_with(sub { Pello::threads(1, 2) }, 'Usage: Pello::threads([n])', 'one argument at most');
    is(Pello::threads(), $default, 'a refused limit changes nothing');
    is(Pello::threads('3'), 3, 'a string of digits is a number');
    is(Pello::threads(64), 64, '64 is the most');
    Pello::threads($default);
};

done_testing;
