"""Builds the small fonts of the conversion cases with fontTools' FontBuilder.

Usage: make_convert_cases.py <folder>; writes there
- loop.otf: CFF, glyph "O" one closed loop of a single curve (a moveto and one curveto back);
- dupnames.ttf: TrueType whose post table names glyphs 2 and 3 both "space", with a DSIG;
- post3.ttf: TrueType with a post table of format 3 (no names), glyphs mapped to A, U+0E01 and
  U+1D400, one glyph the cmap does not reach, and a copyright name record in Mac Japanese.
Each font has a caret offset of 0 and its hhea extents as fontTools computes them."""
import os
import struct
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables.DefaultTable import DefaultTable


def rect(pen, x0, y0, x1, y1):
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()


def finish(fb, name, path, post_format=2):
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Case " + name, "styleName": "Regular",
                       "psName": "Case" + name + "-Regular"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=900, usWinDescent=200,
                fsType=0)
    fb.setupPost(keepGlyphNames=post_format == 2)
    fb.font["hhea"].recalc(fb.font)
    fb.save(path)


def loop(folder):
    order = [".notdef", "O", "H"]
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0x4F: "O", 0x48: "H"})
    cs = {}
    for n in order:
        pen = T2CharStringPen(600, None)
        if n == "O":
            pen.moveTo((300, 0))
            pen.curveTo((-100, 350), (700, 350), (300, 0))
            pen.closePath()
        else:
            rect(pen, 50, 0, 550, 700)
        cs[n] = pen.getCharString()
    fb.setupCFF("CaseLoop-Regular", {"FullName": "Case Loop Regular"}, cs, {})
    fb.setupHorizontalMetrics({n: (600, 50 if n != "O" else 100) for n in order})
    finish(fb, "Loop", os.path.join(folder, "loop.otf"))


def truetype(folder, name, order, cmap, post_format):
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(cmap)
    glyphs = {}
    for i, n in enumerate(order):
        pen = TTGlyphPen(None)
        if n not in ("space", "space#1"):
            rect(pen, 50 + 10 * i, 0, 450, 700)
        glyphs[n] = pen.glyph()
    fb.setupGlyf(glyphs)
    glyf = fb.font["glyf"]
    fb.setupHorizontalMetrics({n: (500, getattr(glyf[n], "xMin", 0)) for n in order})
    finish(fb, name, os.path.join(folder, name.lower() + ".ttf"), post_format)


def dupnames(folder):
    truetype(folder, "DupNames", [".notdef", "A", "space", "space#1"],
             {0x41: "A", 0x20: "space", 0xA0: "space#1"}, 2)
    # fontTools keeps names unique: a post format 2 whose glyphs 2 and 3 both take the standard
    # name 3 ("space")
    path = os.path.join(folder, "dupnames.ttf")
    font = TTFont(path)
    post = DefaultTable("post")
    post.data = struct.pack(">IihhIIIIIH4H", 0x00020000, 0, -100, 50, 0, 0, 0, 0, 0, 4, 0, 36, 3, 3)
    font["post"] = post
    dsig = DefaultTable("DSIG")
    dsig.data = struct.pack(">IHH", 1, 0, 0)  # a signature table with no signatures
    font["DSIG"] = dsig
    font.save(path)


def post3(folder):
    truetype(folder, "Post3", [".notdef", "A", "kokai", "bold_a", "extra"],
             {0x41: "A", 0x0E01: "kokai", 0x1D400: "bold_a"}, 3)
    # a copyright record in Mac Japanese, an encoding the rights reader does not decode
    path = os.path.join(folder, "post3.ttf")
    font = TTFont(path)
    font["name"].setName("Copyright the test", 0, 1, 1, 0)
    font.save(path)


folder = sys.argv[1]
loop(folder)
dupnames(folder)
post3(folder)
