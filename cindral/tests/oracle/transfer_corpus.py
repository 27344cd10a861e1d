# Transfers between real font pairs and checks each output with the field's tools: hb-shape
# shapes every pair of shared Latin characters in the source and in the output, and pairs of
# Cyrillic and Greek letters and of Latin letters as text of no script (DFLT), with and without
# the kern feature, and the output's kerning must be the source's scaled (half away from zero);
# fontTools reads the advances of those characters and finds no GPOS lookup left that nothing
# uses (beyond those the target already had); ots-sanitize must accept the output.
# Usage: transfer_corpus.py <engine> <work folder> [--limit N] [--pairs a:b,...]
# Prints one JSON object: {"pairs": [per pair: source, target, status, ...], "summary": {...}}.
import json
import os
import subprocess
import sys

from fontTools.ttLib import TTFont

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from transfer_facts import layout  # noqa: E402

T = "/usr/share/fonts/truetype/"
O = "/usr/share/fonts/opentype/"
# source, target: glyf and CFF on both sides, units per em 1000, 2048 and 2816 among them
CORPUS = [
    (T + "dejavu/DejaVuSerif.ttf", O + "cantarell/Cantarell-Regular.otf"),
    (T + "dejavu/DejaVuSans.ttf", O + "urw-base35/NimbusSans-Regular.otf"),
    (O + "urw-base35/NimbusRoman-Regular.otf", T + "liberation2/LiberationSerif-Regular.ttf"),
    (O + "urw-base35/NimbusSans-Bold.otf", T + "dejavu/DejaVuSans-Bold.ttf"),
    (T + "dejavu/DejaVuSans.ttf", T + "paratype/PTS55F.ttf"),
    (T + "paratype/PTS55F.ttf", T + "gentium/Gentium-R.ttf"),
    (T + "gentium/Gentium-R.ttf", O + "ebgaramond/EBGaramond12-Regular.otf"),
    (O + "ebgaramond/EBGaramond12-Regular.otf", T + "paratype/PTF55F.ttf"),
    (O + "linux-libertine/LinLibertine_R.otf", T + "crosextra/Carlito-Regular.ttf"),
    (T + "crosextra/Carlito-Regular.ttf", O + "linux-libertine/LinBiolinum_R.otf"),
    (O + "freefont/FreeSerif.otf", T + "dejavu/DejaVuSerif.ttf"),
    (T + "freefont/FreeSans.ttf", O + "urw-base35/URWGothic-Book.otf"),
    (O + "urw-base35/C059-Roman.otf", T + "gentium/GentiumAlt-R.ttf"),
    (O + "urw-base35/P052-Roman.otf", O + "urw-base35/C059-Roman.otf"),
    (T + "comfortaa/Comfortaa-Regular.ttf", O + "league-spartan/LeagueSpartan-Regular.otf"),
    (O + "league-spartan/LeagueSpartan-Regular.otf", T + "comfortaa/Comfortaa-Regular.ttf"),
    (O + "inter/Inter-Regular.otf", T + "dejavu/DejaVuSansCondensed.ttf"),
    (T + "dejavu/DejaVuSansCondensed.ttf", O + "inter/Inter-Regular.otf"),
    (T + "adf/AccanthisADFStd-Regular.otf", O + "urw-base35/NimbusRoman-Regular.otf"),
    (T + "liberation2/LiberationSans-Regular.ttf", O + "cantarell/Cantarell-Bold.otf"),
    (O + "cantarell/Cantarell-Regular.otf", T + "liberation2/LiberationSans-Regular.ttf"),
    (T + "lato/Lato-Regular.ttf", T + "open-sans/OpenSans-Regular.ttf"),
    (T + "open-sans/OpenSans-Regular.ttf", T + "hack/Hack-Regular.ttf"),
    (T + "paratype/PTN57F.ttf", O + "freefont/FreeSans.otf"),
    (T + "dejavu/DejaVuSansMono.ttf", O + "urw-base35/NimbusMonoPS-Regular.otf"),
    (O + "urw-base35/URWBookman-Light.otf", T + "dejavu/DejaVuSerif-Bold.ttf"),
    (T + "paratype/PTF55F.ttf", O + "urw-base35/C059-Bold.otf"),
    (O + "urw-base35/NimbusSansNarrow-Regular.otf", T + "crosextra/Carlito-Bold.ttf"),
    (T + "dejavu/DejaVuSerif-Bold.ttf", O + "urw-base35/P052-Bold.otf"),
    (O + "urw-base35/URWGothic-Book.otf", T + "paratype/PTN57F.ttf"),
    (T + "crosextra/Caladea-Regular.ttf", O + "linux-libertine/LinLibertine_R.otf"),
    (O + "linux-libertine/LinBiolinum_R.otf", T + "dejavu/DejaVuSansCondensed-Bold.ttf"),
]

CHARS = [c for c in range(0x21, 0x7F)] + [c for c in range(0xC0, 0x180)]
LETTERS = [c for c in range(0x41, 0x5B)] + [c for c in range(0x61, 0x7B)]
# text shaped: HarfBuzz's script (None: Latin, as the engine's check shapes), characters; Zyyy
# text reaches the DFLT language system
TEXTS = [(None, CHARS), ("Cyrl", list(range(0x410, 0x450))), ("Grek", list(range(0x391, 0x3CA))),
         ("Zyyy", LETTERS)]


def scaled(v, num, den):
    p = v * num
    q = abs(p) // den
    if 2 * (abs(p) % den) >= den:
        q += 1
    return q if p >= 0 else -q


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def shape(font, text_file, kern, script):
    r = run(["hb-shape", font, "--text-file=" + text_file, "--no-glyph-names", "--no-clusters",
             "--output-format=json"] + ([] if kern else ["--features=-kern"]) +
            (["--script=" + script] if script else []))
    return [json.loads(line) for line in r.stdout.splitlines()]


def deltas(font, text_file, script):
    with_kern, without = shape(font, text_file, True, script), shape(font, text_file, False, script)
    out = []
    for w, n in zip(with_kern, without):
        if len(w) != 2 or len(n) != 2 or [g["g"] for g in w] != [g["g"] for g in n]:
            out.append(None)
            continue
        # where the second glyph is drawn and where the pair ends (a legacy kern value, which
        # HarfBuzz splits over both glyphs, counts whole)
        first = w[0]["ax"] - n[0]["ax"]
        out.append(([g["g"] for g in w],
                    (first + w[1]["dx"] - n[1]["dx"], first + w[1]["ax"] - n[1]["ax"])))
    return out


def transfer(engine, work, source, target):
    rec = {"source": source, "target": target}
    r = run([engine, "transfer", "inspect", source, target, "--json"])
    j = json.loads(r.stdout)
    for role in ("source", "target"):
        if "error" in j[role]:
            rec["status"] = "refused"
            rec["error"] = j[role]["error"]
            return rec, None
    session = {role: {k: v for k, v in j[role].items() if k != "role"} for role in ("source", "target")}
    sidebearings = j["target"]["sidebearings_transferable"]
    session["overrides"] = []
    session["output_dir"] = os.path.join(work, "out")
    for attempt in (sidebearings, False):
        session["choices"] = {"explicit_kerning": True, "class_kerning": True,
                              "advance_widths": True, "sidebearings": attempt, "line_metrics": True}
        req = os.path.join(work, "session.json")
        json.dump(session, open(req, "w"))
        plan = json.loads(run([engine, "transfer", "plan", req, "--json"]).stdout)
        if plan.get("valid") or not attempt:
            break
    rec["units_per_em"] = [j["source"]["units_per_em"], j["target"]["units_per_em"]]
    rec["outlines"] = [j["source"]["outline_flavour"], j["target"]["outline_flavour"]]
    rec["sidebearings"] = session["choices"]["sidebearings"]
    if not plan.get("valid"):
        rec["status"] = "blocked"
        rec["issues"] = [i for i in plan.get("issues", []) if i["blocking"]]
        return rec, None
    r = run([engine, "transfer", "write", req, "--out", os.path.join(work, "out"), "--report",
             os.path.join(work, "report.json"), "--progress"])
    done = json.loads(r.stdout.splitlines()[-1])
    if done.get("error"):
        rec["status"] = "failed"
        rec["error"] = done["error"]
        rec["params"] = done["params"]
        return rec, None
    rec["status"] = "written"
    rec["output"] = done["output"]
    return rec, (j, plan)


def compare(rec, work, inspected, plan):
    source, output = rec["source"], rec["output"]
    num, den = plan["scale"]["numerator"], plan["scale"]["denominator"]
    matches = {g["source_glyph_index"]: g["target_glyph_index"] for g in inspected["matches"]["glyphs"]}
    src_font, out_font = TTFont(source, lazy=True), TTFont(output, lazy=True)
    src_cmap, out_cmap = src_font.getBestCmap(), out_font.getBestCmap()
    src_ids = {n: i for i, n in enumerate(src_font.getGlyphOrder())}
    out_ids = {n: i for i, n in enumerate(out_font.getGlyphOrder())}
    compared = kerned = 0
    wrong = []
    by_script = {}
    for script, repertoire in TEXTS:
        # characters whose glyphs the transfer matched to each other
        chars = [c for c in repertoire if c in src_cmap and c in out_cmap
                 and matches.get(src_ids[src_cmap[c]]) == out_ids[out_cmap[c]]]
        text = os.path.join(work, "pairs.txt")
        pairs = [(a, b) for a in chars for b in chars]
        with open(text, "w", encoding="utf-8") as f:
            for a, b in pairs:
                f.write(chr(a) + chr(b) + "\n")
        src, out = deltas(source, text, script), deltas(output, text, script)
        here = 0
        for (a, b), s, o in zip(pairs, src, out):
            if s is None or o is None:
                continue
            if s[0] != [src_ids[src_cmap[a]], src_ids[src_cmap[b]]] or \
               o[0] != [out_ids[out_cmap[a]], out_ids[out_cmap[b]]]:
                continue  # a substitution other than kerning changed the glyphs
            compared += 1
            kerned += any(s[1])
            here += any(s[1])
            want = tuple(scaled(v, num, den) for v in s[1])
            if o[1] != want:
                wrong.append({"script": script, "pair": chr(a) + chr(b), "source": s[1],
                              "expected": want, "found": o[1]})
        by_script[script or "Latn"] = here
    chars = [c for c in CHARS if c in src_cmap and c in out_cmap
             and matches.get(src_ids[src_cmap[c]]) == out_ids[out_cmap[c]]]
    advances = [c for c in chars
                if out_font["hmtx"][out_cmap[c]][0] != scaled(src_font["hmtx"][src_cmap[c]][0], num, den)]
    def unused(font):
        return layout(font["GPOS"])[0] if "GPOS" in font else 0
    leftovers = unused(out_font) - unused(TTFont(rec["target"], lazy=True))
    ots = run(["ots-sanitize", output, os.path.join(work, "ots.out")])
    rec.update({"scale": [num, den], "shaped_pairs": compared, "kerned_pairs": kerned,
                "kerned_by_script": by_script,
                "kerning_mismatches": len(wrong), "first_mismatches": wrong[:5],
                "advance_mismatches": len(advances), "unused_lookups_added": leftovers,
                "ots": ots.returncode == 0})


def main():
    engine, work = sys.argv[1], sys.argv[2]
    args = sys.argv[3:]
    corpus = [p for p in CORPUS if os.path.exists(p[0]) and os.path.exists(p[1])]
    if "--pairs" in args:
        corpus = [tuple(p.split(":")) for p in args[args.index("--pairs") + 1].split(",")]
    if "--limit" in args:
        corpus = corpus[: int(args[args.index("--limit") + 1])]
    results = []
    for i, (source, target) in enumerate(corpus):
        folder = os.path.join(work, "pair-%d" % i)
        os.makedirs(folder, exist_ok=True)
        rec, written = transfer(engine, folder, source, target)
        if written:
            compare(rec, folder, *written)
        results.append(rec)
    written = [r for r in results if r["status"] == "written"]
    summary = {
        "pairs": len(results),
        "written": len(written),
        "blocked": len([r for r in results if r["status"] == "blocked"]),
        "failed": len([r for r in results if r["status"] == "failed"]),
        "shaped_pairs": sum(r["shaped_pairs"] for r in written),
        "kerned_pairs": sum(r["kerned_pairs"] for r in written),
        "kerning_mismatches": sum(r["kerning_mismatches"] for r in written),
        "advance_mismatches": sum(r["advance_mismatches"] for r in written),
        "ots_rejected": len([r for r in written if not r["ots"]]),
        "unused_lookups_added": sum(r["unused_lookups_added"] for r in written),
    }
    print(json.dumps({"pairs": results, "summary": summary}))


main()
