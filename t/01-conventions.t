# How every method takes its arguments, checks them and returns its result.
use strict;
use warnings;
use Test::More;
use Scalar::Util qw(refaddr);
use B ();

use Pello;

my $here = quotemeta __FILE__;

# Dies with exactly $message followed by Perl's location of the calling line.
sub dies_with {
    my ($code, $message, $name) = @_;
    my $line = (caller)[2];
    local $@;
    eval { $code->(); 1 } and return fail("$name: did not die");
    like($@, qr/\A\Q$message\E at $here line \d+\.\n\z/, $name);
}

my @table = qw(
    Pello::constant Pello::Image::Debug Pello::Image::new Pello::Image::newFromGif
    Pello::Image::newFromXbm Pello::Image::newFromPello Pello::Image::DESTROY
    Pello::Image::__Gif Pello::Image::__Pello Pello::Image::transparent
    Pello::Image::getBounds Pello::Image::rgb Pello::Image::boundsSafe
    Pello::Image::getPixel Pello::Image::setPixel Pello::Image::line
    Pello::Image::dashedLine Pello::Image::polygon Pello::Image::filledPolygon
    Pello::Image::rectangle Pello::Image::filledRectangle Pello::Image::arc
    Pello::Image::fillToBorder Pello::Image::fill Pello::Image::setBrush
    Pello::Image::setTile Pello::Image::setStyle Pello::Image::colorAllocate
    Pello::Image::colorClosest Pello::Image::colorExact Pello::Image::colorsTotal
    Pello::Image::interlaced Pello::Image::colorDeallocate Pello::Image::copy
    Pello::Image::copyResized Pello::Image::char Pello::Image::charUp
    Pello::Image::string Pello::Image::stringUp Pello::Font::Small Pello::Font::Large
    Pello::Font::MediumBold Pello::Font::Tiny Pello::Font::nchars Pello::Font::offset
    Pello::Font::width Pello::Font::height
    Pello::Image::lineWidth Pello::Image::filledEllipse Pello::Image::pieSlice
    Pello::Image::chord Pello::Image::polyline Pello::Image::lines Pello::Image::clipRect
    Pello::Image::__newFromGifData Pello::Image::__GifData
    Pello::Image::newFromPng Pello::Image::__Png Pello::Image::__newFromPngData
    Pello::Image::__PngData Pello::threads
    Pello::_handle_classes Pello::_limits
    Pello::Image::__newFromJpegData Pello::Image::__newFromWebpData
    Pello::Image::__newFromPngDataWith Pello::Image::__newFromRGBA Pello::Image::rgba
    Pello::Image::__resampled
    Pello::Image::fillPath Pello::Image::strokePath
);

subtest 'the method table' => sub {
    is(scalar @table, 71, 'the table lists 71 methods');
    no strict 'refs';
    ok(defined &{$_}, "$_ is defined") for @table;
    ok(!defined &Pello::Debug, 'Pello::Debug is not defined');
    # Every native subroutine of the three packages is one of the table's.
    my %in_table = map { $_ => 1 } @table;
    for my $package (qw(Pello Pello::Image Pello::Font)) {
        my $stash = \%{"${package}::"};
        for my $name (sort keys %$stash) {
            my $full = "${package}::$name";
            next unless defined &{$full};
            my $cv = B::svref_2object(\&{$full});
            next unless $cv->XSUB;
            # Perl's own: the loader's entry point and the constant functions.
            next if $name eq 'bootstrap' || $cv->CvFLAGS & B::CVf_CONST;
            ok($in_table{$full}, "native $full is in the table");
        }
    }
};

subtest 'the count is checked before anything else' => sub {
    dies_with(sub { Pello::Image::colorsTotal(Pello::Image->new, 1) },
        'Usage: Pello::Image::colorsTotal(image)', 'one argument too many');
    dies_with(sub { Pello::Image::getBounds('not an image', 2) },
        'Usage: Pello::Image::getBounds(image)', 'before the handle test');
    dies_with(sub { Pello::Image::rgb() }, 'Usage: Pello::Image::rgb(image,color)', 'too few');
    dies_with(sub { Pello::Image::new(1, 2, 3, 4) },
        'Usage: Pello::Image::new(packname="Pello::Image", x=64, y=64)', 'new with four');
    dies_with(sub { Pello::Image::transparent() }, 'Usage: Pello::Image::transparent(image, ...)',
        'transparent needs the image');
    dies_with(sub { Pello::Image::interlaced() }, 'Usage: Pello::Image::interlaced(image, ...)',
        'interlaced needs the image');
    dies_with(sub { Pello::Image::DESTROY() }, 'Usage: Pello::Image::DESTROY(image)', 'DESTROY');
    dies_with(sub { Pello::constant('a') }, 'Usage: Pello::constant(name,arg)', 'constant');
    dies_with(sub { Pello::Image->Debug(1, 2) }, 'Usage: Pello::Debug([1|0])', 'Debug names Pello::Debug');
};

subtest 'optional further arguments are used or ignored' => sub {
    my $im = Pello::Image->new(4, 4);
    is($im->transparent(3, 'ignored', 'too'), 3, 'transparent uses only the first of three');
    is($im->interlaced(1, 2, 3), 1, 'interlaced uses only the first');
};

subtest 'image handles' => sub {
    my $im = Pello::Image->new(4, 4);
    dies_with(sub { Pello::Image::getBounds($$im) }, 'image is not of type Pello::Image',
        'a plain integer holding a valid address');
    dies_with(sub { Pello::Image::getBounds([]) }, 'image is not of type Pello::Image',
        'an unblessed reference');
    dies_with(sub { Pello::Image::getBounds(Pello::Font->Small) }, 'image is not of type Pello::Image',
        'a font');

    # Derived classes are refused by the methods, but DESTROY frees them.
    @My::Image::ISA = ('Pello::Image');
    my $owner = Pello::Image->new(3, 3);
    my $address = $$owner;
    $$owner = 0;    # hand the record over to the derived object
    my $derived = bless \$address, 'My::Image';
    dies_with(sub { $derived->getBounds }, 'image is not of type Pello::Image', 'a derived object');
    ok(eval { Pello::Image::DESTROY($derived); 1 }, 'DESTROY accepts a derived object');
    is($$derived, 0, 'and clears its handle');

    dies_with(sub { Pello::Image::DESTROY(42) }, 'image is not a reference', 'DESTROY of a plain value');
};

subtest 'results' => sub {
    my $im = Pello::Image->new(4, 4);
    my $back = $im->colorDeallocate(0);
    is(refaddr($back), refaddr($im), 'a method without a result returns its invocant');
    my @list = $im->colorDeallocate(0);
    is(scalar @list, 1, 'as a list of one element');
    is(refaddr($list[0]), refaddr($im), 'holding the invocant');

    $im->colorAllocate(10, 20, 30);
    is_deeply([$im->rgb(0)], [10, 20, 30], 'a list in list context');
    my $last = $im->rgb(0);
    is($last, 30, 'the last element in scalar context');
    is_deeply([$im->getBounds], [4, 4], 'getBounds');
    is($im->colorExact(1, 1, 1), -1, '-1 comes back as the integer -1');
};

subtest 'arguments are converted as integers' => sub {
    my $im = Pello::Image->new(3, 3);
    no warnings qw(numeric uninitialized);
    is($im->colorAllocate('12abc', 3.9, undef), 0, 'odd values are accepted');
    is_deeply([$im->rgb('0 but true')], [12, 3, 0], 'leading number, truncation, undef as 0');
    is_deeply([$im->rgb(-0.9)], [12, 3, 0], 'a fraction truncates toward zero');
};

subtest 'destroyed images' => sub {
    my $im = Pello::Image->new(5, 5);
    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, @_ };
    $im->DESTROY;
    is($$im, 0, 'DESTROY clears the handle');
    dies_with(sub { $im->getBounds }, 'image is a destroyed Pello::Image object',
        'a method on a destroyed image');
    ok(eval { $im->DESTROY; 1 }, 'a second DESTROY does nothing');
    undef $im;    # Perl's own DESTROY on the cleared handle
    is_deeply(\@warnings, [], 'and nothing warns');
    my $zero = bless \(my $z = 0), 'Pello::Image';
    dies_with(sub { $zero->colorsTotal }, 'image is a destroyed Pello::Image object', 'a zero address');
};

subtest 'threads do not copy images' => sub {
    require Config;
    plan skip_all => 'this perl has no threads' unless $Config::Config{useithreads};
    require threads;
    my $im = Pello::Image->new(7, 3);
    my $in_thread = threads->create(sub { ref $im eq 'Pello::Image' ? 'copied' : 'skipped' })->join;
    is($in_thread, 'skipped', 'the thread sees no image object');
    is_deeply([$im->getBounds], [7, 3], 'the parent still has its image');
};

done_testing;
