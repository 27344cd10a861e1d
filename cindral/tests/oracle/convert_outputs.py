"""fontTools' and ots-sanitize's view of converted fonts, and the report keys the message
catalogue lacks.

Usage: convert_outputs.py <request.json>, request {"fonts": [paths], "reports": [paths],
"catalogue": catalogue.ts, "errors": errors.json}. Prints {"fonts": {path: facts}, "missing":
[keys]}; facts: ots (messages, empty when clean), tables, gdef_var_store, glyph_order, and
extents: the hhea and head fields that differ from fontTools' own computation."""
import json
import re
import subprocess
import sys

from fontTools.ttLib import TTFont


def ots(path):
    r = subprocess.run(["ots-sanitize", path, "/dev/null"], capture_output=True, text=True)
    lines = (r.stdout + r.stderr).splitlines()
    return [l for l in lines if l.strip() and "File sanitized successfully" not in l]


def extents(font):
    """The recomputed fields of hhea and head that do not hold what fontTools computes."""
    wrong = []
    hhea, head = font["hhea"], font["head"]
    stored = {k: getattr(hhea, k) for k in
              ("advanceWidthMax", "minLeftSideBearing", "minRightSideBearing", "xMaxExtent")}
    box = (head.xMin, head.yMin, head.xMax, head.yMax)
    hhea.recalc(font)
    for k, v in stored.items():
        if getattr(hhea, k) != v:
            wrong.append("hhea.%s %s != %s" % (k, v, getattr(hhea, k)))
    if hhea.caretOffset != 0 or hhea.reserved0 or hhea.reserved1 or hhea.reserved2:
        wrong.append("hhea.caretOffset or reserved")
    if "glyf" in font:
        glyf, boxes = font["glyf"], []
        for name in font.getGlyphOrder():
            g = glyf[name]
            if g.numberOfContours:
                g.recalcBounds(glyf)
                boxes.append((g.xMin, g.yMin, g.xMax, g.yMax))
        if boxes and box != (min(b[0] for b in boxes), min(b[1] for b in boxes),
                             max(b[2] for b in boxes), max(b[3] for b in boxes)):
            wrong.append("head bbox %s" % (box,))
    return wrong


def facts(path):
    font = TTFont(path)
    gdef = font["GDEF"].table if "GDEF" in font else None
    return {"ots": ots(path), "tables": sorted(font.keys()),
            "gdef_var_store": bool(gdef is not None and getattr(gdef, "VarStore", None)),
            "glyph_order": font.getGlyphOrder(), "extents": extents(font)}


def group(text, name):
    m = re.search(r"\n  %s: \{([\s\S]*?)\n  \}" % name, text)
    return set(re.findall(r"^\s+([a-z0-9_]+):", m.group(1), re.M))


request = json.load(open(sys.argv[1]))
catalogue = open(request["catalogue"]).read()
properties, notes = group(catalogue, "properties"), group(catalogue, "notes")
errors = set(json.load(open(request["errors"])))
missing = set()
for path in request["reports"]:
    for item in json.load(open(path))["items"]:
        missing |= {"properties." + p["key"] for p in item["properties"] if p["key"] not in properties}
        missing |= {"notes." + n["code"] for n in item["notes"]
                    if n["code"] not in notes and n["code"] not in errors}
print(json.dumps({"fonts": {p: facts(p) for p in request["fonts"]}, "missing": sorted(missing)}))
