# A copy of a font whose kerning is the program given as JSON, subtables in the order given
# (GSUB, GPOS, kern and GDEF of the base dropped). Usage: kern_program_font.py <base> <layout> <out>
# {"lookups": [{"flag": 8, "mark_set": 0, "subtables": [{"pairs": [["A", "V", -50]]},
#    {"classes1": [["A"]], "classes2": [["V"], ["W"]], "values": [[-150, 0]]}]}],
#  "scripts": {"DFLT": [0], "latn": [0, 1]},   (script: kern lookups; default every lookup)
#  "gdef_marks": ["acutecomb"], "mark_sets": [["acutecomb"]], "kern": [["A", "V", -30]],
#  "glyphs": ["A"]}   (printed with their glyph ids)
# Other subtables: {"single": [["T", -10]]}; {"context": {"format": 1|2|3, "chained": true,
#   "classes": {"input": [["A"]]}, "rules": [{"backtrack": [], "input": ["A", "V"],
#   "lookahead": [], "records": [[0, 2]]}]}} (records: sequence index, lookup index)
import json, sys
from fontTools.ttLib import TTFont, newTable
from fontTools.otlLib import builder as B
from fontTools.ttLib.tables import otTables as ot

base, layout_path, out = sys.argv[1:4]
layout = json.load(open(layout_path))
t = TTFont(base)
for tag in ("GPOS", "GSUB", "kern", "GDEF"):
    if tag in t: del t[tag]
order = t.getGlyphOrder()
def vr(v): return B.buildValue({"XAdvance": v})
rev = t.getReverseGlyphMap()
def cov(glyphs): return B.buildCoverage(glyphs, rev)
def classdef(classes):
    cd = ot.ClassDef(); cd.classDefs = {g: i + 1 for i, c in enumerate(classes) for g in c}
    return cd
def records(rs):
    out = []
    for seq, index in rs:
        r = ot.PosLookupRecord(); r.SequenceIndex = seq; r.LookupListIndex = index; out.append(r)
    return out
def context(c):
    # format 1: rules of glyph names (input from the first glyph), 2: of classes, 3: one rule of
    # glyph lists; "chained" for type 8
    fmt, chained, rules = c["format"], c.get("chained", False), c["rules"]
    st = (ot.ChainContextPos if chained else ot.ContextPos)(); st.Format = fmt
    def fill(rule, r):
        if chained:
            r.Backtrack = rule.get("backtrack", []); r.BacktrackGlyphCount = len(r.Backtrack)
            r.Input = rule["input"][1:]; r.InputGlyphCount = len(rule["input"])
            r.LookAhead = rule.get("lookahead", []); r.LookAheadGlyphCount = len(r.LookAhead)
        else:
            setattr(r, "Input" if fmt == 1 else "Class", rule["input"][1:]); r.GlyphCount = len(rule["input"])
        r.PosLookupRecord = records(rule["records"]); r.PosCount = len(r.PosLookupRecord)
    if fmt == 3:
        rule = rules[0]
        if chained:
            st.BacktrackCoverage = [cov(g) for g in rule.get("backtrack", [])]
            st.InputCoverage = [cov(g) for g in rule["input"]]
            st.LookAheadCoverage = [cov(g) for g in rule.get("lookahead", [])]
            st.BacktrackGlyphCount, st.InputGlyphCount, st.LookAheadGlyphCount = (
                len(st.BacktrackCoverage), len(st.InputCoverage), len(st.LookAheadCoverage))
        else:
            st.Coverage = [cov(g) for g in rule["input"]]; st.GlyphCount = len(st.Coverage)
        st.PosLookupRecord = records(rule["records"]); st.PosCount = len(st.PosLookupRecord)
        return st
    names = ("ChainPosRuleSet", "ChainPosRule") if chained else ("PosRuleSet", "PosRule")
    if fmt == 2:
        names = ("ChainPosClassSet", "ChainPosClassRule") if chained else ("PosClassSet", "PosClassRule")
        classes = c["classes"]
        if chained:
            st.BacktrackClassDef = classdef(classes.get("backtrack", []))
            st.InputClassDef = classdef(classes["input"])
            st.LookAheadClassDef = classdef(classes.get("lookahead", []))
        else:
            st.ClassDef = classdef(classes["input"])
        firsts = sorted({g for r in rules for g in classes["input"][r["input"][0] - 1]}, key=rev.get)
        count = len(classes["input"]) + 1
        key = lambda rule: rule["input"][0]
    else:
        firsts = sorted({r["input"][0] for r in rules}, key=rev.get)
        count = len(firsts)
        key = lambda rule: firsts.index(rule["input"][0])
    st.Coverage = cov(firsts)
    sets = []
    for i in range(count):
        rs = getattr(ot, names[0])(); rs_rules = []
        for rule in rules:
            if key(rule) != i: continue
            r = getattr(ot, names[1])(); fill(rule, r); rs_rules.append(r)
        setattr(rs, names[1], rs_rules); setattr(rs, names[1] + "Count", len(rs_rules))
        sets.append(rs)
    setattr(st, names[0], sets); setattr(st, names[0] + "Count", len(sets))
    return st
lookups = []
for lk in layout["lookups"]:
    subs = []
    for st in lk["subtables"]:
        if "single" in st:
            subs.append(B.buildSinglePosSubtable({g: vr(v) for g, v in st["single"]}, rev))
        elif "context" in st:
            subs.append(context(st["context"]))
        elif "pairs" in st:
            subs.append(B.buildPairPosGlyphsSubtable({(a, b): (vr(v), None) for a, b, v in st["pairs"]}, t.getReverseGlyphMap()))
        else:
            c1 = [tuple(c) for c in st["classes1"]]
            c2 = [tuple(c) for c in st["classes2"]]
            pairs = {}
            for i, row in enumerate(st["values"]):
                for j, v in enumerate(row):
                    pairs[(c1[i], c2[j])] = (vr(v), None)
            subs.append(B.buildPairPosClassesSubtable(pairs, t.getReverseGlyphMap()))
    flag = lk.get("flag", 0)
    l = B.buildLookup(subs, flags=flag, markFilterSet=lk.get("mark_set"))
    lookups.append(l)
gpos = ot.GPOS(); gpos.Version = 0x00010000
gpos.LookupList = ot.LookupList(); gpos.LookupList.Lookup = lookups; gpos.LookupList.LookupCount = len(lookups)
gpos.FeatureList = ot.FeatureList(); gpos.FeatureList.FeatureRecord = []
gpos.ScriptList = ot.ScriptList(); gpos.ScriptList.ScriptRecord = []
scripts = layout.get("scripts", {"DFLT": list(range(len(lookups)))})
for tag, idx in sorted(scripts.items()):
    fr = ot.FeatureRecord(); fr.FeatureTag = "kern"; fr.Feature = ot.Feature()
    fr.Feature.LookupListIndex = idx; fr.Feature.LookupCount = len(idx)
    gpos.FeatureList.FeatureRecord.append(fr)
    sr = ot.ScriptRecord(); sr.ScriptTag = tag; sr.Script = ot.Script()
    ls = ot.LangSys(); ls.ReqFeatureIndex = 0xFFFF; ls.FeatureIndex = [len(gpos.FeatureList.FeatureRecord) - 1]
    ls.FeatureCount = 1; ls.LookupOrder = None
    sr.Script.DefaultLangSys = ls; sr.Script.LangSysRecord = []; sr.Script.LangSysCount = 0
    gpos.ScriptList.ScriptRecord.append(sr)
gpos.FeatureList.FeatureCount = len(gpos.FeatureList.FeatureRecord)
gpos.ScriptList.ScriptCount = len(gpos.ScriptList.ScriptRecord)
if lookups:
    t["GPOS"] = newTable("GPOS"); t["GPOS"].table = gpos
if "gdef_marks" in layout or "mark_sets" in layout:
    gdef = ot.GDEF(); gdef.Version = 0x00010002
    classes = {g: 1 for g in order}
    for g in layout.get("gdef_marks", []): classes[g] = 3
    gdef.GlyphClassDef = ot.ClassDef(); gdef.GlyphClassDef.classDefs = classes
    gdef.AttachList = gdef.LigCaretList = gdef.MarkAttachClassDef = None
    gdef.MarkGlyphSetsDef = None
    if "mark_sets" in layout:
        gdef.MarkGlyphSetsDef = ot.MarkGlyphSetsDef(); gdef.MarkGlyphSetsDef.MarkSetTableFormat = 1
        gdef.MarkGlyphSetsDef.Coverage = [B.buildCoverage(s, t.getReverseGlyphMap()) for s in layout["mark_sets"]]
        gdef.MarkGlyphSetsDef.MarkSetCount = len(layout["mark_sets"])
    t["GDEF"] = newTable("GDEF"); t["GDEF"].table = gdef
if "kern" in layout:
    from fontTools.ttLib.tables._k_e_r_n import KernTable_format_0
    k = newTable("kern"); k.version = 0; st = KernTable_format_0()
    st.version = 0; st.coverage = 1; st.format = 0; st.kernTable = {(a, b): v for a, b, v in layout["kern"]}
    k.kernTables = [st]; t["kern"] = k
if "kern_tables" in layout:
    # a kern table written byte by byte: {"apple": true, "subtables": [{"format": 0, "pairs":
    # [["A", "V", -30]]}, {"format": 2 or 3, "left": [["A"]], "right": [["V"]], "values": [[-20]]}]}
    import struct
    from fontTools.ttLib.tables.DefaultTable import DefaultTable
    kern = layout["kern_tables"]; apple = kern.get("apple", False)
    gid = t.getGlyphID
    def classes_of(groups):
        return {gid(g): i + 1 for i, grp in enumerate(groups) for g in grp}
    subs = b""
    for st in kern["subtables"]:
        fmt = st["format"]
        if fmt == 0:
            pairs = sorted((gid(a), gid(b), v) for a, b, v in st["pairs"])
            body = struct.pack(">HHHH", len(pairs), 0, 0, 0) + b"".join(struct.pack(">HHh", *p) for p in pairs)
        else:
            left, right = classes_of(st["left"]), classes_of(st["right"])
            rows, cols = len(st["left"]) + 1, len(st["right"]) + 1
            table = [[0] * cols for _ in range(rows)]
            for i, row in enumerate(st["values"]):
                for j, v in enumerate(row): table[i + 1][j + 1] = v
            head = 8 if apple else 6
            if fmt == 2:
                def class_table(m, scale, base):
                    first = min(m); n = max(m) - first + 1
                    return struct.pack(">HH", first, n) + b"".join(struct.pack(">H", base + m.get(first + k, 0) * scale) for k in range(n))
                array = b"".join(struct.pack(">h", v) for row in table for v in row)
                left_at = head + 8
                right_at = left_at + 4 + 2 * (max(left) - min(left) + 1)
                array_at = right_at + 4 + 2 * (max(right) - min(right) + 1)
                body = (struct.pack(">HHHH", 2 * cols, left_at, right_at, array_at)
                        + class_table(left, 2 * cols, array_at) + class_table(right, 2, 0) + array)
            else:
                n = max(max(left), max(right)) + 1
                values = sorted({v for row in table for v in row} | {0})
                body = struct.pack(">HBBBB", n, len(values), rows, cols, 0)
                body += b"".join(struct.pack(">h", v) for v in values)
                body += bytes(left.get(g, 0) for g in range(n)) + bytes(right.get(g, 0) for g in range(n))
                body += bytes(values.index(v) for row in table for v in row)
        if apple:
            subs += struct.pack(">LHH", 8 + len(body), fmt, 0) + body
        else:
            subs += struct.pack(">HHH", 0, 6 + len(body), (fmt << 8) | 1) + body
    n = len(kern["subtables"])
    k = DefaultTable("kern")
    k.data = (struct.pack(">LL", 0x00010000, n) if apple else struct.pack(">HH", 0, n)) + subs
    t["kern"] = k
t.save(out)
# the glyph ids of the names the caller lists
print(json.dumps({n: t.getGlyphID(n) for n in layout.get("glyphs", [])}))
