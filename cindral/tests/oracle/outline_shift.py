# fontTools' view of an output whose outlines were moved: per glyph of the original font, how far
# the output's outline is moved (null when it is not the same outline moved horizontally), the
# output's hmtx lsb and its outline's xMin (floor of the bounds; null without outline), and
# whether head's x bounds and hhea's extents agree with the glyphs.
# Usage: outline_shift.py <original> <output>
import json
import math
import sys

from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.ttLib import TTFont


def main():
    a, b = TTFont(sys.argv[1]), TTFont(sys.argv[2])
    ga, gb = a.getGlyphSet(), b.getGlyphSet()
    glyphs = {}
    x_min, x_max = math.inf, -math.inf
    min_lsb = min_rsb = math.inf
    extent = -math.inf
    for name in a.getGlyphOrder():
        p, q = DecomposingRecordingPen(ga), DecomposingRecordingPen(gb)
        ga[name].draw(p)
        gb[name].draw(q)
        shift = None
        if not p.value and not q.value:
            shift = 0
        elif p.value and q.value and len(p.value) == len(q.value):
            first = next((pts[0] for _, pts in p.value if pts and pts[0]), None)
            after = next((pts[0] for _, pts in q.value if pts and pts[0]), None)
            d = after[0] - first[0] if first and after else 0
            move = lambda pt: pt and (pt[0] + d, pt[1])
            moved = [(op, tuple(move(pt) for pt in pts)) for op, pts in p.value]
            if moved == [(op, tuple(pts)) for op, pts in q.value]:
                shift = d
        bounds = BoundsPen(gb)
        gb[name].draw(bounds)
        adv, lsb = b["hmtx"][name]
        xmin = None
        if bounds.bounds:
            xmin = math.floor(bounds.bounds[0])
            xmax = math.ceil(bounds.bounds[2])
            x_min, x_max = min(x_min, xmin), max(x_max, xmax)
            min_lsb = min(min_lsb, lsb)
            min_rsb = min(min_rsb, adv - (lsb + xmax - xmin))
            extent = max(extent, lsb + xmax - xmin)
        glyphs[name] = {"shift": shift, "lsb": lsb, "x_min": xmin}
    head, hhea = b["head"], b["hhea"]
    print(json.dumps({
        "glyphs": glyphs,
        "head_x": [head.xMin, head.xMax] == [x_min, x_max],
        "hhea": [hhea.minLeftSideBearing, hhea.minRightSideBearing, hhea.xMaxExtent]
        == [min_lsb, min_rsb, extent],
    }))


main()
