#!/usr/bin/env perl
# Draws a gallery of GIF images, one for each kind of drawing Pello does, and
# reads each file back to check it. Usage: perl examples/demo.pl [FOLDER]
use strict;
use warnings;
use File::Path qw(make_path);
use Pello;

my $dir = shift // 'gallery';
make_path($dir);

my @made;

# Writes the image as FOLDER/NAME.gif, reads it back and reports both.
sub save {
    my ($im, $name, $what) = @_;
    my $file = "$dir/$name.gif";
    open my $out, '>', $file or die "$file: $!";
    binmode $out;
    print {$out} $im->gif;
    close $out or die "$file: $!";
    open my $in, '<', $file or die "$file: $!";
    my $back = Pello::Image->newFromGif($in) or die "$file does not read back";
    my ($w, $h) = $back->getBounds;
    printf "%-28s %4d x %-4d %6d bytes  %s\n", $file, $w, $h, -s $file, $what;
    push @made, $file;
    return $back;
}

# A canvas with a white background and a small named palette.
sub canvas {
    my ($w, $h) = @_;
    my $im = Pello::Image->new($w, $h);
    my %c;
    $c{white}  = $im->colorAllocate(255, 255, 255);
    $c{black}  = $im->colorAllocate(0, 0, 0);
    $c{red}    = $im->colorAllocate(220, 40, 40);
    $c{green}  = $im->colorAllocate(40, 170, 70);
    $c{blue}   = $im->colorAllocate(40, 80, 220);
    $c{yellow} = $im->colorAllocate(250, 210, 40);
    $c{grey}   = $im->colorAllocate(180, 180, 180);
    return ($im, \%c);
}

my $small = Pello::Font->Small;

# --- palette --------------------------------------------------------------
{
    my ($im, $c) = canvas(64, 16);
    print "palette: ", $im->colorsTotal, " colours allocated; ",
        "closest to (250, 0, 0) is index ", $im->colorClosest(250, 0, 0),
        ", exact (0, 0, 0) is index ", $im->colorExact(0, 0, 0), "\n";
}

# --- lines ----------------------------------------------------------------
{
    my ($im, $c) = canvas(200, 120);
    for my $i (0 .. 11) {
        $im->line(100, 60, 100 + int(90 * cos($i * 0.5236)), 60 + int(55 * sin($i * 0.5236)),
            $i % 2 ? $c->{blue} : $c->{red});
    }
    $im->dashedLine(5, 115, 195, 115, $c->{black});
    $im->dashedLine(5, 5, 5, 110, $c->{green});
    save($im, 'lines', 'solid lines in a star, dashed lines along the edges');
}

# --- rectangles and arcs -------------------------------------------------------
{
    my ($im, $c) = canvas(200, 120);
    $im->filledRectangle(10, 10, 90, 60, $c->{yellow});
    $im->rectangle(10, 10, 90, 60, $c->{black});
    $im->rectangle(20, 70, 180, 110, $c->{blue});
    $im->arc(140, 40, 100, 60, 0, 360, $c->{red});
    $im->arc(140, 40, 60, 30, 180, 360, $c->{green});
    $im->arc(100, 90, 40, 40, 0, 90, $c->{black});
    save($im, 'shapes', 'rectangles, a filled rectangle, a whole ellipse and arcs');
}

# --- fills ------------------------------------------------------------------
{
    my ($im, $c) = canvas(200, 120);
    $im->arc(60, 60, 100, 100, 0, 360, $c->{black});
    $im->line(10, 60, 110, 60, $c->{black});
    $im->fillToBorder(60, 30, $c->{black}, $c->{red});
    $im->fillToBorder(60, 90, $c->{black}, $c->{blue});
    $im->rectangle(130, 20, 190, 100, $c->{green});
    $im->fill(160, 60, $c->{yellow});
    save($im, 'fills', 'fills up to a border and of a region');
}

# --- polygons -------------------------------------------------------------------
{
    my ($im, $c) = canvas(200, 120);
    my $star = Pello::Polygon->new;
    for my $k (0 .. 9) {
        my $r = $k % 2 ? 22 : 55;
        my $a = 3.14159265 * $k / 5 - 3.14159265 / 2;
        $star->addPt(60 + int($r * cos $a), 60 + int($r * sin $a));
    }
    $im->filledPolygon($star, $c->{yellow});
    $im->polygon($star, $c->{black});
    my $tri = Pello::Polygon->new;
    $tri->addPt(130, 100);
    $tri->addPt(190, 100);
    $tri->addPt(160, 20);
    $im->filledPolygon($tri, $c->{blue});
    save($im, 'polygons', 'a filled star with its outline and a filled triangle');
}

# --- brushes, tiles and styles -------------------------------------------------
{
    my ($im, $c) = canvas(200, 120);
    my $brush = Pello::Image->new(5, 5);
    my $bwhite = $brush->colorAllocate(255, 255, 255);
    my $bred   = $brush->colorAllocate(220, 40, 40);
    $brush->transparent($bwhite);
    $brush->arc(2, 2, 4, 4, 0, 360, $bred);
    $im->setBrush($brush);
    $im->line(10, 20, 190, 20, pelloBrushed);

    $im->setStyle(($c->{blue}) x 6, (pelloTransparent) x 4);
    $im->line(10, 40, 190, 40, pelloStyled);
    $im->setStyle(1, (0) x 9);
    $im->arc(100, 80, 180, 40, 0, 360, pelloStyledBrushed);

    my $tile = Pello::Image->new(8, 8);
    my $t0 = $tile->colorAllocate(40, 170, 70);
    my $t1 = $tile->colorAllocate(250, 210, 40);
    $tile->filledRectangle(0, 0, 3, 3, $t1);
    $tile->filledRectangle(4, 4, 7, 7, $t1);
    $im->setTile($tile);
    $im->filledRectangle(70, 65, 130, 95, pelloTiled);
    save($im, 'brushes', 'a brushed line, a styled line, a styled-brush ellipse, a tiled box');
}

# --- copies -----------------------------------------------------------------------
{
    my ($src, $c) = canvas(40, 40);
    $src->filledRectangle(0, 0, 19, 19, $c->{red});
    $src->filledRectangle(20, 20, 39, 39, $c->{blue});
    $src->arc(20, 20, 30, 30, 0, 360, $c->{black});
    my ($im) = canvas(200, 120);
    $im->copy($src, 10, 10, 0, 0, 40, 40);
    $im->copyResized($src, 60, 10, 0, 0, 100, 100, 40, 40);
    $im->copyResized($src, 170, 10, 0, 0, 20, 20, 40, 40);
    save($im, 'copies', 'a copy, a copy scaled up and one scaled down');
}

# --- text ---------------------------------------------------------------------------
{
    my ($im, $c) = canvas(260, 130);
    my $y = 5;
    for my $font ([Small => Pello::Font->Small], [Large => Pello::Font->Large],
                  [MediumBold => Pello::Font->MediumBold], [Tiny => Pello::Font->Tiny]) {
        my ($name, $f) = @$font;
        $im->string($f, 5, $y, "$name: The quick brown fox", $c->{black});
        $y += $f->height + 4;
    }
    $im->stringUp(Pello::Font->Small, 240, 125, 'Upward text', $c->{red});
    $im->stringUp(Pello::Font->Tiny, 250, 125, 'tiny, up', $c->{blue});
    my $tiny = Pello::Font->Tiny;
    $im->char($tiny, 5 + $_ * 6, 110, chr($_), $c->{green}) for 1 .. 31;
    save($im, 'text', 'the four fonts across, two up, and the line-drawing set');
}

# --- transparency and interlacing -------------------------------------------------
{
    my ($im, $c) = canvas(100, 60);
    $im->transparent($c->{white});
    $im->interlaced(1);
    $im->filledRectangle(10, 10, 89, 49, $c->{green});
    $im->string($small, 20, 24, 'see-through', $c->{white});
    my $back = save($im, 'transparent', 'interlaced, white is transparent');
    printf "  read back: transparent index %d, interlaced %d\n", $back->transparent, $back->interlaced;
}

# --- the native format --------------------------------------------------------------
{
    my ($im, $c) = canvas(30, 20);
    $im->line(0, 0, 29, 19, $c->{red});
    my $file = "$dir/diagonal.pello";
    open my $out, '>', $file or die "$file: $!";
    binmode $out;
    print {$out} $im->pello;
    close $out;
    open my $in, '<', $file or die "$file: $!";
    my $back = Pello::Image->newFromPello($in) or die "$file does not read back";
    printf "%-28s %4d x %-4d %6d bytes  %s\n", $file, $back->getBounds, -s $file,
        'the native format, read back: pixel (15, 10) is ' . $back->getPixel(15, 10);
    push @made, $file;
}

# --- a titled chart in a scalable font (DejaVu Sans) ------------------------------
{
    my $font = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';
    my $title = Pello::Face->new($font, size => 17);
    my $label = Pello::Face->new($font, size => 11);
    if (!$title || !$label) {
        print "chart: skipped, ", Pello::Face->error, " (Debian: fonts-dejavu-core)\n";
    }
    else {
        my ($im, $c) = canvas(320, 200);
        my @months = qw(Jan Feb Mar Apr May Jun);
        my @values = (42, 57, 49, 73, 88, 64);
        my ($left, $right, $top, $bottom) = (44, 310, 40, 170);
        # The title, antialiased and centred over the picture.
        my $text = 'Visitors, first half of 2026';
        my @box = $title->measure($text, antialias => 1);
        $im->text($title, int((320 - ($box[2] - $box[0])) / 2) - $box[0], 24, $text, $c->{black}, antialias => 1);
        # Grid lines and their values, right-aligned against the axis.
        for (my $v = 0; $v <= 100; $v += 25) {
            my $y = $bottom - int($v * ($bottom - $top) / 100);
            $im->line($left, $y, $right, $y, $c->{grey}) if $v;
            my @b = $label->measure($v);
            $im->text($label, $left - 4 - $b[2], $y + 4, $v, $c->{black});
        }
        # The bars, their values above them and the months below.
        my $step = int(($right - $left) / @months);
        for my $i (0 .. $#months) {
            my $x0 = $left + $i * $step + 8;
            my $x1 = $x0 + $step - 16;
            my $y = $bottom - int($values[$i] * ($bottom - $top) / 100);
            $im->filledRectangle($x0, $y, $x1, $bottom, $i == 4 ? $c->{red} : $c->{blue});
            my @v = $label->measure($values[$i]);
            $im->text($label, int(($x0 + $x1 - $v[2]) / 2), $y - 3, $values[$i], $c->{black});
            my @m = $label->measure($months[$i]);
            $im->text($label, int(($x0 + $x1 - $m[2]) / 2), $bottom + 14, $months[$i], $c->{black});
        }
        $im->line($left, $top - 6, $left, $bottom, $c->{black});
        $im->line($left, $bottom, $right, $bottom, $c->{black});
        # The axis title, a quarter turn counter-clockwise, centred on the axis.
        my @a = $label->measure('thousands', angle => 90);
        $im->text($label, 13, int(($top + $bottom) / 2) - int(($a[5] - $a[1]) / 2), 'thousands', $c->{black},
            angle => 90);
        save($im, 'chart', sprintf('a chart titled in DejaVu Sans, %d colours after antialiasing',
            $im->colorsTotal));
    }
}

# --- a pie chart: slices with arc and radius outlines --------------------------------
{
    my ($im, $c) = canvas(220, 140);
    my @share = ([38, 'red'], [27, 'blue'], [20, 'green'], [15, 'yellow']);
    my ($cx, $cy, $w, $h) = (80, 70, 120, 120);
    my $angle = -90;    # the first slice starts at the top
    for my $s (@share) {
        my $end = $angle + int(360 * $s->[0] / 100 + 0.5);
        $end = 270 if $s == $share[-1];    # the last slice closes the turn
        $im->pieSlice($cx, $cy, $w, $h, $angle, $end, $c->{ $s->[1] });
        $s->[2] = $angle;
        $angle = $end;
    }
    $im->lineWidth(2);
    for my $s (@share) {    # the edges between the slices, then the rim
        my $a = $s->[2] * 3.14159265358979 / 180;
        $im->line($cx, $cy, $cx + int(60 * cos $a), $cy + int(60 * sin $a), $c->{white});
    }
    $im->arc($cx, $cy, $w, $h, 0, 360, $c->{black});
    $im->lineWidth(1);
    my $y = 30;
    for my $s (@share) {
        $im->filledRectangle(160, $y, 169, $y + 9, $c->{ $s->[1] });
        $im->string($small, 174, $y - 1, "$s->[0] %", $c->{black});
        $y += 22;
    }
    save($im, 'piechart', 'a pie chart: pieSlice, then thick radii and rim');
}

# --- a line chart: thick polylines over a grid ---------------------------------------
{
    my ($im, $c) = canvas(220, 140);
    $im->rectangle(20, 10, 209, 119, $c->{grey});
    $im->dashedLine(20, $_, 209, $_, $c->{grey}) for 32, 54, 76, 98;
    my @series = ([$c->{red}, 3, [60, 52, 70, 64, 85, 80, 96, 90, 99]],
                  [$c->{blue}, 2, [20, 35, 30, 48, 40, 58, 50, 70, 66]]);
    $im->clipRect(21, 11, 208, 118);    # the series stay inside the frame
    for my $s (@series) {
        my ($color, $width, $values) = @$s;
        my $poly = Pello::Polygon->new;
        $poly->addPt(20 + 23.6 * $_, 119 - $values->[$_]) for 0 .. $#$values;
        $im->lineWidth($width);
        $im->polyline($poly, $color);
        $im->lineWidth(1);
        $im->filledEllipse(20 + 23.6 * $_, 119 - $values->[$_], 6, 6, $color) for 0 .. $#$values;
    }
    $im->clipRect(0, 0, 219, 139);
    # Tick marks for every point at once.
    $im->lines([map { (20 + int(23.6 * $_), 119, 20 + int(23.6 * $_), 123) } 0 .. 8], $c->{black});
    $im->string($small, 24, 126, 'polyline, filledEllipse, lines', $c->{black});
    save($im, 'linechart', 'a line chart: thick polylines clipped to the frame, markers, ticks in one call');
}

# --- the same two charts antialiased, through Pello::Path ---------------------------
{
    my ($im, $c) = canvas(220, 140);
    my @share = ([38, 'red'], [27, 'blue'], [20, 'green'], [15, 'yellow']);
    my ($cx, $cy, $r) = (80, 70, 60);
    my $angle = -90;
    my $edges = Pello::Path->new;
    for my $s (@share) {
        my $end = $s == $share[-1] ? 270 : $angle + 360 * $s->[0] / 100;
        $im->fillPath(Pello::Path->new->moveTo($cx, $cy)->arc($cx, $cy, 2 * $r, 2 * $r, $angle, $end)->close,
            $c->{ $s->[1] });
        my $a = $angle * 3.14159265358979 / 180;
        $edges->moveTo($cx, $cy)->lineTo($cx + $r * cos $a, $cy + $r * sin $a);
        $angle = $end;
    }
    $im->strokePath($edges, $c->{white}, width => 2, cap => 'round');
    $im->strokePath(Pello::Path->new->ellipse($cx, $cy, 2 * $r, 2 * $r), $c->{black}, width => 2);
    my $y = 30;
    for my $s (@share) {
        $im->fillPath(Pello::Path->new->roundedRectangle(160, $y, 169, $y + 9, 2.5), $c->{ $s->[1] });
        $im->string($small, 174, $y - 1, "$s->[0] %", $c->{black});
        $y += 22;
    }
    save($im, 'piechart-aa', 'the pie chart antialiased: fillPath slices, strokePath radii and rim');
}
{
    my ($im, $c) = canvas(220, 140);
    $im->rectangle(20, 10, 209, 119, $c->{grey});
    $im->dashedLine(20, $_, 209, $_, $c->{grey}) for 32, 54, 76, 98;
    my @series = ([$c->{red}, 3, [60, 52, 70, 64, 85, 80, 96, 90, 99]],
                  [$c->{blue}, 2, [20, 35, 30, 48, 40, 58, 50, 70, 66]]);
    $im->clipRect(21, 11, 208, 118);
    for my $s (@series) {
        my ($color, $width, $values) = @$s;
        my $line = Pello::Path->new;
        my $dots = Pello::Path->new;
        for my $i (0 .. $#$values) {
            my ($x, $y) = (20 + 23.6 * $i, 119 - $values->[$i]);
            $i ? $line->lineTo($x, $y) : $line->moveTo($x, $y);
            $dots->ellipse($x, $y, 6, 6);
        }
        $im->strokePath($line, $color, width => $width, join => 'round');
        $im->fillPath($dots, $color);
    }
    $im->clipRect(0, 0, 219, 139);
    $im->lines([map { (20 + int(23.6 * $_), 119, 20 + int(23.6 * $_), 123) } 0 .. 8], $c->{black});
    $im->string($small, 24, 126, 'strokePath, fillPath, lines', $c->{black});
    save($im, 'linechart-aa', 'the line chart antialiased: strokePath with round joins, fillPath markers');
}

# --- a diagram with curves ------------------------------------------------------------
{
    my ($im, $c) = canvas(220, 140);
    my $box = sub {
        my ($x, $y, $label, $color) = @_;
        $im->fillPath(Pello::Path->new->roundedRectangle($x, $y, $x + 50, $y + 24, 6), $color);
        $im->strokePath(Pello::Path->new->roundedRectangle($x, $y, $x + 50, $y + 24, 6), $c->{black}, width => 1.5);
        $im->string($small, $x + 25 - 3 * length $label, $y + 6, $label, $c->{black});
    };
    $box->(10, 14, 'read', $c->{yellow});
    $box->(160, 14, 'draw', $c->{green});
    $box->(85, 100, 'write', $c->{grey});
    # Curved connectors with arrow heads.
    my $arrow = sub {
        my ($x0, $y0, $x1, $y1, $x2, $y2, $x, $y, $dash) = @_;
        $im->strokePath(Pello::Path->new->moveTo($x0, $y0)->curveTo($x1, $y1, $x2, $y2, $x, $y), $c->{blue},
            width => 2, cap => 'round', $dash ? (dash => [6, 4]) : ());
        my $a = atan2($y - $y2, $x - $x2);
        my $head = Pello::Path->new->moveTo($x, $y);
        $head->lineTo($x - 9 * cos($a - 0.4), $y - 9 * sin($a - 0.4));
        $head->lineTo($x - 9 * cos($a + 0.4), $y - 9 * sin($a + 0.4))->close;
        $im->fillPath($head, $c->{blue});
    };
    $arrow->(60, 26, 95, -10, 125, 60, 158, 26, 0);
    $arrow->(185, 40, 190, 90, 160, 115, 137, 112, 1);
    $arrow->(84, 112, 20, 115, 20, 80, 30, 40, 0);
    $im->strokePath(Pello::Path->new->moveTo(95, 60)->quadTo(110, 40, 125, 60)->quadTo(140, 80, 155, 60), $c->{red},
        width => 3, cap => 'round');
    save($im, 'curves', 'a diagram: rounded boxes, Bezier connectors (one dashed), arrow heads, a wave of quadTo');
}

# --- strokes of paths: joins and caps, and thick arcs ----------------------------------
{
    my ($im, $c) = canvas(232, 110);
    my @joins = qw(miter round bevel);
    my @caps = qw(butt round square);
    for my $i (0 .. 2) {
        my $x = 8 + 76 * $i;
        my $zig = Pello::Path->new->moveTo($x, 40)->lineTo($x + 18, 10)->lineTo($x + 36, 40)->lineTo($x + 54, 12);
        $im->strokePath($zig, $c->{blue}, width => 8, join => $joins[$i], cap => $caps[$i]);
        $im->strokePath($zig, $c->{white}, width => 1);
        $im->string($small, $x + 2, 48, "$joins[$i]/$caps[$i]", $c->{black});
    }
    $im->strokePath(Pello::Path->new->moveTo(12, 75)->lineTo(220, 75), $c->{red}, width => 4, dash => [12, 6, 2, 6],
        cap => 'round');
    my $star = Pello::Path->new;
    for my $k (0 .. 4) {
        my $a = -1.5708 + $k * 4 * 3.14159265358979 / 5;
        $k ? $star->lineTo(40 + 16 * cos $a, 94 + 12 * sin $a) : $star->moveTo(40 + 16 * cos $a, 94 + 12 * sin $a);
    }
    $im->fillPath($star->close, $c->{green}, rule => 'evenodd');
    $im->fillPath(Pello::Path->new->ellipse(100, 94, 40, 20)->ellipse(100, 94, 20, 10), $c->{yellow}, rule => 'evenodd');
    $im->fillPath(Pello::Path->new->ellipse(170, 94, 40, 20), $c->{blue}, antialias => 0);
    save($im, 'paths', 'joins and caps, a dash pattern, even-odd fills, and an aliased ellipse');
}
{
    my ($im, $c) = canvas(220, 70);
    my $x = 30;
    for my $n (2, 4, 6, 9) {
        $im->lineWidth($n);
        $im->arc($x, 34, 44, 44, 0, 360, $c->{black});
        $im->arc($x, 34, 30, 30, 200, 340, $c->{red});
        $x += 53;
    }
    $im->lineWidth(1);
    save($im, 'thick_arcs', 'arcs of line widths 2, 4, 6 and 9: bands between two ellipses');
}

# --- strokes and filled shapes ------------------------------------------------------
{
    my ($im, $c) = canvas(220, 100);
    for my $i (0 .. 4) {
        $im->lineWidth(1 + 2 * $i);
        $im->line(10 + 14 * $i, 10, 30 + 14 * $i, 90, $c->{blue});
    }
    $im->lineWidth(5);
    $im->rectangle(100, 12, 140, 40, $c->{green});
    $im->arc(170, 28, 50, 36, 0, 360, $c->{red});
    $im->lineWidth(3);
    $im->dashedLine(90, 60, 150, 88, $c->{black});
    $im->setStyle(($c->{red}) x 6, ($c->{blue}) x 6);
    $im->line(90, 94, 150, 94, Pello::pelloStyled);
    $im->lineWidth(1);
    $im->chord(180, 72, 50, 40, 200, 340, $c->{yellow});
    $im->chord(180, 76, 50, 40, 20, 160, $c->{blue});
    save($im, 'strokes', 'line widths 1-9, a thick rectangle and ellipse, thick dashed and styled lines, chords');
}

# --- an animated GIF: a growing bar chart ------------------------------------------
{
    require Pello::Animation;
    my $file = "$dir/chart-anim.gif";
    open my $out, '>', $file or die "$file: $!";
    my @values = (35, 60, 45, 80, 25, 70);
    my $frames = 24;
    # Frames go to the file as they are added; each after the first is cut
    # down to the bars that grew.
    my $anim = Pello::Animation->new(file => $out, loop => 0);
    for my $step (1 .. $frames) {
        my ($im, $c) = canvas(160, 100);
        $im->line(14, 88, 154, 88, $c->{black});
        $im->line(14, 8, 14, 88, $c->{black});
        my @colours = @{$c}{qw(red green blue yellow grey red)};
        for my $i (0 .. $#values) {
            my $h = int($values[$i] * $step / $frames);
            $im->filledRectangle(20 + $i * 22, 88 - $h, 36 + $i * 22, 87, $colours[$i]) if $h > 0;
        }
        $im->string($small, 20, 4, sprintf('week %2d', $step), $c->{black});
        $anim->add($im, delay => $step == $frames ? 200 : 8);
    }
    $anim->finish;
    close $out or die "$file: $!";
    open my $in, '<', $file or die "$file: $!";
    my $back = Pello::Animation->newFromGif($in) or die "$file does not read back";
    printf "%-28s %4d x %-4d %6d bytes  %s\n", $file, $back->width, $back->height, -s $file,
        sprintf('animated: %d frames, the last held for %.1f s', $back->count, $back->frame($back->count - 1)->delay / 100);
    push @made, $file;
}

# --- new images from an image: crop, mirrors, turns ------------------------------
{
    # The source: a red "F" with a blue mark, on white.
    my ($src, $c) = canvas(40, 30);
    $src->filledRectangle(8, 4, 14, 25, $c->{red});
    $src->filledRectangle(8, 4, 30, 9, $c->{red});
    $src->filledRectangle(8, 13, 24, 17, $c->{red});
    $src->filledEllipse(30, 22, 8, 8, $c->{blue});
    my @pictures = (
        [$src,                                          'source'],
        [$src->crop(4, 2, 24, 18),                      'crop'],
        [$src->flipped('h'),                            "flipped h"],
        [$src->flipped('v'),                            "flipped v"],
        [$src->rotated(90),                             'rotated 90'],
        [$src->rotated(-30, filter => 'nearest'),       '-30 nearest'],
        [$src->rotated(-30),                            '-30 triangle'],
    );
    my ($im, $k) = canvas(7 * 64 + 4, 74);
    my $x = 4;
    for my $p (@pictures) {
        my ($pic, $label) = @$p;
        my ($w, $h) = $pic->getBounds;
        # Laid over the white canvas: the turned pictures' clear corners and
        # soft edges blend into it.
        $im->copyBlended($pic, $x + int((60 - $w) / 2), 4 + int((56 - $h) / 2), 0, 0, $w, $h);
        $im->string(Pello::Font->Tiny, $x, 64, $label, $k->{black});
        $x += 64;
    }
    save($im, 'operations', 'crop, flipped, rotated by 90 and by -30 (nearest and filtered)');
}

# --- blended copies --------------------------------------------------------------
{
    my ($im, $c) = canvas(220, 64);
    for my $i (0 .. 10) {
        $im->filledRectangle($i * 20, 0, $i * 20 + 9, 63, $c->{black});
    }
    my ($square, $s) = canvas(40, 40);
    $square->filledRectangle(0, 0, 39, 39, $s->{red});
    $square->filledEllipse(20, 20, 24, 24, $s->{yellow});
    for my $i (0 .. 3) {
        my $opacity = (1 + $i) / 4;
        $im->copyBlended($square, 12 + $i * 52, 4, 0, 0, 40, 40, opacity => $opacity);
        $im->string($small, 14 + $i * 52, 48, sprintf('%.2f', $opacity), $c->{blue});
    }
    save($im, 'blended', 'copyBlended at opacity 0.25, 0.5, 0.75 and 1, in linear light');
}

# --- PNG: every still GIF of the gallery again as a PNG, sizes side by side -----------
{
    my (@png, $gif_total, $png_total);
    for my $gif (grep { /\.gif\z/ && !/-anim\.gif\z/ } @made) {
        my $im = Pello::Image->newFromFile($gif) or die Pello::Image->errstr;
        (my $file = $gif) =~ s/\.gif\z/.png/;
        $im->save($file);
        my $back = Pello::Image->newFromFile($file) or die Pello::Image->errstr;
        printf "%-28s %4d x %-4d %6d bytes  (the GIF: %d bytes)\n", $file, $back->getBounds, -s $file, -s $gif;
        $gif_total += -s $gif;
        $png_total += -s $file;
        push @png, $file;
    }
    printf "PNG files: %d bytes in all, the GIF files %d\n", $png_total, $gif_total;
    push @made, @png;
}

# --- a badge with soft corners and antialiased text over a clear background, as PNG -----
{
    my ($w, $h, $r) = (150, 40, 10);
    my $im = Pello::Image->new($w, $h);
    my $clear = $im->colorAllocate(255, 255, 255);
    $im->transparent($clear);
    # The badge's body, 104 x 32 with corners of radius 10: each pixel takes
    # the share of it the rounded rectangle covers (4 x 4 samples) as its alpha.
    my ($x0, $y0, $x1, $y1) = (2, 4, 106, 36);
    my %entry;
    for my $y ($y0 .. $y1 - 1) {
        for my $x ($x0 .. $x1 - 1) {
            my $in = 0;
            for my $sy (0 .. 3) {
                for my $sx (0 .. 3) {
                    my ($px, $py) = ($x + ($sx + 0.5) / 4, $y + ($sy + 0.5) / 4);
                    my $cx = $px < $x0 + $r ? $x0 + $r : $px > $x1 - $r ? $x1 - $r : $px;
                    my $cy = $py < $y0 + $r ? $y0 + $r : $py > $y1 - $r ? $y1 - $r : $py;
                    $in++ if ($px - $cx)**2 + ($py - $cy)**2 <= $r * $r;
                }
            }
            next unless $in;
            my $alpha = int(255 * $in / 16 + 0.5);
            $entry{$alpha} //= $im->colorAllocateAlpha(30, 100, 200, $alpha);
            $im->setPixel($x, $y, $entry{$alpha});
        }
    }
    my $font = '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf';
    my $face = Pello::Face->new($font, size => 16);
    if (!$face) {
        print "badge: skipped, ", Pello::Face->error, " (Debian: fonts-dejavu-core)\n";
    }
    else {
        my $white = $im->colorAllocate(255, 255, 255);
        my $ink   = $im->colorAllocate(30, 100, 200);
        # On the badge the text blends with its colour; beside it, over the
        # clear background, its edges become entries of the same colour with alpha.
        $im->text($face, 12, 26, 'passing', $white, antialias => 1);
        $im->text($face, 112, 26, '0.01', $ink, antialias => 1);
        my $file = "$dir/badge-alpha.png";
        $im->save($file);
        my $back = Pello::Image->newFromFile($file) or die Pello::Image->errstr;
        my $partial = grep { my $a = $back->alpha($_); $a > 0 && $a < 255 } 0 .. $back->colorsTotal - 1;
        printf "%-28s %4d x %-4d %6d bytes  %s\n", $file, $back->getBounds, -s $file,
            "a badge: soft corners and antialiased text over a clear background, $partial entries with partial alpha";
        push @made, $file;
    }
}

print scalar(@made), " files written to $dir/\n";
