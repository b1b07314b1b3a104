# Builds the Pello extension the classic way:
#   perl Makefile.PL && make && make test && make install
# The binding, every engine source and every codec source are compiled as
# C++20 and linked into the one shared library of the module.
#
# Before it writes the Makefile, this script checks for what the build needs
# (inc/PelloProbe.pm): a C++20 compiler, Perl's headers and each library of
# the table below. When one is missing it stops with a message naming the
# Debian package to install, and writes no Makefile.
use strict;
use warnings;
use ExtUtils::MakeMaker 6.64;
use Config;
use lib 'inc';
use PelloProbe;

# The libraries found through pkg-config, one row each:
#   module   the pkg-config module name
#   version  (optional) the least version accepted
#   debian   the Debian package that provides it
#   for      what Pello uses it for, for the message when it is missing
# Their compiler flags and linker flags go into the build.
my @libraries = (
    { module => 'freetype2', debian => 'libfreetype-dev', for => 'scalable text (Pello::Face)' },
    { module => 'harfbuzz',  debian => 'libharfbuzz-dev', for => 'text shaping (Pello::Face)' },
    { module => 'spng',       debian => 'libspng-dev',     for => 'reading PNG files' },
    { module => 'libdeflate', debian => 'libdeflate-dev',  for => 'inflating PNG image data' },
    { module => 'zlib',       debian => 'zlib1g-dev',      for => 'the checksums of PNG files' },
    { module => 'libjpeg',    debian => 'libjpeg62-turbo-dev', for => 'reading JPEG files' },
    { module => 'libwebp',    debian => 'libwebp-dev',     for => 'reading WebP files' },
    { module => 'libwebpdemux', debian => 'libwebp-dev',   for => 'the first frame of animated WebP files' },
);

# The source list is the folders themselves: whatever .cpp files Ext/Pello/,
# engine/ (with its generated fonts in engine/fonts/) and codecs/ hold are part
# of the module, here and in the CMake build alike.
# The bootstrap's file is named, so that the module always has an object.
my @sources = ('Ext/Pello/Pello.cpp', grep({ $_ ne 'Ext/Pello/Pello.cpp' } sort(glob('Ext/Pello/*.cpp'))),
               sort(glob('engine/*.cpp')), sort(glob('engine/fonts/*.cpp')), sort(glob('codecs/*.cpp')));
my @headers = (glob('Ext/Pello/*.h'), glob('engine/*.h'), glob('codecs/*.h'));
my @objects = map { (my $o = $_) =~ s/\.cpp\z/\$(OBJ_EXT)/; $o } @sources;

my $cxx = $ENV{CXX} || 'g++';
my $ccflags = "$Config{ccflags} -std=c++20 -fno-semantic-interposition -Wall -Wextra -Wno-unused-parameter";

my ($library_cflags, $library_libs) = eval {
    PelloProbe::check_cxx20($cxx, $ccflags);
    PelloProbe::check_perl_headers();
    PelloProbe::pkg_config(@libraries);
};
if (!defined $library_cflags) {
    print STDERR "\n$@\n";
    # CPAN testers count a configure step that ends without a Makefile and
    # with status 0 as "not applicable here" rather than as a failure.
    exit($ENV{AUTOMATED_TESTING} ? 0 : 1);
}

WriteMakefile(
    NAME          => 'Pello',
    VERSION_FROM  => 'lib/Pello.pm',
    ABSTRACT_FROM => 'lib/Pello.pm',
    AUTHOR        => 'The Pello developers',
    LICENSE       => 'perl',
    MIN_PERL_VERSION => '5.010',
    CC            => $cxx,
    LD            => $cxx,
    CCFLAGS       => $ccflags,
    INC           => "-Iengine -Icodecs $library_cflags",
    LIBS          => [$library_libs],
    dynamic_lib   => { OTHERLDFLAGS => '-pthread' },
    XS            => {},
    C             => [],
    OBJECT        => join(' ', @objects),
    CONFIGURE_REQUIRES => {
        'ExtUtils::MakeMaker' => '6.64',
        'File::Temp'          => '0.19',
        'lib'                 => 0,
    },
    BUILD_REQUIRES => { 'ExtUtils::MakeMaker' => '6.64' },
    PREREQ_PM     => {
        'Carp' => 0, 'Exporter' => '5.57', 'POSIX' => 0, 'Scalar::Util' => 0,
        'Symbol' => 0, 'XSLoader' => 0, 'File::Temp' => 0,
    },
    TEST_REQUIRES => {
        'Test::More' => '0.88', 'FindBin' => 0, 'Pod::Checker' => 0, 'lib' => 0,
        'B' => 0, 'Errno' => 0, 'File::Temp' => 0, 'IO::File' => 0, 'Scalar::Util' => 0,
    },
    # Written in the older, flat form of the metadata, which MakeMaker turns
    # into the current one in META.json (repository and bugtracker as links).
    META_MERGE    => {
        resources => {
            homepage   => 'https://pello.example.org/',
            repository => 'https://git.pello.example.org/pello.git',
            bugtracker => 'https://git.pello.example.org/pello/issues',
            license    => 'https://dev.perl.org/licenses/',
        },
        no_index => { directory => [qw(xt examples)] },    # MakeMaker adds t and inc
    },
    dist          => { COMPRESS => 'gzip -9f', SUFFIX => 'gz' },
    clean         => { FILES => join(' ', @objects) },
    test          => { TESTS => 't/*.t' },
);

# MakeMaker's own suffix rule would drop objects of sub-folder sources into the
# top folder; these rules put each object beside its source.
sub MY::postamble {
    my $rules = '';
    for my $i (0 .. $#sources) {
        my $src = $sources[$i];
        (my $obj = $objects[$i]) =~ s/\$\(OBJ_EXT\)/\$(OBJ_EXT)/;
        $rules .= "$obj: $src @headers\n"
                . "\t\$(CCCMD) \$(CCCDLFLAGS) \"-I\$(PERL_INC)\" \$(PASTHRU_DEFINE) \$(DEFINE) -o \$@ $src\n\n";
    }
    return $rules;
}
