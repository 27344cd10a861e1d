#!/usr/bin/env python3
"""Writes the third-party notices document as a C++ source.

Components: the Debian packages listed in notices-components.txt (their copyright files are the
notice texts) and the page's npm packages whose files the page bundle holds (the list the page
build writes; versions from the lockfile, their LICENSE files are the notice texts). Fonts shipped by npm packages are listed as fonts.
"""
import hashlib
import json
import os
import re
import subprocess
import sys

PRODUCT = "Brelvane"


def debian_components(list_file):
    out = []
    for line in open(list_file, encoding="utf-8"):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        kind, pkg = line.split()
        try:
            version = subprocess.run(
                ["dpkg-query", "-W", "-f=${Version}", pkg],
                capture_output=True, text=True, check=True).stdout.strip()
        except (subprocess.CalledProcessError, FileNotFoundError):
            continue
        path = f"/usr/share/doc/{pkg}/copyright"
        if not os.path.exists(path):
            continue
        text = open(path, encoding="utf-8", errors="replace").read()
        out.append((kind, pkg, version, debian_licence(text), [text]))
    return out


def debian_licence(text):
    # The licence of the "Files: *" stanza of a machine-readable copyright file.
    for stanza in re.split(r"\n\s*\n", text):
        if re.search(r"^Files:\s*\*\s*$", stanza, re.M):
            m = re.search(r"^License:\s*(.+)$", stanza, re.M)
            if m:
                return m.group(1).strip()
    m = re.search(r"^License:\s*(.+)$", text, re.M)
    return m.group(1).strip() if m else "see notice"


def package_key(path, packages):
    """The lockfile key of the package a bundled file belongs to: the innermost node_modules
    folder on its path, or for a plugin's virtual module (vite/preload-helper.js) its leading name."""
    parts = path.split("/")
    if "node_modules" not in parts:
        name = "/".join(parts[:2]) if parts[0].startswith("@") else parts[0]
        key = f"node_modules/{name}"
        return key if key in packages else None
    i = len(parts) - 1 - parts[::-1].index("node_modules")
    end = i + 3 if i + 1 < len(parts) and parts[i + 1].startswith("@") else i + 2
    return "/".join(parts[:end])


def npm_components(ui_dir, shipped_path):
    # Only the packages whose files the page bundle holds (as the page build reports them);
    # the compiler, the dev server and the other build tools stay out.
    lock = json.load(open(os.path.join(ui_dir, "package-lock.json"), encoding="utf-8"))
    packages = lock.get("packages", {})
    shipped = json.load(open(shipped_path, encoding="utf-8"))
    keys = {package_key(p, packages) for p in shipped["modules"] + shipped["virtual"]}
    keys.discard(None)
    missing = sorted(k for k in keys if k not in packages)
    if missing:
        sys.exit(f"notices: bundled packages missing from package-lock.json: {', '.join(missing)}")
    out = []
    for key in sorted(keys):
        entry = packages[key]
        name = key[key.rindex("node_modules/") + len("node_modules/"):]
        kind = "font" if name.startswith("@fontsource") else "page"
        texts = licence_texts(os.path.join(ui_dir, key))
        out.append((kind, name, entry.get("version", "?"), entry.get("license", "see notice"),
                    texts or [f"{name} {entry.get('version', '')}: licence {entry.get('license', 'unknown')}"]))
    return out


def licence_texts(pkg_dir):
    texts = []
    if not os.path.isdir(pkg_dir):
        return texts
    for f in sorted(os.listdir(pkg_dir)):
        if re.match(r"^(LICEN[CS]E|COPYING|NOTICE)", f, re.I):
            p = os.path.join(pkg_dir, f)
            if os.path.isfile(p):
                text = open(p, encoding="utf-8", errors="replace").read()
                # A build tool's licence file goes on with the licences of what it bundles into
                # itself (vite's own compiler helpers); none of that is in the page.
                m = re.search(r"^#+\s*Licenses of bundled dependencies", text, re.M | re.I)
                texts.append(text[:m.start()] if m else text)
    return texts


def document(components):
    digests = {}
    for *_, texts in components:
        for t in texts:
            digests[hashlib.sha256(t.strip().encode("utf-8")).hexdigest()] = t.strip()
    ids = {d: f"N{i + 1:04d}" for i, d in enumerate(sorted(digests))}
    lines = []
    for kind, name, version, licence, texts in components:
        refs = sorted({ids[hashlib.sha256(t.strip().encode("utf-8")).hexdigest()] for t in texts})
        label = {"font": "font", "engine": "engine", "native": "native", "page": "page"}[kind]
        lines.append(f"{label}: {name} {version} | {licence} | {', '.join(refs)}")
    lines.sort()
    title = f"{PRODUCT} Third-Party Notices"
    out = [title, "=" * len(title), "",
           "This document is generated from the locked dependency trees of the application and from its own font files.",
           "Every component refers to the exact licence or notice text reproduced further down.",
           "", "Components", "-" * len("Components")]
    out += lines
    out += ["", "Licence and notice texts", "-" * len("Licence and notice texts")]
    for d in sorted(digests):
        out += ["", f"[{ids[d]}] SHA-256 {d}", "", digests[d]]
    return "\n".join(out) + "\n"


def main():
    list_file, ui_dir, shipped_path, out_path = sys.argv[1:5]
    comps = debian_components(list_file) + npm_components(ui_dir, shipped_path)
    text = document(comps).encode("utf-8")
    body = ",".join(str(b) for b in text)
    src = ("// Generated at build time: the third-party notices document.\n"
           "#include \"lib/notices.h\"\n\nnamespace brelvane {\nnamespace {\n"
           f"const unsigned char kNotices[] = {{{body},0}};\n}}  // namespace\n\n"
           "std::string_view third_party_notices_text() {\n"
           f"  return std::string_view(reinterpret_cast<const char*>(kNotices), {len(text)});\n}}\n\n}}  // namespace brelvane\n")
    tmp = out_path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(src)
    os.replace(tmp, out_path)


if __name__ == "__main__":
    main()
