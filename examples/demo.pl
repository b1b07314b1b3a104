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

# --- PNG: every GIF of the gallery again as a PNG, sizes side by side ------------------
{
    my (@png, $gif_total, $png_total);
    for my $gif (grep { /\.gif\z/ } @made) {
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

print scalar(@made), " files written to $dir/\n";
