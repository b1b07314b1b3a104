package PelloProbe;
# Configure-time checks for Makefile.PL: a C++20 compiler, Perl's headers and
# the libraries found through pkg-config. Each check either returns what the
# build needs or dies with a message that says what is missing and which
# Debian package provides it, so that `perl Makefile.PL` stops with that
# message instead of `make` failing half way through.
#
# Only core modules are used here: `cpanm -L` hides every module that is not
# part of Perl itself (Debian's vendor modules included), and a helper in
# configure_requires would then have to be fetched before the probing starts.
# pkg-config is asked directly; it is the same tool the CMake build asks.
#
# This file is part of the distribution, not of the installed module.
use strict;
use warnings;
use Config;
use File::Temp ();

# A small program that needs the C++20 language and library features the
# sources use: concepts, <bit>, <span>.
my $cxx20_program = <<'CPP';
#include <bit>
#include <concepts>
#include <cstdint>
#include <span>

template <std::unsigned_integral T>
constexpr int ones(T value) { return std::popcount(value); }

int main()
{
    static constexpr std::uint32_t words[] = {1u, 3u};
    std::span<const std::uint32_t> view(words);
    return ones(view[0] | view[1]) == 2 ? 0 : 1;
}
CPP

# The first lines of a tool's output, indented for a message.
sub _excerpt {
    my ($output) = @_;
    my @lines = grep { /\S/ } split /\n/, $output // '';
    splice @lines, 8, @lines - 8, '...' if @lines > 8;
    return join '', map { "    $_\n" } @lines;
}

# Compiles and links the probe program with "$cxx $flags"; dies when that fails.
sub check_cxx20 {
    my ($cxx, $flags) = @_;
    my $dir = File::Temp->newdir('pello-probe-XXXXXX', TMPDIR => 1);
    my $source = "$dir/probe.cpp";
    my $program = "$dir/probe";
    open my $fh, '>', $source or die "Cannot write $source: $!\n";
    print {$fh} $cxx20_program;
    close $fh or die "Cannot write $source: $!\n";
    my $output = `$cxx $flags -o "$program" "$source" 2>&1`;
    return if $? == 0 && -x $program;
    die "Pello needs a C++20 compiler, and '$cxx -std=c++20' cannot build a small C++20 program:\n"
      . _excerpt($output)
      . "On Debian, install the compiler with: apt-get install g++   (g++ 10 or later),\n"
      . "or name another C++20 compiler in the CXX environment variable.\n";
}

# Dies unless the interpreter's headers, which the binding is compiled
# against, are where MakeMaker will look for them.
sub check_perl_headers {
    my $header = "$Config{archlibexp}/CORE/perl.h";
    return if -f $header;
    my ($series) = $Config{version} =~ /\A(\d+\.\d+)/;
    die "Pello is compiled against Perl's headers, and $header is missing.\n"
      . "On Debian they come with the package libperl$series (apt-get install libperl$series).\n";
}

# Asks pkg-config for each row of the table
#   { module => 'libspng', version => '0.7', debian => 'libspng-dev', for => 'PNG files' }
# (version optional: the least one accepted) and returns the compiler flags
# and the linker flags of them all. Dies naming every missing row's Debian
# package; pkg-config itself comes from the package pkg-config.
sub pkg_config {
    my (@table) = @_;
    return ('', '') unless @table;
    my $tool = $ENV{PKG_CONFIG} || 'pkg-config';
    my $version = `$tool --version 2>&1`;
    if ($? != 0) {
        die "Pello finds its libraries with pkg-config, and '$tool' cannot be run.\n"
          . "On Debian, install it with: apt-get install pkg-config\n";
    }
    my @missing;
    for my $row (@table) {
        my $want = defined $row->{version} ? "$row->{module} >= $row->{version}" : $row->{module};
        my $output = `$tool --print-errors --exists "$want" 2>&1`;
        push @missing, [$row, $want, $output] if $? != 0;
    }
    if (@missing) {
        my $message = "Pello needs these libraries, which pkg-config cannot find:\n";
        for my $m (@missing) {
            my ($row, $want, $output) = @$m;
            $message .= "  $want (for $row->{for}): Debian package $row->{debian}\n" . _excerpt($output);
        }
        my %seen;
        my @packages = grep { !$seen{$_}++ } map { $_->[0]{debian} } @missing;
        die $message . "On Debian, install them with: apt-get install @packages\n";
    }
    my @modules = map { $_->{module} } @table;
    my $cflags = `$tool --cflags @modules`;
    die "pkg-config --cflags @modules failed\n" if $? != 0;
    my $libs = `$tool --libs @modules`;
    die "pkg-config --libs @modules failed\n" if $? != 0;
    s/\A\s+|\s+\z//g for $cflags, $libs;
    return ($cflags, $libs);
}

1;
