# One error convention: errstr of Pello::Image, Pello::Animation and
# Pello::Face, set by every failure and cleared by every success; readers
# that stop at once on what is not theirs; images without pixels written
# nowhere; and the other faults found by using the module as a server would.
use strict;
use warnings;
use File::Temp ();
use Test::More;

use Pello;

my $dir = File::Temp->newdir;
my $font = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';

sub in_memory { my ($bytes) = @_; open my $fh, '<', \$bytes or die; $fh }

# Runs perl code in a child with this @INC (and, given, an address-space
# limit in KiB); its output, with its errors.
sub child_perl {
    my ($code, $address_space, @args) = @_;
    my $pid = open my $child, '-|';
    die "cannot fork: $!" unless defined $pid;
    if (!$pid) {
        open STDERR, '>&', \*STDOUT or die;
        my @perl = ($^X, (map { "-I$_" } grep { !ref } @INC), '-e', $code, @args);
        exec @perl unless $address_space;
        exec '/bin/sh', '-c', 'ulimit -v "$0" && exec "$@"', $address_space, @perl;
        die "cannot run: $!";
    }
    my $out = do { local $/; <$child> };
    close $child;
    return $out;
}

my $im = Pello::Image->new(6, 4);
$im->colorAllocate(255, 255, 255);
$im->colorAllocate(0, 0, 200);
$im->filledRectangle(1, 1, 4, 2, 1);
my $gif = $im->gif;
my $anim = Pello::Animation->new;
$anim->add($im, delay => 2) for 1 .. 2;
my $anim_gif = $anim->finish;

subtest 'errstr is set by each failure and cleared by each success' => sub {
    my @cases = (
        ['Pello::Image', sub { Pello::Image->newFromGif(in_memory("GIF89a\x01")) },
            sub { Pello::Image->newFromGif(in_memory($gif)) }, 'damaged or unsupported data'],
        ['Pello::Image', sub { Pello::Image->newFromPng(in_memory('not a png at all')) },
            sub { Pello::Image->newFromPng(in_memory($im->png)) }, 'not a file of this format'],
        ['Pello::Image', sub { Pello::Image->newFromFile("$dir/missing.gif") },
            sub { Pello::Image->newFromGif(in_memory($gif)) }, qr/missing\.gif: No such file/],
        ['Pello::Animation', sub { Pello::Animation->newFromGif(in_memory('GIF89a')) },
            sub { Pello::Animation->newFromGif(in_memory($anim_gif)) }, 'damaged or unsupported data'],
        (-r $font ? (['Pello::Face', sub { Pello::Face->new('/no/such/font.ttf') },
            sub { Pello::Face->new($font) }, qr/\Acannot open \/no\/such\/font\.ttf/]) : ()),
    );
    for my $case (@cases) {
        my ($class, $fail, $succeed, $why) = @$case;
        is($fail->(), undef, "$class: a failure gives undef");
        ref $why ? like($class->errstr, $why, "$class: errstr says why")
                 : is($class->errstr, $why, "$class: errstr says why");
        ok($succeed->(), "$class: then a success");
        is($class->errstr, '', "$class: clears errstr");
    }
    if (-r $font) {
        Pello::Face->new('/no/such/font.ttf');
        is(Pello::Face->error, Pello::Face->errstr, 'Pello::Face->error is errstr by its older name');
    }
};

subtest 'an animation cut inside its first image is no animation' => sub {
    # The header, the screen and the first image's descriptor: cut a few
    # bytes into its data, and at every byte up to there.
    my $first_data = index($anim_gif, ',') + 10;
    for my $cut ($first_data - 10, $first_data, $first_data + 2) {
        is(Pello::Animation->newFromGif(in_memory(substr $anim_gif, 0, $cut)), undef, "cut after $cut bytes: undef");
        is(Pello::Animation->errstr, 'damaged or unsupported data', '... and why');
    }
    ok(Pello::Animation->newFromGif(in_memory($anim_gif)), 'the whole file reads');
};

subtest 'an endless stream is refused at once, with little memory' => sub {
    plan skip_all => 'needs /proc/self/status and /usr/bin/yes' unless -r '/proc/self/status' && -x '/usr/bin/yes';
    my $peak = sub { open my $s, '<', '/proc/self/status' or die; my ($kb) = map { /^VmHWM:\s+(\d+)/ ? $1 : () } <$s>; $kb };
    my $before = $peak->();
    open my $zero, '<:raw', '/dev/zero' or die "/dev/zero: $!";
    is(Pello::Image->newFromPng($zero), undef, 'newFromPng on /dev/zero: undef');
    is(Pello::Image->errstr, 'not a file of this format', 'refused by its signature');
    for my $reader (qw(newFromPng newFromGif newFromXbm)) {
        my $pid = open my $yes, '-|', '/usr/bin/yes';
        is(Pello::Image->$reader($yes), undef, "$reader on a pipe from yes: undef");
        kill 'TERM', $pid;
        close $yes;
    }
    cmp_ok($peak->() - $before, '<', 64 * 1024, 'the peak of resident memory grew by less than 64 MiB');
};

subtest 'an image without pixels is written nowhere' => sub {
    for my $size ([-3, -3], [0, 5], [5, 0]) {
        my $none = Pello::Image->new(@$size);
        for my $format (qw(gif pello png)) {
            is($none->$format, undef, "@$size: $format gives undef");
        }
        is(Pello::Image->errstr, 'an image without pixels cannot be written', '... saying why');
        for my $ext (qw(gif png pello)) {
            my $path = "$dir/none.$ext";
            ok(!eval { $none->save($path); 1 }, "@$size: save as .$ext dies");
            like($@, qr/an image without pixels cannot be saved/, '... saying why');
            ok(!-e $path, '... and writes no file');
        }
    }
};

subtest 'use Pello makes every class available' => sub {
    my $out = child_perl(q{use Pello; print join ',', map { $_->can('new') || $_->can('Small') ? 1 : 0 }
        qw(Pello::Image Pello::Font Pello::Face Pello::Polygon Pello::Animation)});
    is($out, '1,1,1,1,1', 'images, fonts, faces, polygons and animations');
};

subtest 'an animation takes an image whose transparent index is beyond 255' => sub {
    my $frame = Pello::Image->new(4, 4);
    $frame->colorAllocate(0, 0, 0) for 1 .. 2;
    $frame->setPixel(1, 1, 1);
    for my $index (300, 256, -7) {
        $frame->transparent($index);
        my $a = Pello::Animation->new;
        ok(eval { $a->add($frame, delay => 1); 1 }, "transparent $index: added") or diag($@);
        my $back = Pello::Animation->newFromGif(in_memory($a->finish))->next;
        my $still = Pello::Image->newFromGif(in_memory($frame->gif));
        my $want = $index < 0 ? -1 : $index & 0xFF;
        is($back->{transparent}, $want, "transparent $index: the frame stores $want");
        is($still->transparent, $want, '... as the GIF writer stores it');
    }
    ok(!eval { Pello::Animation->new->add($frame, transparent => 300); 1 }, 'given as an option, 300 still dies');
};

subtest 'running out of memory is reported as such' => sub {
    plan skip_all => 'the address-space limit does not mix with the address sanitizer'
        if ($ENV{LD_PRELOAD} // '') =~ /asan/;
    # A 34-byte GIF claiming 16384 x 16384 (within the default pixel limit),
    # read in a child whose address space is limited to 192 MiB.
    my $tiny = "GIF89a" . pack('v v C C C', 16384, 16384, 0, 0, 0)
        . ',' . pack('v v v v C', 0, 0, 16384, 16384, 0) . "\x02\x07" . ("\x00" x 7) . "\x00;";
    my $path = "$dir/tiny.gif";
    open my $fh, '>:raw', $path or die; print {$fh} $tiny; close $fh;
    my $code = 'use Pello; open my $f, "<:raw", shift or die; '
        . 'print defined(Pello::Image->newFromGif($f)) ? "read" : Pello::Image->errstr';
    my $out = child_perl($code, 192 * 1024, $path);
    like($out, qr/\A(?:out of memory|read)\z/, 'the child answers');
    is($out, 'out of memory', 'out of memory, not damaged data');
};

subtest 'save keeps permissions and writes through symbolic links' => sub {
    my $path = "$dir/kept.png";
    $im->save($path);
    chmod 0640, $path or die;
    $im->save($path);
    is((stat $path)[2] & 07777, 0640, 'an existing file keeps its permissions');
    my $old_umask = umask 027;
    $im->save("$dir/new.png");
    is((stat "$dir/new.png")[2] & 07777, 0640, 'a new one gets 0666 less the umask');
    umask $old_umask;

    SKIP: {
        skip 'no symbolic links here', 6 unless eval { symlink('', ''); 1 };
        mkdir "$dir/sub" or die;
        my $target = "$dir/sub/target.gif";
        Pello::Image->new(2, 2)->save($target);
        symlink('sub/target.gif', "$dir/link.gif") or die "symlink: $!";
        symlink('link.gif', "$dir/link2.gif") or die "symlink: $!";
        $im->save("$dir/link2.gif");
        ok(-l "$dir/link.gif" && -l "$dir/link2.gif", 'the links stay links');
        is(join('x', Pello::Image->newFromFile($target)->getBounds), '6x4', 'the file they name is written');
        opendir my $d, "$dir/sub" or die;
        is_deeply([sort grep { !/\A\.\.?\z/ } readdir $d], ['target.gif'], 'with no temporary file left');
        symlink('sub/later.gif', "$dir/dangling.gif") or die;
        $im->save("$dir/dangling.gif");
        ok(-l "$dir/dangling.gif", 'a link to nowhere stays a link');
        ok(-f "$dir/sub/later.gif", 'and the file it names is created');
        symlink('loop.gif', "$dir/loop.gif") or die;
        ok(!eval { $im->save("$dir/loop.gif"); 1 } && $@ =~ /too many symbolic links/, 'a loop of links dies');
    }
};

done_testing;
