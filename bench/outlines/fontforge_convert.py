"""fontforge -lang=py -script fontforge_convert.py ttf2otf|otf2ttf OUT_DIR FONT...

Converts each font by opening it and generating the other outline kind; prints seconds,
bytes written and failures.
"""
import os
import sys
import time

import fontforge

mode, out_dir, fonts = sys.argv[1], sys.argv[2], sys.argv[3:]
start = time.monotonic()
written = failed = 0
for src in fonts:
    stem = os.path.splitext(os.path.basename(src))[0]
    dst = os.path.join(out_dir, stem + (".otf" if mode == "ttf2otf" else ".ttf"))
    try:
        font = fontforge.open(src)
        font.generate(dst)
        font.close()
        written += os.path.getsize(dst)
    except Exception as e:
        print(f"{src}: {e}", file=sys.stderr)
        failed += 1
print(f"{time.monotonic() - start:.3f} {written} {failed}")
