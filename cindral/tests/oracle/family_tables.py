"""fontTools as the family tests' oracle and fixture maker.

Usage: family_tables.py read <list.json>: one JSON object per font path with its naming (Windows
English names 1, 2, 4, 6, 16, 17, 21, 22, null when absent), Mac Roman English names 1 and 2,
name record keys, usWeightClass,
usWidthClass, fsSelection, macStyle and the SHA-256 of every table's raw bytes.
family_tables.py break <damage.json>: writes fonts with damaged naming; the file is a list of
{source, output, names {id: text or null}, extra_names [[platform, encoding, language, id,
text]], weight_class, width_class, fs_selection, os2_version, mac_style, dsig, flavor ("woff" or "woff2"), woff_metadata
(XML text) and woff_private (text) for the web font's extended metadata and private blocks}. A
web font read back also gives its woff_metadata and woff_private (null when absent)."""
import hashlib
import json
import sys

from fontTools.ttLib import TTFont, newTable


def win_name(font, name_id):
    for r in font["name"].names:
        if r.nameID == name_id and r.platformID == 3 and r.langID == 0x409:
            return r.toUnicode()
    return None


def mac_name(font, name_id):
    r = font["name"].getName(name_id, 1, 0, 0)
    return r.toUnicode() if r else None


def read(paths):
    out = []
    for p in paths:
        f = TTFont(p)
        out.append({
            "names": {str(i): win_name(f, i) for i in (1, 2, 4, 6, 16, 17, 21, 22)},
            "mac_names": {str(i): mac_name(f, i) for i in (1, 2)},
            "records": sorted([r.platformID, r.platEncID, r.langID, r.nameID] for r in f["name"].names),
            "weight_class": f["OS/2"].usWeightClass,
            "width_class": f["OS/2"].usWidthClass,
            "fs_selection": f["OS/2"].fsSelection,
            "mac_style": f["head"].macStyle,
            "tables": {t: hashlib.sha256(f.reader[t]).hexdigest() for t in f.reader.keys()},
        })
        data = getattr(f, "flavorData", None)
        if f.flavor:
            meta = data.metaData if data else None
            priv = data.privData if data else None
            out[-1]["woff_metadata"] = meta.decode() if meta else None
            out[-1]["woff_private"] = priv.decode() if priv else None
    return out


def damage(orders):
    for s in orders:
        f = TTFont(s["source"])
        name = f["name"]
        for i, text in s.get("names", {}).items():
            name.removeNames(nameID=int(i))
            if text is not None:
                name.setName(text, int(i), 3, 1, 0x409)
                name.setName(text, int(i), 1, 0, 0)
        for p, e, l, i, text in s.get("extra_names", []):
            name.setName(text, i, p, e, l)
        if "weight_class" in s:
            f["OS/2"].usWeightClass = s["weight_class"]
        if "width_class" in s:
            f["OS/2"].usWidthClass = s["width_class"]
        if "fs_selection" in s:
            f["OS/2"].fsSelection = s["fs_selection"]
        if "os2_version" in s:
            f["OS/2"].version = s["os2_version"]
        if "mac_style" in s:
            f["head"].macStyle = s["mac_style"]
        if s.get("dsig"):
            d = newTable("DSIG")
            d.ulVersion, d.usFlag, d.usNumSigs, d.signatureRecords = 1, 0, 0, []
            f["DSIG"] = d
        if "flavor" in s:
            f.flavor = s["flavor"]
        blocks = "woff_metadata" in s or "woff_private" in s
        if blocks and f.flavor == "woff2":
            from fontTools.ttLib.woff2 import WOFF2FlavorData
            f.flavorData = WOFF2FlavorData()
            f.flavorData.metaData = s.get("woff_metadata", "").encode() or None
            f.flavorData.privData = s.get("woff_private", "").encode() or None
        f.save(s["output"])
        if blocks and f.flavor == "woff":
            add_woff_blocks(s["output"], s.get("woff_metadata", "").encode(), s.get("woff_private", "").encode())


def add_woff_blocks(path, meta, priv):
    """Appends metadata and private blocks to a WOFF 1 file (this fontTools cannot write them)."""
    import struct
    import zlib
    data = bytearray(open(path, "rb").read())
    def pad():
        data.extend(b"\0" * (-len(data) % 4))
    fields = [0, 0, 0, 0, 0]
    if meta:
        pad()
        packed = zlib.compress(meta)
        fields[0:3] = [len(data), len(packed), len(meta)]
        data.extend(packed)
    if priv:
        pad()
        fields[3:5] = [len(data), len(priv)]
        data.extend(priv)
    struct.pack_into(">L", data, 8, len(data))
    struct.pack_into(">5L", data, 24, *fields)
    open(path, "wb").write(bytes(data))


if __name__ == "__main__":
    with open(sys.argv[2]) as fh:
        arg = json.load(fh)
    if sys.argv[1] == "read":
        print(json.dumps(read(arg)))
    else:
        damage(arg)
