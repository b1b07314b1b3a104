# Builds the Pello extension the classic way:
#   perl Makefile.PL && make && make test && make install
# The binding, every engine source and every codec source are compiled as
# C++20 and linked into the one shared library of the module.
use strict;
use warnings;
use ExtUtils::MakeMaker;
use Config;

# The source list is the folders themselves: whatever .cpp files engine/ and
# codecs/ hold are part of the library, here and in the CMake build alike.
my @sources = ('Ext/Pello/Pello.cpp', sort(glob('engine/*.cpp')), sort(glob('codecs/*.cpp')));
my @headers = (glob('engine/*.h'), glob('codecs/*.h'));
my @objects = map { (my $o = $_) =~ s/\.cpp\z/\$(OBJ_EXT)/; $o } @sources;

my $cxx = $ENV{CXX} || 'g++';

# PNG: libspng, zlib and libdeflate, found through pkg-config as the CMake build finds
# them; the PNG writer deflates on a few threads.
my %png = (cflags => '', libs => '');
for my $what (qw(cflags libs)) {
    my $out = `pkg-config --$what spng zlib libdeflate 2>/dev/null`;
    die "Pello needs libspng, zlib and libdeflate (Debian: libspng-dev zlib1g-dev libdeflate-dev), found through pkg-config\n"
        if $? != 0;
    chomp $out;
    $png{$what} = $out;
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
    CCFLAGS       => "$Config{ccflags} -std=c++20 -fno-semantic-interposition -Wall -Wextra -Wno-unused-parameter",
    INC           => "-Iengine -Icodecs $png{cflags}",
    LIBS          => [$png{libs}],
    dynamic_lib   => { OTHERLDFLAGS => '-pthread' },
    XS            => {},
    C             => [],
    OBJECT        => join(' ', @objects),
    PREREQ_PM     => { 'XSLoader' => 0, 'File::Temp' => 0, 'POSIX' => 0, 'Scalar::Util' => 0 },
    TEST_REQUIRES => { 'Test::More' => '0.88' },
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
