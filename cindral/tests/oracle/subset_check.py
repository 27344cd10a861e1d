"""Checks subset and instance outputs against their sources with fontTools, glyphs by name.

Usage: subset_check.py <jobs.json>; each job is {"kind": "subset", "source", "output",
"unicodes": [code points asked for]} or {"kind": "instance", "source", "output", "location":
{axis tag: value}}. Prints one JSON object per job: ok, problems (the first few) and glyphs (the
output's glyph order)."""
import json
import sys

from fontTools.misc.roundTools import otRound
from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.recordingPen import RecordingPen
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer


def name_records(font):
    return sorted((r.platformID, r.platEncID, r.langID, r.nameID, r.string)
                  for r in font["name"].names)


def kern_table_pairs(font):
    pairs = {}
    if "kern" in font:
        for table in font["kern"].kernTables:
            for pair, value in table.kernTable.items():
                pairs.setdefault(pair, value)
    return pairs


def gpos_pairs(font):
    """The x advance adjustments of the kern feature's pair lookups, by glyph names."""
    pairs = {}
    if "GPOS" not in font:
        return pairs
    gpos = font["GPOS"].table
    order = font.getGlyphOrder()
    lookups = set()
    for record in gpos.FeatureList.FeatureRecord:
        if record.FeatureTag == "kern":
            lookups.update(record.Feature.LookupListIndex)
    for index in sorted(lookups):
        lookup = gpos.LookupList.Lookup[index]
        for sub in lookup.SubTable:
            if lookup.LookupType == 9:
                sub = sub.ExtSubTable
            if sub.Format == 1:
                for first, pair_set in zip(sub.Coverage.glyphs, sub.PairSet):
                    for rec in pair_set.PairValueRecord:
                        value = getattr(rec.Value1, "XAdvance", 0) if rec.Value1 else 0
                        pairs.setdefault((first, rec.SecondGlyph), value)
            else:
                classes1 = sub.ClassDef1.classDefs
                classes2 = sub.ClassDef2.classDefs
                for first in sub.Coverage.glyphs:
                    row = sub.Class1Record[classes1.get(first, 0)]
                    for second in order:
                        rec = row.Class2Record[classes2.get(second, 0)]
                        value = getattr(rec.Value1, "XAdvance", 0) if rec.Value1 else 0
                        if value:
                            pairs.setdefault((first, second), value)
    return pairs


def kern_systems(font):
    """Every language system (script, language or None) of GPOS, and whether it has kern."""
    out = {}
    if "GPOS" not in font:
        return out
    gpos = font["GPOS"].table
    tags = [r.FeatureTag for r in gpos.FeatureList.FeatureRecord] if gpos.FeatureList else []
    for record in gpos.ScriptList.ScriptRecord if gpos.ScriptList else []:
        systems = [(None, record.Script.DefaultLangSys)] if record.Script.DefaultLangSys else []
        systems += [(l.LangSysTag, l.LangSys) for l in record.Script.LangSysRecord]
        for lang, system in systems:
            indices = list(system.FeatureIndex)
            if system.ReqFeatureIndex != 0xFFFF:
                indices.append(system.ReqFeatureIndex)
            out[(record.ScriptTag, lang)] = any(tags[i] == "kern" for i in indices)
    return out


def picks_kern(systems, script, lang):
    """Whether a shaper's pick for the text of (script, lang) has kern: the script, else DFLT,
    dflt, latn; the language, else the script's default."""
    scripts = {s for s, _ in systems}
    for tag in (script, "DFLT", "dflt", "latn"):
        if tag in scripts:
            if (tag, lang) in systems:
                return systems[(tag, lang)]
            return systems.get((tag, None), False)
    return False


def legacy_kern_reached(font):
    """Whether a shaper applies the kern table to some text: a language system without a GPOS
    kern feature, or text that reaches no script of GPOS."""
    systems = kern_systems(font)
    scripts = {s for s, _ in systems}
    return not all(systems.values()) or not any(
        (s, None) in systems for s in ("DFLT", "dflt", "latn") if s in scripts)


def ligatures(font):
    out = set()
    if "GSUB" not in font:
        return out
    for lookup in font["GSUB"].table.LookupList.Lookup:
        for sub in lookup.SubTable:
            if lookup.LookupType == 7:
                sub = sub.ExtSubTable
            if getattr(sub, "ligatures", None) is None:
                continue
            for first, ligs in sub.ligatures.items():
                for lig in ligs:
                    out.add((first,) + tuple(lig.Component) + ("->", lig.LigGlyph))
    return out


def bounds_apart(a_glyphs, b_glyphs, name):
    """How far the bounds of a glyph drawn from two glyph sets are apart."""
    a, b = BoundsPen(a_glyphs), BoundsPen(b_glyphs)
    a_glyphs[name].draw(a)
    b_glyphs[name].draw(b)
    if a.bounds is None or b.bounds is None:
        return 0 if a.bounds == b.bounds else float("inf")
    return max(abs(x - y) for x, y in zip(a.bounds, b.bounds))


def tolerance(font):
    return max(1, font["head"].unitsPerEm / 1000)


def check_subset(job, problems):
    src, out = TTFont(job["source"]), TTFont(job["output"])
    kept = out.getGlyphOrder()
    if not set(kept) <= set(src.getGlyphOrder()):
        problems.append("glyphs the source lacks")
        return kept
    sg, og = src.getGlyphSet(), out.getGlyphSet()
    redrawn = ("glyf" in src) != ("glyf" in out)
    for name in kept:
        if redrawn:
            same = bounds_apart(sg, og, name) <= tolerance(src)
            metrics = src["hmtx"][name][0] == out["hmtx"][name][0]
        else:
            a, b = RecordingPen(), RecordingPen()
            sg[name].draw(a)
            og[name].draw(b)
            same, metrics = a.value == b.value, src["hmtx"][name] == out["hmtx"][name]
        if not same:
            problems.append("outline of " + name)
        if not metrics:
            problems.append("metrics of " + name)
    asked = set(job["unicodes"])
    want = {cp: n for cp, n in src.getBestCmap().items() if cp in asked}
    if out.getBestCmap() != want:
        problems.append("cmap")
    kept_set = set(kept)
    for label, read in (("kern table", kern_table_pairs), ("GPOS kerning", gpos_pairs)):
        want = {p: v for p, v in read(src).items() if p[0] in kept_set and p[1] in kept_set}
        # a kern table no text reaches in the source stays out of the subset
        if read == kern_table_pairs and not legacy_kern_reached(src):
            want = {}
        if read(out) != want:
            problems.append(label)
    # beside a kern table, text the source kerned through GPOS still reaches a kern feature
    if kern_table_pairs(out):
        out_systems = kern_systems(out)
        for (script, lang), kerned in kern_systems(src).items():
            if kerned and not picks_kern(out_systems, script, lang):
                problems.append("kern feature of %s/%s" % (script, lang))
    want = {lig for lig in ligatures(src) if all(g in kept_set for g in lig if g != "->")}
    if not want <= ligatures(out):
        problems.append("ligatures")
    if name_records(src) != name_records(out):
        problems.append("names")
    if src["OS/2"].fsType != out["OS/2"].fsType or src["head"].unitsPerEm != out["head"].unitsPerEm:
        problems.append("fsType or unitsPerEm")
    return kept


def line_metrics(font):
    os2, hhea, post = font["OS/2"], font["hhea"], font["post"]
    return [hhea.ascent, hhea.descent, hhea.lineGap, os2.sTypoAscender, os2.sTypoDescender,
            os2.sTypoLineGap, os2.usWinAscent, os2.usWinDescent, post.underlinePosition,
            post.underlineThickness]


def check_instance(job, problems):
    out = TTFont(job["output"])
    src = TTFont(job["source"])
    cff2 = "CFF2" in src
    if cff2:
        # fontTools cannot cut CFF2 outlines: everything else from its instancer, the outlines
        # drawn at the location
        glyphs = src.getGlyphSet(location=job["location"])
        bare = TTFont(job["source"])
        del bare["CFF2"]
        ref = instancer.instantiateVariableFont(bare, job["location"])
    else:
        ref = instancer.instantiateVariableFont(TTFont(job["source"]), job["location"])
    for tag in ("fvar", "gvar", "cvar", "avar", "HVAR", "MVAR", "CFF2"):
        if tag in out:
            problems.append("variation table " + tag)
    order = out.getGlyphOrder()
    if order != src.getGlyphOrder():
        problems.append("glyph order")
        return order
    # CFF2 outlines (drawn at the location) and redrawn outputs are compared by their bounds
    by_bounds = cff2 or "glyf" not in out
    want_glyphs = glyphs if cff2 else ref.getGlyphSet()
    for name in order:
        advance = otRound(glyphs[name].width) if cff2 else ref["hmtx"][name][0]
        if out["hmtx"][name][0] != advance:
            problems.append("advance of " + name)
        if by_bounds:
            if bounds_apart(want_glyphs, out.getGlyphSet(), name) > tolerance(src):
                problems.append("outline of " + name)
        else:
            got = out["glyf"][name].getCoordinates(out["glyf"])[0]
            want = ref["glyf"][name].getCoordinates(ref["glyf"])[0]
            if list(got) != [(otRound(x), otRound(y)) for x, y in want]:
                problems.append("outline of " + name)
    if line_metrics(out) != line_metrics(ref):
        problems.append("line metrics %s, not %s" % (line_metrics(out), line_metrics(ref)))
    if "cvt " in out and list(out["cvt "].values) != list(ref["cvt "].values):
        problems.append("cvt %s, not %s" % (list(out["cvt "].values), list(ref["cvt "].values)))
    if gpos_pairs(out) != gpos_pairs(ref):
        problems.append("GPOS kerning %s, not %s" % (gpos_pairs(out), gpos_pairs(ref)))
    if name_records(src) != name_records(out):
        problems.append("names")
    return order


def main():
    with open(sys.argv[1]) as f:
        jobs = json.load(f)
    results = []
    for job in jobs:
        problems = []
        try:
            check = check_subset if job["kind"] == "subset" else check_instance
            glyphs = check(job, problems)
        except Exception as e:  # a font fontTools cannot read
            problems.append(repr(e))
            glyphs = []
        results.append({"ok": not problems, "problems": problems[:8], "glyphs": glyphs})
    json.dump(results, sys.stdout)


main()
