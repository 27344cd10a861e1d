"""Seed corpora for the fuzz targets, made from the fonts the tests use.

Usage: make_seeds.py <engine> <folder>; writes <folder>/<target>/<seed> for every target: small
subsets of the test fonts (TrueType, CFF, a collection, WOFF, WOFF2, variable glyf and CFF2),
a Type 1 font as PFB and PFA with its AFM and a PFM, Mac resource forks (sfnt, POST, FOND with
kerning) bare and in AppleDouble companions, ZIP archives, and the engine's request files and
answers made by running the engine on those seeds."""
import json
import os
import shutil
import struct
import subprocess
import sys
import zipfile

from fontTools import subset
from fontTools.ttLib import TTCollection, TTFont

HERE = os.path.dirname(os.path.abspath(__file__))
FONTS = {
    "dejavu.ttf": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "dejavu-bold.ttf": "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "liberation.ttf": "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
    "cantarell.otf": "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf",
    "nimbus.otf": "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
}
TYPE1 = "/usr/share/fonts/X11/Type1/URWGothic-Book.pfb"
AFM = "/usr/share/fonts/type1/urw-base35/URWGothic-Book.afm"
TEXT = "AVTWYaeoy.,fiffl Éé"


def put(folder, target, name, data):
    os.makedirs(os.path.join(folder, target), exist_ok=True)
    path = os.path.join(folder, target, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


def small_font(src, dst, flavor=None):
    options = subset.Options()
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.notdef_outline = True
    options.legacy_kern = True
    options.hinting = True
    options.flavor = flavor
    font = TTFont(src)
    sub = subset.Subsetter(options)
    sub.populate(text=TEXT)
    sub.subset(font)
    font.flavor = flavor
    font.save(dst)


def resource_fork(resources):
    """resources: (type, id, name, data) in map order, grouped by type."""
    types = []
    for r in resources:
        if r[0] not in types:
            types.append(r[0])
    data, names, data_offsets, name_offsets = b"", b"", [], []
    for _, _, name, body in resources:
        data_offsets.append(len(data))
        data += struct.pack(">I", len(body)) + body
        if name:
            name_offsets.append(len(names))
            names += bytes([len(name)]) + name.encode("mac_roman")
        else:
            name_offsets.append(0xFFFF)
    type_list = 28
    refs_start = type_list + 2 + 8 * len(types)
    name_list = refs_start + 12 * len(resources)
    body = struct.pack(">HHH", type_list, name_list, len(types) - 1)
    cursor, order = refs_start, []
    for t in types:
        idx = [i for i, r in enumerate(resources) if r[0] == t]
        order += idx
        body += t.encode() + struct.pack(">HH", len(idx) - 1, cursor - type_list)
        cursor += 12 * len(idx)
    for i in order:
        body += struct.pack(">hHB", resources[i][1], name_offsets[i], 0)
        body += data_offsets[i].to_bytes(3, "big") + b"\0\0\0\0"
    body += names
    header = struct.pack(">IIII", 256, 256 + len(data), len(data), 24 + len(body))
    return header + b"\0" * 240 + data + header + b"\0" * 8 + body


def fond(version, kerning):
    out = b"\0" * 20 + struct.pack(">I", 52 + 2 + 6 if kerning else 0) + b"\0" * 26
    out += struct.pack(">HHHHH", version, 0, 0, 0, 128)
    if kerning:
        out += struct.pack(">h", len(kerning) - 1)
        for style, pairs in kerning:
            out += struct.pack(">HH", style, len(pairs))
            for a, b, v in pairs:
                out += struct.pack(">BBH", a, b, v)
    return out


def post_resources(pfb, chunk=2000):
    out, at, rid = [], 0, 501
    while at + 6 <= len(pfb) and pfb[at] == 0x80 and pfb[at + 1] in (1, 2):
        kind = pfb[at + 1]
        n = struct.unpack("<I", pfb[at + 2:at + 6])[0]
        body = pfb[at + 6:at + 6 + n]
        if kind == 1:
            body = body.replace(b"\n", b"\r")
        for i in range(0, len(body), chunk):
            out.append(("POST", rid, "", bytes([kind, 0]) + body[i:i + chunk]))
            rid += 1
        at += 6 + n
    out.append(("POST", rid, "", b"\x05\x00"))
    return out


def apple_double(fork):
    return (struct.pack(">II", 0x00051607, 0x00020000) + b"\0" * 16 +
            struct.pack(">HIII", 1, 2, 26 + 12, len(fork)) + fork)


def pfa(pfb):
    out, at = b"", 0
    while at + 6 <= len(pfb) and pfb[at] == 0x80 and pfb[at + 1] in (1, 2):
        kind = pfb[at + 1]
        n = struct.unpack("<I", pfb[at + 2:at + 6])[0]
        body = pfb[at + 6:at + 6 + n]
        if kind == 1:
            out += body
        else:
            hexed = body.hex()
            out += b"\n".join(hexed[i:i + 64].encode() for i in range(0, len(hexed), 64)) + b"\n"
        at += 6 + n
    return out


def engine(exe, *args):
    r = subprocess.run([exe, *args], capture_output=True, timeout=300)
    return r.stdout


def main():
    exe, folder = sys.argv[1], sys.argv[2]
    shutil.rmtree(folder, ignore_errors=True)
    work = os.path.join(folder, "fonts")
    os.makedirs(work)
    fonts = {}
    for name, src in FONTS.items():
        dst = os.path.join(work, name)
        small_font(src, dst)
        fonts[name] = dst
    for name in ("dejavu.ttf", "cantarell.otf"):
        for flavor in ("woff", "woff2"):
            dst = os.path.join(work, name.split(".")[0] + "." + flavor)
            small_font(FONTS[name], dst, flavor)
            fonts[os.path.basename(dst)] = dst
    subprocess.run([sys.executable, os.path.join(HERE, "..", "cindral", "tests", "oracle",
                                                 "make_variable_font.py"), work], check=True)
    fonts["var.ttf"] = os.path.join(work, "var.ttf")
    fonts["var.otf"] = os.path.join(work, "var.otf")
    ttc = TTCollection()
    ttc.fonts = [TTFont(fonts["dejavu.ttf"]), TTFont(fonts["dejavu-bold.ttf"])]
    fonts["pair.ttc"] = os.path.join(work, "pair.ttc")
    ttc.save(fonts["pair.ttc"])

    sfnt_like = {k: v for k, v in fonts.items()}
    for name, path in sfnt_like.items():
        data = read(path)
        put(folder, "sfnt", name, data)
        if name.endswith(".woff"):
            put(folder, "woff", name, data)
        elif name.endswith(".woff2"):
            put(folder, "woff2", name, data)
        elif name.endswith(".otf"):
            put(folder, "cff", name, data)
            put(folder, "layout", name, data)
        elif name.endswith(".ttf"):
            put(folder, "glyf", name, data)
            put(folder, "layout", name, data)
        # the last byte picks convert's options: target, kerning, relinking, subset, instance
        if not name.endswith(".ttc"):
            for opts in (0, 1, 2, 3, 4 | 8, 16 | 33, 64 | 1, 64 | 32 | 3):
                put(folder, "convert", "%s-%d" % (name, opts), data + bytes([opts]))

    # subset and instance cuts: the last byte picks the selection and the instance
    for name in ("var.ttf", "var.otf", "dejavu.ttf", "cantarell.otf"):
        for opts in (1, 2, 3, 6, 10, 14):
            put(folder, "subset", "%s-%d" % (name, opts), read(fonts[name]) + bytes([opts]))

    pfb = read(TYPE1)
    put(folder, "type1", "gothic.pfb", pfb)
    put(folder, "type1", "gothic.pfa", pfa(pfb))
    put(folder, "convert", "gothic.pfb-1", pfb + b"\x01")
    put(folder, "afm", "gothic.afm", read(AFM))
    pfm_dir = os.path.join(work, "pfm")
    os.makedirs(pfm_dir)
    subprocess.run(["fontforge", "-lang=py", "-c",
                    "import fontforge, sys; f = fontforge.open(sys.argv[1]); "
                    "f.generate(sys.argv[2], flags=('pfm',))", TYPE1,
                    os.path.join(pfm_dir, "gothic.pfb")], capture_output=True, timeout=300)
    if os.path.exists(os.path.join(pfm_dir, "gothic.pfm")):
        put(folder, "pfm", "gothic.pfm", read(os.path.join(pfm_dir, "gothic.pfm")))

    kerning = [(0, [(ord("A"), ord("V"), 0xFF00), (ord("T"), ord("o"), 0x0080)]),
               (1, [(ord("A"), ord("V"), 0xFEFF)])]
    suitcase = resource_fork([("FOND", 128, "DejaVu Sans", fond(2, kerning)),
                              ("sfnt", 128, "DejaVu Sans", read(fonts["dejavu.ttf"])),
                              ("sfnt", 130, "", read(fonts["dejavu-bold.ttf"]))])
    lwfn = resource_fork([("FOND", 256, "URW Gothic", fond(1, kerning))] + post_resources(pfb))
    for name, fork in (("suitcase", suitcase), ("lwfn", lwfn)):
        put(folder, "resource_map", name, fork)
        put(folder, "apple_double", name, apple_double(fork))

    for name, members in (("fonts.zip", [("a/DejaVu.ttf", read(fonts["dejavu.ttf"])),
                                         ("a/Suitcase", b""),
                                         ("__MACOSX/a/._Suitcase", apple_double(suitcase))]),
                          ("nested.zip", [("x/", b""), ("x/y/cantarell.otf",
                                                        read(fonts["cantarell.otf"]))])):
        path = os.path.join(work, name)
        with zipfile.ZipFile(path, "w") as z:
            for i, (member, data) in enumerate(members):
                kind = zipfile.ZIP_DEFLATED if i % 2 == 0 else zipfile.ZIP_STORED
                z.writestr(member, data, compress_type=kind)
        put(folder, "zip", name, read(path))

    # requests and answers of the engine, each a seed of the request and JSON targets
    def answer(name, data):
        put(folder, "json", name, data)

    dejavu, bold, cantarell = fonts["dejavu.ttf"], fonts["dejavu-bold.ttf"], fonts["cantarell.otf"]
    inspected = engine(exe, "inspect", dejavu, cantarell, fonts["pair.ttc"], "--json")
    answer("inspect.json", inspected)
    req = put(folder, "request", "subset-inspect.json", json.dumps({"source": dejavu}).encode())
    inv = json.loads(engine(exe, "subset", "inspect", req) or b"{}")
    answer("subset-inspect.json", json.dumps(inv).encode())
    selection = {"glyphs": ["A", "V"], "unicodes": ["U+0041-0056"], "stylistic_sets": []}
    put(folder, "request", "subset-plan.json",
        json.dumps({"source": dejavu, "source_hash": inv.get("source_hash", ""),
                    "selection": selection}).encode())
    faces = json.loads(engine(exe, "family", "inspect", dejavu, bold, cantarell, "--json") or b"[]")
    answer("family-inspect.json", json.dumps(faces).encode())
    detect = put(folder, "request", "family-detect.json", json.dumps({"faces": faces}).encode())
    answer("family-detect.json", engine(exe, "family", "detect", detect, "--json"))
    pair = json.loads(engine(exe, "transfer", "inspect", dejavu, bold, "--json") or b"{}")
    answer("transfer-inspect.json", json.dumps(pair).encode())
    if isinstance(pair, dict) and "source" in pair and "target" in pair:
        session = {}
        for role in ("source", "target"):
            face = dict(pair[role])
            face.pop("role", None)
            session[role] = face
        session["choices"] = {"explicit_kerning": True, "class_kerning": True,
                              "advance_widths": True, "sidebearings": False,
                              "line_metrics": True}
        session["overrides"] = []
        session["output_dir"] = os.path.join(work, "out")
        put(folder, "request", "transfer-session.json", json.dumps(session).encode())
    put(folder, "json", "small.json", b'{"a":[1,-2.5e3,true,null,"\\u00e9\\ud83d\\ude00"]}')
    shutil.rmtree(os.path.join(work, "pfm"), ignore_errors=True)


if __name__ == "__main__":
    main()
