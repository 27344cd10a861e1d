# fontTools' view of a transferred font: the kern value a shaper applies to named glyph pairs
# (GPOS kern feature of the default language system of latn, else DFLT: lookups in order, in each
# the first subtable that applies to the pair), advances of named glyphs, the line metrics, the
# GPOS lookups nothing uses and which language systems have the kern feature.
# Usage: transfer_facts.py <font> <request.json>; request {"pairs": [[a, b]...], "glyphs": [...]}.
import json
import sys

from fontTools.ttLib import TTFont


def kern_lookups(gpos):
    table = gpos.table
    kern = [i for i, r in enumerate(table.FeatureList.FeatureRecord) if r.FeatureTag == "kern"]
    records = sorted(table.ScriptList.ScriptRecord, key=lambda r: r.ScriptTag != "latn")
    for rec in records:
        if rec.ScriptTag in ("DFLT", "latn") and rec.Script.DefaultLangSys:
            feats = [i for i in rec.Script.DefaultLangSys.FeatureIndex if i in kern]
            out = set()
            for i in feats:
                out.update(table.FeatureList.FeatureRecord[i].Feature.LookupListIndex)
            return [table.LookupList.Lookup[i] for i in sorted(out)]
    return []


def subtables(lookup):
    for st in lookup.SubTable:
        if lookup.LookupType == 9:
            st = st.ExtSubTable
        yield st


def pair_value(font, lookups, a, b):
    total = 0
    for lookup in lookups:
        for st in subtables(lookup):
            if st.Coverage is None or a not in st.Coverage.glyphs:
                continue
            if st.Format == 1:
                pset = st.PairSet[st.Coverage.glyphs.index(a)]
                rec = next((r for r in pset.PairValueRecord if r.SecondGlyph == b), None)
                if rec is None:
                    continue
                total += getattr(rec.Value1, "XAdvance", 0) or 0
                break
            c1 = st.ClassDef1.classDefs.get(a, 0)
            c2 = st.ClassDef2.classDefs.get(b, 0)
            total += getattr(st.Class1Record[c1].Class2Record[c2].Value1, "XAdvance", 0) or 0
            break
    return total


def nested_lookups(lookup):
    for st in subtables(lookup):
        for name in ("PosLookupRecord", "SubstLookupRecord"):
            for rec in getattr(st, name, None) or []:
                yield rec.LookupListIndex
        for sets, rules in (("PosRuleSet", "PosRule"), ("PosClassSet", "PosClassRule"),
                            ("ChainPosRuleSet", "ChainPosRule"),
                            ("ChainPosClassSet", "ChainPosClassRule")):
            for rule_set in getattr(st, sets, None) or []:
                for rule in (getattr(rule_set, rules, None) or []) if rule_set else []:
                    for rec in rule.PosLookupRecord:
                        yield rec.LookupListIndex


def layout(gpos):
    """Lookups no feature or contextual lookup uses; language systems with their kern flag."""
    table = gpos.table
    used = set()
    for r in table.FeatureList.FeatureRecord:
        used.update(r.Feature.LookupListIndex)
    for lookup in table.LookupList.Lookup:
        used.update(nested_lookups(lookup))
    kern = {i for i, r in enumerate(table.FeatureList.FeatureRecord) if r.FeatureTag == "kern"}
    routes = {}
    for s in table.ScriptList.ScriptRecord:
        systems = [("dflt", s.Script.DefaultLangSys)] + \
            [(l.LangSysTag.strip(), l.LangSys) for l in s.Script.LangSysRecord]
        for tag, ls in systems:
            if ls is not None:
                routes[s.ScriptTag + "/" + tag] = bool(kern & set(ls.FeatureIndex))
    return len(table.LookupList.Lookup) - len(used & set(range(len(table.LookupList.Lookup)))), routes


def main():
    font = TTFont(sys.argv[1])
    req = json.load(open(sys.argv[2]))
    lookups = kern_lookups(font["GPOS"]) if "GPOS" in font else []
    hhea, os2 = font["hhea"], font["OS/2"]
    print(json.dumps({
        "pairs": [pair_value(font, lookups, a, b) for a, b in req.get("pairs", [])],
        "advances": [font["hmtx"][g][0] for g in req.get("glyphs", [])],
        "has_kern_table": "kern" in font,
        "has_dsig": "DSIG" in font,
        "vertical": [hhea.ascent, hhea.descent, hhea.lineGap, os2.sTypoAscender,
                     os2.sTypoDescender, os2.sTypoLineGap, os2.usWinAscent, os2.usWinDescent],
        "features": sorted({r.FeatureTag for r in font["GPOS"].table.FeatureList.FeatureRecord})
        if "GPOS" in font else [],
        "unreferenced_lookups": layout(font["GPOS"])[0] if "GPOS" in font else 0,
        "kern_routes": layout(font["GPOS"])[1] if "GPOS" in font else {},
    }))


if __name__ == "__main__":
    main()
