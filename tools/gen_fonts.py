#!/usr/bin/env python3
"""Generate the four built-in bitmap fonts of the engine from X11 fonts.

The glyphs come from the public X11 "fixed" bitmap fonts of Debian's
xfonts-base package (compressed PCF files), converted to BDF with pcf2bdf:

    pelloFontSmall       6x12-ISO8859-1   codes 32-127
    pelloFontLarge       8x16             codes 32-127
    pelloFontMediumBold  7x13B-ISO8859-1  codes 0-127 (bold)
    pelloFontTiny        5x8-ISO8859-1    codes 0-127

Each glyph is placed in the font's cell by its bounding box: the cell's top
row is FONT_ASCENT rows above the baseline and its left column is the left
edge of FONTBOUNDINGBOX. The script checks the repertoire before writing
anything: codes 32-126 must be the printable ASCII characters, 32 blank; in
the two fonts that start at code 0, codes 1-31 must be the DEC Special
Graphics (VT100 line-drawing) set in its order. Code 0 is written blank and
code 127, which none of the sources has, is blank or a filler glyph (a solid
block filling the cell), as the font's table below says.

Output: engine/fonts/font_small.cpp, engine/fonts/font_large.cpp,
engine/fonts/font_mediumbold.cpp and engine/fonts/font_tiny.cpp, one byte 0/1 per pixel,
glyph after glyph, rows top down, left pixel first.

Usage:
    tools/gen_fonts.py [--font-dir DIR] [--out-dir DIR] [--check]

--check compares the files that would be written with the ones in the output
folder and exits with status 1 if any differs (nothing is written).

Needs Python 3 (standard library only), pcf2bdf and xfonts-base.
"""

import argparse
import gzip
import os
import re
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_FONT_DIR = "/usr/share/fonts/X11/misc"
PACKAGE_COPYRIGHT = "/usr/share/doc/xfonts-base/copyright"

# key, handle, source file (without .pcf.gz), cell w, h, offset, nchars,
# code 127 ("blank" or "filler"), whether codes 0-31 are covered, weight.
FONTS = [
    dict(key="small", handle="pelloFontSmall", source="6x12-ISO8859-1", w=6, h=12,
         offset=32, nchars=96, code127="filler", dec=False, weight=None),
    dict(key="large", handle="pelloFontLarge", source="8x16", w=8, h=16,
         offset=32, nchars=96, code127="blank", dec=False, weight=None),
    dict(key="mediumbold", handle="pelloFontMediumBold", source="7x13B-ISO8859-1", w=7, h=13,
         offset=0, nchars=128, code127="filler", dec=True, weight="Bold"),
    dict(key="tiny", handle="pelloFontTiny", source="5x8-ISO8859-1", w=5, h=8,
         offset=0, nchars=128, code127="blank", dec=True, weight=None),
]

# PostScript glyph names of the printable ASCII characters 32-126.
ASCII_NAMES = (
    "space exclam quotedbl numbersign dollar percent ampersand quotesingle "
    "parenleft parenright asterisk plus comma hyphen period slash "
    "zero one two three four five six seven eight nine colon semicolon "
    "less equal greater question at A B C D E F G H I J K L M N O P Q R S T U V W X Y Z "
    "bracketleft backslash bracketright asciicircum underscore grave "
    "a b c d e f g h i j k l m n o p q r s t u v w x y z "
    "braceleft bar braceright asciitilde"
).split()
assert len(ASCII_NAMES) == 95

# The DEC Special Graphics set at codes 1-31, in its order: description,
# Unicode code point and the other glyph names fonts give it.
DEC_GRAPHICS = [
    ("diamond", 0x25C6, ()),
    ("checkerboard", 0x2592, ("shade",)),
    ("HT symbol", 0x2409, ()),
    ("FF symbol", 0x240C, ()),
    ("CR symbol", 0x240D, ()),
    ("LF symbol", 0x240A, ()),
    ("degree sign", 0x00B0, ("degree",)),
    ("plus-minus sign", 0x00B1, ("plusminus",)),
    ("NL symbol", 0x2424, ()),
    ("VT symbol", 0x240B, ()),
    ("lower-right corner", 0x2518, ("SF040000",)),
    ("upper-right corner", 0x2510, ("SF030000",)),
    ("upper-left corner", 0x250C, ("SF010000",)),
    ("lower-left corner", 0x2514, ("SF020000",)),
    ("crossing lines", 0x253C, ("SF050000",)),
    ("scan line 1", 0x23BA, ()),
    ("scan line 3", 0x23BB, ()),
    ("scan line 5", 0x2500, ("SF100000",)),
    ("scan line 7", 0x23BC, ()),
    ("scan line 9", 0x23BD, ()),
    ("left tee", 0x251C, ("SF080000",)),
    ("right tee", 0x2524, ("SF090000",)),
    ("bottom tee", 0x2534, ("SF070000",)),
    ("top tee", 0x252C, ("SF060000",)),
    ("vertical line", 0x2502, ("SF110000",)),
    ("less-than or equal", 0x2264, ("lessequal",)),
    ("greater-than or equal", 0x2265, ("greaterequal",)),
    ("pi", 0x03C0, ("pi",)),
    ("not equal", 0x2260, ("notequal",)),
    ("pound sign", 0x00A3, ("sterling",)),
    ("centred dot", 0x00B7, ("periodcentered", "middot")),
]
assert len(DEC_GRAPHICS) == 31

# The upstream package whose notice covers the fonts of each foundry.
NOTICE_SECTIONS = {"Misc": "font-misc-misc", "Sony": "font-sony-misc"}


class FontError(Exception):
    pass


def pcf_to_bdf(pcf_gz_path):
    """Returns the BDF text of a compressed PCF font, converted by pcf2bdf."""
    with gzip.open(pcf_gz_path, "rb") as f:
        pcf = f.read()
    with tempfile.TemporaryDirectory() as tmp:
        pcf_path = os.path.join(tmp, "font.pcf")
        bdf_path = os.path.join(tmp, "font.bdf")
        with open(pcf_path, "wb") as f:
            f.write(pcf)
        subprocess.run(["pcf2bdf", "-o", bdf_path, pcf_path], check=True)
        with open(bdf_path, "r", encoding="latin-1") as f:
            return f.read()


def unquote(value):
    value = value.strip()
    if len(value) >= 2 and value[0] == '"' and value[-1] == '"':
        return value[1:-1].replace('""', '"')
    return value


def parse_bdf(text):
    """Parses a BDF font: its header fields, properties and glyphs by code."""
    font = {"props": {}, "glyphs": {}}
    lines = text.splitlines()
    i = 0
    glyph = None
    while i < len(lines):
        line = lines[i].rstrip()
        word, _, rest = line.partition(" ")
        if glyph is None:
            if word == "FONT":
                font["name"] = rest.strip()
            elif word == "FONTBOUNDINGBOX":
                font["fbb"] = tuple(int(v) for v in rest.split())
            elif word == "STARTPROPERTIES":
                i += 1
                while lines[i].strip() != "ENDPROPERTIES":
                    key, _, value = lines[i].strip().partition(" ")
                    font["props"][key] = unquote(value)
                    i += 1
            elif word == "STARTCHAR":
                glyph = {"name": rest.strip()}
        else:
            if word == "ENCODING":
                glyph["code"] = int(rest.split()[0])
            elif word == "DWIDTH":
                glyph["dwidth"] = tuple(int(v) for v in rest.split())
            elif word == "BBX":
                glyph["bbx"] = tuple(int(v) for v in rest.split())
            elif word == "BITMAP":
                rows = []
                i += 1
                while lines[i].strip() != "ENDCHAR":
                    rows.append(lines[i].strip())
                    i += 1
                glyph["rows"] = rows
                if glyph.get("code", -1) >= 0:
                    font["glyphs"][glyph["code"]] = glyph
                glyph = None
        i += 1
    for field in ("name", "fbb"):
        if field not in font:
            raise FontError("BDF text without " + field)
    return font


def place_glyph(font, glyph, w, h):
    """Returns the glyph as h rows of w pixels (0/1), placed in the cell."""
    ascent = int(font["props"]["FONT_ASCENT"])
    fbb_x = font["fbb"][2]
    bw, bh, bx, by = glyph["bbx"]
    if len(glyph["rows"]) != bh:
        raise FontError("glyph %s has %d bitmap rows, BBX says %d"
                        % (glyph["name"], len(glyph["rows"]), bh))
    cell = [[0] * w for _ in range(h)]
    for j, hexrow in enumerate(glyph["rows"]):
        bits = int(hexrow, 16) if hexrow else 0
        nbits = len(hexrow) * 4
        if nbits < bw:
            raise FontError("glyph %s: bitmap row shorter than its BBX" % glyph["name"])
        for k in range(bw):
            if not (bits >> (nbits - 1 - k)) & 1:
                continue
            # Bitmap row j is (by + bh - 1 - j) rows above the baseline; the
            # cell's row 0 is (ascent - 1) rows above it.
            row = ascent - (by + bh) + j
            col = bx - fbb_x + k
            if not (0 <= row < h and 0 <= col < w):
                raise FontError("glyph %s: pixel (%d, %d) falls outside the %dx%d cell"
                                % (glyph["name"], col, row, w, h))
            cell[row][col] = 1
    return cell


def blank(w, h):
    return [[0] * w for _ in range(h)]


def is_blank(cell):
    return not any(any(row) for row in cell)


def ascii_name_ok(code, name):
    # PostScript name, the character itself, or C and the code in octal.
    return name in (ASCII_NAMES[code - 32], chr(code), "C%03o" % code)


def dec_name_ok(code, name):
    _, cp, aliases = DEC_GRAPHICS[code - 1]
    return name in aliases or name in ("uni%04X" % cp, "U+%04X" % cp, "u%04X" % cp)


def glyph_label(code):
    if 33 <= code <= 126:
        return "backslash" if code == 92 else "'%s'" % chr(code)
    if code == 32:
        return "space"
    if code == 0:
        return "blank"
    if 1 <= code <= 31:
        return DEC_GRAPHICS[code - 1][0]
    return "filler"


def build_font(target, font_dir):
    """Reads the source font of target and returns (cells by code, font, notes)."""
    path = os.path.join(font_dir, target["source"] + ".pcf.gz")
    font = parse_bdf(pcf_to_bdf(path))
    w, h = target["w"], target["h"]
    props = font["props"]
    problems = []
    if font["fbb"][0] != w or font["fbb"][1] != h:
        problems.append("FONTBOUNDINGBOX %r is not %dx%d" % (font["fbb"], w, h))
    if int(props.get("FONT_ASCENT", -1)) + int(props.get("FONT_DESCENT", -1)) != h:
        problems.append("FONT_ASCENT + FONT_DESCENT is not %d" % h)
    if props.get("SPACING") not in ("C", "M"):
        problems.append("not a fixed-cell font (SPACING %r)" % props.get("SPACING"))
    if (props.get("CHARSET_REGISTRY"), props.get("CHARSET_ENCODING")) != ("ISO8859", "1"):
        problems.append("not an ISO 8859-1 font")
    if target["weight"] and props.get("WEIGHT_NAME") != target["weight"]:
        problems.append("weight %r is not %s" % (props.get("WEIGHT_NAME"), target["weight"]))

    cells = {}
    notes = []

    def source_cell(code):
        glyph = font["glyphs"].get(code)
        if glyph is None:
            return None, None
        if glyph.get("dwidth", (w, 0))[0] != w:
            problems.append("code %d advances %r, not %d" % (code, glyph["dwidth"], w))
        return glyph, place_glyph(font, glyph, w, h)

    for code in range(32, 127):
        glyph, cell = source_cell(code)
        if glyph is None:
            problems.append("code %d is missing" % code)
            continue
        if not ascii_name_ok(code, glyph["name"]):
            problems.append("code %d is glyph %r, not %s" % (code, glyph["name"], ASCII_NAMES[code - 32]))
        if code == 32 and not is_blank(cell):
            problems.append("the space glyph is not blank")
        if code > 32 and is_blank(cell):
            problems.append("code %d is blank" % code)
        cells[code] = cell

    if target["dec"]:
        glyph, cell = source_cell(0)
        if glyph is not None and not is_blank(cell):
            notes.append("Code 0 is blank (the source draws its default-character box there).")
        cells[0] = blank(w, h)
        for code in range(1, 32):
            glyph, cell = source_cell(code)
            if glyph is None:
                problems.append("code %d (%s) is missing" % (code, DEC_GRAPHICS[code - 1][0]))
                continue
            if not dec_name_ok(code, glyph["name"]):
                problems.append("code %d is glyph %r, not the %s"
                                % (code, glyph["name"], DEC_GRAPHICS[code - 1][0]))
            if is_blank(cell):
                problems.append("code %d (%s) is blank" % (code, DEC_GRAPHICS[code - 1][0]))
            cells[code] = cell

    if 127 in font["glyphs"]:
        notes.append("The source's glyph at code 127 is replaced.")
    if target["code127"] == "filler":
        cells[127] = [[1] * w for _ in range(h)]
        notes.append("Code 127 is a filler glyph: a solid block filling the cell.")
    else:
        cells[127] = blank(w, h)
        notes.append("Code 127 is blank.")

    if problems:
        raise FontError("%s: %s" % (path, "; ".join(problems)))
    expected = set(range(target["offset"], target["offset"] + target["nchars"]))
    assert set(cells) == expected, sorted(expected ^ set(cells))
    return cells, font, notes


def package_notice(foundry):
    """The upstream notice of the fonts of foundry, from the package's copyright file."""
    section = NOTICE_SECTIONS.get(foundry)
    if section is None:
        raise FontError("no notice known for the foundry %r" % foundry)
    try:
        with open(PACKAGE_COPYRIGHT, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise FontError("cannot read %s: %s" % (PACKAGE_COPYRIGHT, e))
    header = section + "/COPYING:"
    try:
        start = lines.index(header) + 1
    except ValueError:
        raise FontError("%s has no section %s" % (PACKAGE_COPYRIGHT, header))
    body = []
    for line in lines[start:]:
        if line and not line[0].isspace():
            break
        body.append(line.strip())
    while body and not body[-1]:
        body.pop()
    while body and not body[0]:
        body.pop(0)
    return [line.strip('"') if line.startswith('"') else line for line in body]


def render_source(target, cells, font, notes):
    w, h = target["w"], target["h"]
    first, last = target["offset"], target["offset"] + target["nchars"] - 1
    foundry = font["props"].get("FOUNDRY", "")
    notice = package_notice(foundry)
    var = target["key"]
    out = []
    out.append("// font_%s.cpp - the built-in font %s: %d x %d pixels, codes %d-%d."
               % (target["key"], target["handle"], w, h, first, last))
    out.append("//")
    out.append("// Generated by tools/gen_fonts.py; do not edit by hand, run the generator.")
    out.append("// Source font: %s.pcf.gz (X11 xfonts-base), converted with pcf2bdf:" % target["source"])
    out.append("//   %s" % font["name"])
    out.append("// Each glyph is placed in the %d x %d cell by its bounding box; the cell's top %d"
               % (w, h, int(font["props"]["FONT_ASCENT"])))
    out.append("// rows lie above the baseline. Codes 32-126 are printable ASCII, 32 blank.")
    if target["dec"]:
        out.append("// Codes 1-31 are the DEC Special Graphics (VT100 line-drawing) set.")
    for note in notes:
        out.append("// %s" % note)
    out.append("//")
    out.append("// Notice of the source font (its COPYRIGHT property):")
    out.append("//   %s" % font["props"].get("COPYRIGHT", "(none)"))
    out.append("// Notice of its upstream package (%s), kept with this data:"
               % NOTICE_SECTIONS[foundry])
    for line in notice:
        out.append(("//   " + line).rstrip())
    out.append("")
    out.append('#include "pello.h"')
    out.append("")
    out.append("namespace {")
    out.append("")
    out.append("// %d glyphs of %d x %d bytes, glyph after glyph in code order; within a glyph"
               % (target["nchars"], w, h))
    out.append("// the rows top down, left pixel first; 1 = set pixel.")
    out.append("const unsigned char %s_data[%d] = {" % (var, target["nchars"] * w * h))
    for code in range(first, last + 1):
        out.append("    // %d %s" % (code, glyph_label(code)))
        for row in cells[code]:
            values = "".join("%d," % v for v in row)
            art = "".join("#" if v else "." for v in row)
            out.append("    %s  // %s" % (values, art))
    out.append("};")
    out.append("")
    out.append("const pelloFont %s_font = {%d, %d, %d, %d, %s_data};"
               % (var, target["nchars"], target["offset"], w, h, var))
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("const pelloFontPtr %s = &%s_font;" % (target["handle"], var))
    return "\n".join(out) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--font-dir", default=DEFAULT_FONT_DIR,
                        help="folder of the compressed PCF fonts (default %(default)s)")
    parser.add_argument("--out-dir", default=os.path.join(REPO, "engine", "fonts"),
                        help="folder to write font_*.cpp into (default: engine/fonts)")
    parser.add_argument("--check", action="store_true",
                        help="compare with the existing files instead of writing them")
    args = parser.parse_args(argv)

    outputs = {}
    try:
        for target in FONTS:
            cells, font, notes = build_font(target, args.font_dir)
            outputs["font_%s.cpp" % target["key"]] = render_source(target, cells, font, notes)
    except (FontError, OSError, subprocess.CalledProcessError) as e:
        print("gen_fonts: %s" % e, file=sys.stderr)
        return 2

    stale = []
    for name, text in outputs.items():
        path = os.path.join(args.out_dir, name)
        if args.check:
            try:
                with open(path, encoding="utf-8") as f:
                    if f.read() != text:
                        stale.append(name)
            except OSError:
                stale.append(name)
        else:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            print("wrote %s" % path)
    if stale:
        print("gen_fonts: out of date: %s" % ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
