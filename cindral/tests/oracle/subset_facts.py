"""fontTools' view of fonts for the subset tests, and the fixtures they need.

Usage:
  subset_facts.py facts <list.json>   one object per path: glyphs (glyph order), cmap
                                      {code point: glyph name}, kerning {"left right": value}
                                      (GPOS kern pair lookups, classes expanded to non-zero
                                      pairs, first subtable wins; else kern format 0), gsub_features
  subset_facts.py sets <out.ttf>      a small TrueType font with glyphs A, B, A.alt1, A.alt2,
                                      features ss01 (named "Round A") and ss02 (no name)
  subset_facts.py woff <src> <out>    <src> as WOFF with a metadata and a private data block
"""
import json
import struct
import sys
import zlib

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont


def pair_value(record):
    return getattr(record, "XAdvance", 0) or 0 if record is not None else 0


def gpos_pairs(font):
    gpos = font["GPOS"].table
    order = font.getGlyphOrder()
    lookups = set()
    for rec in gpos.FeatureList.FeatureRecord:
        if rec.FeatureTag == "kern":
            lookups.update(rec.Feature.LookupListIndex)
    pairs = {}
    for li in sorted(lookups):
        lookup = gpos.LookupList.Lookup[li]
        for sub in lookup.SubTable:
            if lookup.LookupType == 9:
                sub = sub.ExtSubTable
            if sub.LookupType != 2:
                continue
            found = {}
            if sub.Format == 1:
                for first, pset in zip(sub.Coverage.glyphs, sub.PairSet):
                    for pv in pset.PairValueRecord:
                        found[(first, pv.SecondGlyph)] = pair_value(pv.Value1)
            else:
                c1 = sub.ClassDef1.classDefs
                c2 = sub.ClassDef2.classDefs
                for first in sub.Coverage.glyphs:
                    row = sub.Class1Record[c1.get(first, 0)]
                    for second in order:
                        v = pair_value(row.Class2Record[c2.get(second, 0)].Value1)
                        if v:
                            found[(first, second)] = v
            for k, v in found.items():
                pairs.setdefault(k, v)
    return pairs


def kerning(font):
    if "GPOS" in font and font["GPOS"].table.FeatureList:
        pairs = gpos_pairs(font)
        if pairs:
            return pairs
    if "kern" in font:
        out = {}
        for t in font["kern"].kernTables:
            for k, v in t.kernTable.items():
                out.setdefault(k, v)
        return out
    return {}


def facts(path):
    font = TTFont(path)
    cmap = font.getBestCmap() or {}
    gsub = []
    if "GSUB" in font and font["GSUB"].table.FeatureList:
        gsub = sorted({r.FeatureTag for r in font["GSUB"].table.FeatureList.FeatureRecord})
    return {
        "glyphs": font.getGlyphOrder(),
        "cmap": {str(k): v for k, v in cmap.items()},
        "kerning": {"%s %s" % k: v for k, v in kerning(font).items()},
        "gsub_features": gsub,
    }


def box(x0, x1):
    pen = TTGlyphPen(None)
    pen.moveTo((x0, 0))
    pen.lineTo((x0, 700))
    pen.lineTo((x1, 700))
    pen.lineTo((x1, 0))
    pen.closePath()
    return pen.glyph()


def sets_font(out):
    names = [".notdef", "A", "B", "A.alt1", "A.alt2"]
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({0x41: "A", 0x42: "B"})
    fb.setupGlyf({n: box(50 + 10 * i, 450) for i, n in enumerate(names)})
    fb.setupHorizontalMetrics({n: (500, 50 + 10 * i) for i, n in enumerate(names)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Sets Test", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
    fb.setupPost()
    fb.addOpenTypeFeatures(
        """
        languagesystem DFLT dflt;
        feature ss01 { featureNames { name "Round A"; }; sub A by A.alt1; } ss01;
        feature ss02 { sub A by A.alt2; } ss02;
        feature kern { pos A B -40; pos B A -30; } kern;
        """
    )
    fb.save(out)


def woff_font(src, out):
    # fontTools writes the WOFF; the two blocks are appended after its table data by hand
    font = TTFont(src)
    font.flavor = "woff"
    font.save(out)
    with open(out, "rb") as f:
        data = bytearray(f.read())
    meta = b'<?xml version="1.0" encoding="UTF-8"?><metadata version="1.0"><vendor name="Test"/></metadata>'
    packed = zlib.compress(meta)
    priv = b"\x00\x01private\xff"
    data += b"\0" * (-len(data) % 4)
    meta_offset = len(data)
    data += packed
    data += b"\0" * (-len(data) % 4)
    priv_offset = len(data)
    data += priv
    struct.pack_into(">I", data, 8, len(data))
    struct.pack_into(">5I", data, 24, meta_offset, len(packed), len(meta), priv_offset, len(priv))
    with open(out, "wb") as f:
        f.write(data)


def main():
    if sys.argv[1] == "facts":
        with open(sys.argv[2]) as f:
            paths = json.load(f)
        json.dump([facts(p) for p in paths], sys.stdout)
    elif sys.argv[1] == "sets":
        sets_font(sys.argv[2])
    else:
        woff_font(sys.argv[2], sys.argv[3])


main()
