"""Converts fonts between TrueType and CFF outlines with fontTools, as a fontTools user would.

fonttools_convert.py ttf2otf|otf2ttf OUT_DIR FONT...; prints seconds, bytes written, failures.
"""
import os
import sys
import time

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable


def ttf_to_otf(src, dst):
    font = TTFont(src)
    glyphs = font.getGlyphSet()
    charstrings = {}
    for name in font.getGlyphOrder():
        pen = T2CharStringPen(font["hmtx"][name][0], glyphs)
        glyphs[name].draw(pen)
        charstrings[name] = pen.getCharString()
    for tag in ("glyf", "loca", "fpgm", "prep", "cvt ", "hdmx", "LTSH", "VDMX"):
        if tag in font:
            del font[tag]
    builder = FontBuilder(font["head"].unitsPerEm, isTTF=False)
    builder.font = font
    ps = font["name"].getDebugName(6) or "Untitled"
    builder.setupCFF(ps, {"FullName": font["name"].getDebugName(4) or ps}, charstrings, {})
    maxp = newTable("maxp")
    maxp.tableVersion = 0x5000
    maxp.numGlyphs = len(font.getGlyphOrder())
    font["maxp"] = maxp
    font["post"].formatType = 3.0
    font.save(dst)


def otf_to_ttf(src, dst):
    font = TTFont(src)
    order = font.getGlyphOrder()
    glyphs = font.getGlyphSet()
    max_err = font["head"].unitsPerEm / 1000.0
    glyf = newTable("glyf")
    glyf.glyphOrder = order
    glyf.glyphs = {}
    for name in order:
        pen = TTGlyphPen(glyphs)
        glyphs[name].draw(Cu2QuPen(pen, max_err, reverse_direction=True))
        glyf.glyphs[name] = pen.glyph()
    font["loca"] = newTable("loca")
    font["glyf"] = glyf
    for tag in ("CFF ", "CFF2", "VORG"):
        if tag in font:
            del font[tag]
    maxp = font["maxp"]
    maxp.tableVersion = 0x00010000
    for field in ("maxZones", "maxTwilightPoints", "maxStorage", "maxFunctionDefs",
                  "maxInstructionDefs", "maxStackElements", "maxSizeOfInstructions",
                  "maxComponentElements", "maxComponentDepth", "maxPoints", "maxContours",
                  "maxCompositePoints", "maxCompositeContours"):
        setattr(maxp, field, 0)
    maxp.maxZones = 2
    post = font["post"]
    post.formatType = 2.0
    post.extraNames = []
    post.mapping = {}
    post.glyphOrder = order
    font.sfntVersion = "\0\1\0\0"
    font.save(dst)


def main():
    mode, out_dir, fonts = sys.argv[1], sys.argv[2], sys.argv[3:]
    start = time.monotonic()
    written = failed = 0
    for src in fonts:
        stem = os.path.splitext(os.path.basename(src))[0]
        dst = os.path.join(out_dir, stem + (".otf" if mode == "ttf2otf" else ".ttf"))
        try:
            (ttf_to_otf if mode == "ttf2otf" else otf_to_ttf)(src, dst)
            written += os.path.getsize(dst)
        except Exception as e:  # a benchmark keeps going
            print(f"{src}: {e}", file=sys.stderr)
            failed += 1
    print(f"{time.monotonic() - start:.3f} {written} {failed}")


main()
