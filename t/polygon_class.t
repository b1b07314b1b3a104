# The Pello::Polygon class on its own (no image, no XS).
use strict;
use warnings;
use Test::More;

use Pello::Polygon;

sub poly { my $p = Pello::Polygon->new; $p->addPt(@$_) for @_; $p }
sub pts  { [map { [@$_] } $_[0]->vertices] }

subtest 'building and reading' => sub {
    my $p = Pello::Polygon->new;
    isa_ok($p, 'Pello::Polygon');
    is($p->length, 0, 'a new polygon has no vertices');
    is_deeply([$p->getPt(0)], [], 'and no vertex 0');
    is_deeply([$p->bounds], [], 'and no bounds');

    is($p->addPt(0, 0), $p, 'addPt returns the polygon');
    $p->addPt(10, 0)->addPt(0, 10);
    is($p->length, 3, 'three vertices');
    is_deeply([$p->getPt(1)], [10, 0], 'getPt gives x then y');
    is_deeply([$p->getPt($_)], [], "getPt($_) is out of range") for 3, -1, -3;
    is_deeply([$p->getPt('2')], [0, 10], 'an index as a string');

    my @v = $p->vertices;
    is_deeply(\@v, [[0, 0], [10, 0], [0, 10]], 'vertices in order');
    $v[0][0] = 99;
    is_deeply([$p->getPt(0)], [0, 0], 'vertices are copies');

    eval { $p->addPt(1) };
    like($@, qr/^Usage: \$poly->addPt\(x, y\)/, 'addPt needs two coordinates');
    is($p->length, 3, 'and adds nothing then');
};

subtest 'changing and deleting vertices' => sub {
    my $p = poly([1, 1], [2, 2], [3, 3], [4, 4]);
    is($p->setPt(1, 20, 21), $p, 'setPt returns the polygon');
    is_deeply([$p->getPt(1)], [20, 21], 'and changes the vertex');
    is_deeply([$p->setPt(4, 0, 0)], [], 'setPt past the end: empty list');
    is_deeply([$p->setPt(-1, 0, 0)], [], 'setPt at a negative index: empty list');
    is_deeply(pts($p), [[1, 1], [20, 21], [3, 3], [4, 4]], 'neither changed anything');

    is_deeply([$p->deletePt(1)], [20, 21], 'deletePt returns the deleted vertex');
    is_deeply(pts($p), [[1, 1], [3, 3], [4, 4]], 'the later vertices move down');
    is_deeply([$p->deletePt(3)], [], 'deletePt out of range: empty list');
    is_deeply([$p->deletePt(-1)], [], 'a negative index is not counted from the end');
    is($p->length, 3, 'nothing deleted by those');
    $p->deletePt(0) for 1 .. 3;
    is($p->length, 0, 'every vertex deleted');
    is_deeply([$p->bounds], [], 'no bounds left');
};

subtest 'bounds' => sub {
    my @cases = (
        [[[5, 7]], [5, 7, 5, 7], 'one vertex'],
        [[[3, -2], [-4, 8], [10, 1]], [-4, -2, 10, 8], 'extremes from different vertices'],
        [[[0, 0], [0, 0]], [0, 0, 0, 0], 'repeated vertex'],
        [[[2.5, 1], [-0.5, 3.25]], [-0.5, 1, 2.5, 3.25], 'fractions kept'],
    );
    for my $c (@cases) {
        is_deeply([poly(@{ $c->[0] })->bounds], $c->[1], $c->[2]);
    }
};

subtest 'offset, scale, transform' => sub {
    my $tri = sub { poly([0, 0], [10, 0], [0, 10]) };
    my @cases = (
        [sub { $_[0]->offset(3, -4) },                  [[3, -4], [13, -4], [3, 6]],  'offset'],
        [sub { $_[0]->scale(2, 3) },                    [[0, 0], [20, 0], [0, 30]],   'scale x and y'],
        [sub { $_[0]->scale(0.5) },                     [[0, 0], [5, 0], [0, 5]],     'scale both by one factor'],
        [sub { $_[0]->scale(-1, 1) },                   [[0, 0], [-10, 0], [0, 10]],  'mirror'],
        [sub { $_[0]->transform(1, 0, 1, 0, 3, 4) },    [[3, 4], [13, 4], [3, 14]],   'transform as offset'],
        [sub { $_[0]->transform(2, 0, 3, 0, 0, 0) },    [[0, 0], [20, 0], [0, 30]],   'transform as scale'],
        [sub { $_[0]->transform(1, 0, 1, 0.5, 0, 0) },  [[0, 0], [10, 0], [5, 10]],   'ry: x moves with y'],
        [sub { $_[0]->transform(1, 0.5, 1, 0, 0, 0) },  [[0, 0], [10, 5], [0, 10]],   'rx: y moves with x'],
        [sub { $_[0]->transform(0, 1, 0, -1, 0, 0) },   [[0, 0], [0, 10], [-10, 0]],  'a quarter turn, clockwise on screen'],
        [sub { $_[0]->offset(1, 1)->scale(2)->offset(-1, 0) }, [[1, 2], [21, 2], [1, 22]], 'chained'],
    );
    for my $c (@cases) {
        my $p = $tri->();
        my $r = $c->[0]->($p);
        is($r, $p, "$c->[2]: returns the polygon");
        is_deeply(pts($p), $c->[1], "$c->[2]: vertices");
    }
    my $empty = Pello::Polygon->new;
    $empty->offset(1, 1)->scale(2)->transform(1, 2, 3, 4, 5, 6);
    is($empty->length, 0, 'an empty polygon stays empty');

    for my $bad ([offset => 1], [offset => 1, 2, 3], [scale => ()], [scale => 1, 2, 3],
                 [transform => 1, 2, 3, 4, 5]) {
        my ($method, @args) = @$bad;
        eval { $tri->()->$method(@args) };
        like($@, qr/^Usage: \$poly->\Q$method\E\(/, "$method with " . @args . ' arguments dies with its usage');
    }
};

subtest 'map' => sub {
    my $p = poly([0, 0], [10, 0], [10, 20], [5, 10]);
    is($p->map(0, 0, 10, 20, 100, 50, 120, 60), $p, 'map returns the polygon');
    is_deeply(pts($p), [[100, 50], [120, 50], [120, 60], [110, 55]], 'source corners go to destination corners');

    my $q = poly([2, 2], [4, 6]);
    $q->map($q->bounds, 0, 0, 99, 49);
    is_deeply(pts($q), [[0, 0], [99, 49]], 'fit into a rectangle by its own bounds');

    my $m = poly([0, 0], [10, 10], [-10, 5]);
    $m->map(0, 0, 10, 10, 10, 0, 0, 10);
    is_deeply(pts($m), [[10, 0], [0, 10], [20, 5]], 'right before left mirrors; outside stays outside');

    for my $bad ([[3, 0, 3, 10], 'no width'], [[0, 5, 10, 5], 'no height']) {
        my $r = poly([1, 1]);
        eval { $r->map(@{ $bad->[0] }, 0, 0, 10, 10) };
        like($@, qr/source rectangle has \Q$bad->[1]\E/, "a source with $bad->[1] dies");
        is_deeply(pts($r), [[1, 1]], 'and leaves the polygon alone');
    }
    eval { poly([1, 1])->map(1 .. 7) };
    like($@, qr/^Usage: \$poly->map\(/, 'map needs eight numbers');
};

subtest 'the protocol the drawing methods use' => sub {
    my $p = poly([0, 0], [10, 0], [0, 10]);
    my @got = map { [$p->getPt($_)] } 0 .. $p->length - 1;
    is_deeply(\@got, [[0, 0], [10, 0], [0, 10]], 'length in scalar context, then getPt for each index');
    my $count = () = $p->getPt(0);
    is($count, 2, 'getPt returns exactly two values');
    my $scalar = $p->length;
    is($scalar, 3, 'length is one value');
};

done_testing;
