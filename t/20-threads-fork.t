# fork after threaded work: the children and a grandchild of a process whose
# helper threads are alive (and idle) must run threaded work at once, with
# no deadlock, and get what the parent gets. Every process runs under an
# alarm, so a hang is a failure, not a stuck test.
use strict;
use warnings;
use Test::More;
use POSIX ();
use FindBin;
use lib "$FindBin::Bin/lib";
use PelloThreaded;

use Pello;

my @operations = threaded_operations(gif_size => 4096);
Pello::threads(4);
my %want = map { $_->[0] => digest_of($_->[1]->()) } @operations;
cmp_ok(task_count(), '>', 1, 'the parent has helpers alive when it forks');

# Runs every operation and exits 0 when each gives what the parent got; a
# process that hangs is ended by its alarm.
sub check_all {
    my ($who) = @_;
    alarm 60;
    for my $op (@operations) {
        my $got = digest_of($op->[1]->());
        if ($got ne $want{ $op->[0] }) {
            print STDERR "# $who: $op->[0] differs\n";
            POSIX::_exit(1);
        }
    }
    # Its own helpers did part of it (they are kept after the calls).
    if (task_count() < 2) {
        print STDERR "# $who: no helper thread\n";
        POSIX::_exit(1);
    }
    return 1;
}

# Forks a child that runs `work`; returns its pid.
sub spawn {
    my ($work) = @_;
    my $pid = fork;
    die "fork: $!" unless defined $pid;
    if ($pid == 0) {
        my $ok = eval { $work->(); 1 };
        print STDERR "# $@" unless $ok;
        POSIX::_exit($ok ? 0 : 1);
    }
    return $pid;
}

# The status of the child, waiting at most 90 seconds before killing it.
sub reap {
    my ($pid) = @_;
    for (1 .. 900) {
        my $done = waitpid($pid, POSIX::WNOHANG());
        return $? if $done == $pid;
        select(undef, undef, undef, 0.1);
    }
    kill 'KILL', $pid;
    waitpid($pid, 0);
    return 'hung';
}

my @children = map {
    my $n = $_;
    spawn(sub {
        check_all("child $n");
        return unless $n == 1;
        # The first child, its own helpers now alive, forks a grandchild.
        my $grandchild = spawn(sub { check_all('grandchild') });
        my $status = reap($grandchild);
        die "the grandchild ended with $status\n" unless $status eq '0';
        check_all("child $n, after its child");
    });
} 1 .. 3;
is(reap($children[$_ - 1]), 0, "child $_ (the first with a grandchild) did the work and ended") for 1 .. 3;

# The parent's helpers still work after its forks.
is_deeply({ map { $_->[0] => digest_of($_->[1]->()) } @operations }, \%want, 'the parent after forking');

# The limit comes along.
my $pid = spawn(sub { die "limit\n" unless Pello::threads() == 4 });
is(reap($pid), 0, 'the child has the parent\'s limit');

done_testing;
