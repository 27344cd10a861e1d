"""Reads fonts with fontTools and prints what it finds, one JSON object per path.

Usage: font_facts.py <list.json>; the list holds font paths. Each object has "ok" and, when the
font opens, glyph_count, units_per_em, family, postscript_name and faces (collections only)."""
import json
import sys

from fontTools.ttLib import TTCollection, TTFont


def best_name(font, name_id):
    if "name" not in font:
        return ""
    records = [r for r in font["name"].names if r.nameID == name_id]
    prefs = [
        lambda r: r.platformID == 3 and r.langID == 0x409,
        lambda r: r.platformID == 3,
        lambda r: r.platformID == 0,
        lambda r: r.platformID == 1 and r.platEncID == 0 and r.langID == 0,
    ]
    for pref in prefs:
        for r in records:
            if pref(r):
                try:
                    return r.toUnicode()
                except Exception:
                    continue
    return None


def facts(path):
    with open(path, "rb") as f:
        head = f.read(4)
    out = {"ok": True}
    if head == b"ttcf":
        fonts = TTCollection(path).fonts
        out["faces"] = len(fonts)
    else:
        fonts = [TTFont(path)]
    font = fonts[0]
    for face in fonts:
        for tag in face.keys():
            face[tag]  # decompile every table
    out["glyph_count"] = font["maxp"].numGlyphs
    out["units_per_em"] = font["head"].unitsPerEm
    family = best_name(font, 16)
    out["family"] = family if family else (best_name(font, 1) or "")
    out["postscript_name"] = best_name(font, 6) or ""
    return out


def main():
    with open(sys.argv[1]) as f:
        paths = json.load(f)
    result = []
    for p in paths:
        try:
            result.append(facts(p))
        except Exception as e:  # a font fontTools cannot open
            result.append({"ok": False, "error": repr(e)})
    json.dump(result, sys.stdout)


main()
