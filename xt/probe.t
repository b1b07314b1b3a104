# Author test: the configure-time checks of Makefile.PL (inc/PelloProbe.pm).
# A missing library or compiler must stop `perl Makefile.PL` with a message
# naming the Debian package, and the flags of the libraries that are found
# must reach the Makefile. Library rows are faked: modules that do not exist
# (pello-no-such-*), and pello-fake, a pkg-config file written here whose
# flags are easy to recognise.
use strict;
use warnings;
use Test::More;
BEGIN {
    plan skip_all => 'author test: set RELEASE_TESTING=1 to run it' unless $ENV{RELEASE_TESTING};
}
use Config;
use File::Copy qw(copy);
use File::Path qw(make_path);
use File::Temp qw(tempdir);
use FindBin;
use lib "$FindBin::Bin/../inc";
use PelloProbe;

my $top = "$FindBin::Bin/..";
my $cxx = $ENV{CXX} || 'g++';
my $fake_row    = { module => 'pello-no-such-lib', debian => 'libpello-no-such-dev', for => 'nothing at all' };
my $found_row   = { module => 'pello-fake', version => '1.1', debian => 'libpello-fake-dev', for => 'testing' };
my $too_new_row = { %$found_row, version => '1.3' };

my $pc_dir = tempdir(CLEANUP => 1);
open my $pc, '>', "$pc_dir/pello-fake.pc" or die $!;
print {$pc} <<'PC';
prefix=/nonexistent/pello-fake
Name: pello-fake
Description: a library that is only a pkg-config file
Version: 1.2
Cflags: -I${prefix}/include -DPELLO_FAKE_FLAG=1
Libs: -lm
PC
close $pc or die $!;
$ENV{PKG_CONFIG_PATH} = join ':', $pc_dir, grep { defined } $ENV{PKG_CONFIG_PATH};

subtest 'pkg-config table' => sub {
    is_deeply([PelloProbe::pkg_config()], ['', ''], 'an empty table needs nothing');

    my ($cflags, $libs) = PelloProbe::pkg_config($found_row);
    is_deeply([sort split ' ', $cflags], ['-DPELLO_FAKE_FLAG=1', '-I/nonexistent/pello-fake/include'],
              "a found module's compiler flags are returned");
    is($libs, '-lm', "a found module's linker flags are returned");

    for my $case (
        [[$fake_row],              qr/pello-no-such-lib \(for nothing at all\): Debian package libpello-no-such-dev/, 'a missing module'],
        [[$found_row, $fake_row],  qr/apt-get install libpello-no-such-dev\n\z/,   'only the missing row is named for installing'],
        [[$too_new_row],           qr/pello-fake >= 1.3 \(for testing\): Debian package libpello-fake-dev/, 'a module older than the least version'],
        [[$fake_row, { %$fake_row, module => 'pello-no-such-other' }], qr/apt-get install libpello-no-such-dev\n\z/, 'a package named once for two modules'],
    ) {
        my ($table, $message, $name) = @$case;
        my @flags = eval { PelloProbe::pkg_config(@$table) };
        like($@, $message, "$name: dies naming the package");
        is_deeply(\@flags, [], "$name: returns no flags");
    }

    local $ENV{PKG_CONFIG} = '/nonexistent/pkg-config';
    eval { PelloProbe::pkg_config($found_row) };
    like($@, qr/apt-get install pkg-config/, 'no pkg-config at all: names its package');
};

subtest 'C++20 compiler' => sub {
    ok(eval { PelloProbe::check_cxx20($cxx, '-std=c++20'); 1 }, "$cxx builds the C++20 probe") or diag $@;
    my $dir = tempdir(CLEANUP => 1);
    # A compiler that only knows older standards: plain C++17 cannot build it.
    eval { PelloProbe::check_cxx20($cxx, '-std=c++17 -pedantic-errors') };
    like($@, qr/needs a C\+\+20 compiler.*apt-get install g\+\+/s, 'a C++17-only compiler is refused, naming g++');
    eval { PelloProbe::check_cxx20("$dir/no-such-compiler", '-std=c++20') };
    like($@, qr/no-such-compiler.*apt-get install g\+\+/s, 'a missing compiler is refused, naming g++');
};

ok(eval { PelloProbe::check_perl_headers(); 1 }, "Perl's headers are found") or diag $@;

# The whole of Makefile.PL, in a copy of the distribution's configure files
# whose library table gains a row.
sub configure {
    my ($row, %env) = @_;
    my $dir = tempdir(CLEANUP => 1);
    make_path("$dir/inc", "$dir/lib");
    copy("$top/inc/PelloProbe.pm", "$dir/inc/") or die $!;
    copy("$top/lib/Pello.pm", "$dir/lib/") or die $!;
    open my $in, '<', "$top/Makefile.PL" or die $!;
    my $script = do { local $/; <$in> };
    if ($row) {
        my $text = join ', ', map { "$_ => '$row->{$_}'" } sort keys %$row;
        $script =~ s/^(my \@libraries = \(\n)/$1    { $text },\n/m or die 'Makefile.PL has no library table';
    }
    open my $out, '>', "$dir/Makefile.PL" or die $!;
    print {$out} $script;
    close $out or die $!;
    local @ENV{keys %env} = values %env;
    my $output = `cd "$dir" && "$^X" Makefile.PL 2>&1`;
    return ($? >> 8, $output, $dir);
}

subtest 'perl Makefile.PL' => sub {
    my ($status, $output, $dir) = configure($fake_row);
    is($status, 1, 'a missing library: status 1');
    like($output, qr/apt-get install libpello-no-such-dev/, 'a missing library: names its package');
    ok(!-e "$dir/Makefile", 'a missing library: no Makefile');

    ($status, $output, $dir) = configure($fake_row, AUTOMATED_TESTING => 1);
    is($status, 0, "a missing library under CPAN testers: status 0 without a Makefile (\"not applicable\")");
    ok(!-e "$dir/Makefile", 'a missing library under CPAN testers: no Makefile');

    ($status, $output, $dir) = configure(undef, CXX => "$dir/no-such-g++");
    is($status, 1, 'no compiler: status 1');
    like($output, qr/apt-get install g\+\+/, 'no compiler: names g++');

    ($status, $output, $dir) = configure($found_row);
    is($status, 0, 'a library that is found: status 0') or diag $output;
    open my $mf, '<', "$dir/Makefile" or return fail('a library that is found: a Makefile');
    my $makefile = do { local $/; <$mf> };
    like($makefile, qr/^INC = (?=.*-DPELLO_FAKE_FLAG=1(?:\s|$))(?=.*-I\/nonexistent\/pello-fake\/include\b)/m,
         "the library's compiler flags reach the Makefile");
    like($makefile, qr/^LDLOADLIBS = .*-lm\b/m, "the library's linker flags reach the Makefile");
};

done_testing;
