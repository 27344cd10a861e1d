"""Builds two small variable fonts with fontTools' varLib, for the instancing and subset tests.

Usage: make_variable_font.py <folder>; writes var.ttf (glyf, gvar, HVAR, MVAR, cvar) and var.otf
(CFF2, HVAR, MVAR) there. One axis, wght 400 (default) to 900, with an avar that puts 600 at
0.8; named instances Regular (400), Medium (600) and Black (900). Glyphs: .notdef A B V f i f_i
acute Aacute (a composite of A and acute in var.ttf); the liga feature turns f i into f_i; the
kern feature kerns A V, V A and A B, A V and V A more at 900, and V B only away from
the default (0 at 400, -40 at 900); the typo ascender and one control
value grow with the weight."""
import array
import os
import sys

from fontTools import varLib
from fontTools.designspaceLib import (AxisDescriptor, DesignSpaceDocument, InstanceDescriptor,
                                      SourceDescriptor)
from fontTools.feaLib.builder import addOpenTypeFeaturesFromString
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import newTable
from fontTools.ttLib.tables import ttProgram

ORDER = [".notdef", "A", "B", "V", "f", "i", "f_i", "acute", "Aacute"]
CMAP = {0x41: "A", 0x42: "B", 0x56: "V", 0x66: "f", 0x69: "i", 0xB4: "acute", 0xC1: "Aacute"}


def rect(pen, x0, y0, x1, y1):
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()


def draw(name, w, pen, ttf):
    if name == ".notdef":
        rect(pen, 50, 0, 450, 700)
    elif name == "A":
        rect(pen, 20, 0, 20 + w, 700)
    elif name == "B":
        rect(pen, 60, 0, 60 + w, 300)
        rect(pen, 60, 400, 60 + w, 700)
    elif name == "V":
        pen.moveTo((10, 700))
        pen.lineTo((300, 0))
        if ttf:
            pen.qCurveTo((400, -20), (590, 700))
        else:
            pen.curveTo((350, -20), (450, -20), (590, 700))
        pen.closePath()
    elif name == "f":
        rect(pen, 40, 0, 40 + w // 2, 720)
    elif name == "i":
        rect(pen, 40, 0, 40 + w // 3, 500)
    elif name == "f_i":
        rect(pen, 40, 0, 40 + w // 2, 720)
        rect(pen, 300, 0, 300 + w // 3, 500)
    elif name == "acute":
        rect(pen, 200, 750, 200 + w // 2, 850)
    elif name == "Aacute":  # CFF: the components drawn out
        rect(pen, 20, 0, 20 + w, 700)
        rect(pen, 230, 750, 230 + w // 2, 850)


def master(ttf, style, w, adv, kern):
    fb = FontBuilder(1000, isTTF=ttf)
    fb.setupGlyphOrder(ORDER)
    fb.setupCharacterMap(CMAP)
    if ttf:
        glyphs = {}
        for n in ORDER:
            pen = TTGlyphPen(glyphs)
            if n == "Aacute":
                pen.addComponent("A", (1, 0, 0, 1, 0, 0))
                pen.addComponent("acute", (1, 0, 0, 1, 30, 0))
            else:
                draw(n, w, pen, True)
            glyphs[n] = pen.glyph()
        fb.setupGlyf(glyphs)
        glyf = fb.font["glyf"]
        metrics = {}
        for n in ORDER:
            glyf[n].recalcBounds(glyf)
            metrics[n] = (adv, getattr(glyf[n], "xMin", 0))
        fb.setupHorizontalMetrics(metrics)
        cvt = newTable("cvt ")
        cvt.values = array.array("h", [100, adv])
        fb.font["cvt "] = cvt
        for tag in ("fpgm", "prep"):
            table = newTable(tag)
            table.program = ttProgram.Program()
            table.program.fromAssembly(["PUSHB[ ]", "0", "POP[ ]"])
            fb.font[tag] = table
    else:
        charstrings = {}
        for n in ORDER:
            pen = T2CharStringPen(adv, None)
            draw(n, w, pen, False)
            charstrings[n] = pen.getCharString()
        fb.setupCFF("VarTest-" + style, {"FullName": "Var Test " + style}, charstrings, {})
        fb.setupHorizontalMetrics({n: (adv, 0) for n in ORDER})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Var Test", "styleName": style, "psName": "VarTest-" + style,
                       "copyright": "Copyright the test", "licenseDescription": "Test licence"})
    fb.setupOS2(sTypoAscender=800 + (adv - 600), sTypoDescender=-200, usWinAscent=900,
                usWinDescent=200, fsType=0)
    fb.setupPost()
    addOpenTypeFeaturesFromString(fb.font, """
languagesystem DFLT dflt;
languagesystem latn dflt;
feature liga { sub f i by f_i; } liga;
feature kern { pos A V %d; pos V A %d; pos A B -10; pos V B %d; } kern;
""" % (kern, kern - 5, 0 if kern == -50 else -40))
    return fb.font


def build(folder, ttf):
    ext = ".ttf" if ttf else ".otf"
    doc = DesignSpaceDocument()
    axis = AxisDescriptor()
    axis.tag, axis.name, axis.minimum, axis.default, axis.maximum = "wght", "Weight", 400, 400, 900
    # avar: wght 600 lies at 0.8 of the way to the Black master
    axis.map = [(400, 400), (600, 800), (900, 900)]
    doc.addAxis(axis)
    masters = (("Regular", 400, 300, 600, -50), ("Black", 900, 500, 800, -90))
    for style, weight, w, adv, kern in masters:
        path = os.path.join(folder, "master-" + style + ext)
        master(ttf, style, w, adv, kern).save(path)
        source = SourceDescriptor()
        source.path, source.location = path, {"Weight": weight}
        doc.addSource(source)
    for style, weight in (("Regular", 400), ("Medium", 800), ("Black", 900)):  # design space
        instance = InstanceDescriptor()
        instance.familyName, instance.styleName = "Var Test", style
        instance.postScriptFontName = "VarTest-" + style
        instance.location = {"Weight": weight}
        doc.addInstance(instance)
    varLib.build(doc)[0].save(os.path.join(folder, "var" + ext))
    for style in ("Regular", "Black"):
        os.remove(os.path.join(folder, "master-" + style + ext))


build(sys.argv[1], True)
build(sys.argv[1], False)
