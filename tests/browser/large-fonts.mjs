// Five hundred faces for the large-set test and the page benchmark, and the timing helpers both use.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

// 100 families of the five Cantarell weights, renamed family by family: 500 faces.
export function fiveHundredFaces(families = 100) {
  const dir = mkdtempSync(path.join(process.env.BRELVANE_WORK_DIR ?? tmpdir(), 'large-'));
  const folder = path.join(dir, 'fonts');
  mkdirSync(folder);
  execFileSync('/usr/bin/python3', [
    '-c',
    `
import os, struct, sys
from fontTools.ttLib import TTFont

def checksum(data):
    data += b'\\0' * (-len(data) % 4)
    return sum(struct.unpack('>%dI' % (len(data) // 4), data)) & 0xFFFFFFFF

# The font with its name table replaced; the other tables are copied as they are.
def with_names(raw, name):
    flavor, count = struct.unpack('>4sH', raw[:6])
    tables = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack('>4sIII', raw[12 + 16 * i:28 + 16 * i])
        tables[tag] = raw[offset:offset + length]
    tables[b'name'] = name
    head = bytearray(tables[b'head'])
    head[8:12] = b'\\0\\0\\0\\0'
    tables[b'head'] = bytes(head)
    tags = sorted(tables)
    out = bytearray(raw[:12])
    offset = 12 + 16 * len(tags)
    body = bytearray()
    for tag in tags:
        data = tables[tag]
        out += struct.pack('>4sIII', tag, checksum(data), offset + len(body), len(data))
        body += data + b'\\0' * (-len(data) % 4)
    font = bytearray(out + body)
    at = offset + sum(len(tables[t]) + (-len(tables[t]) % 4) for t in tags[:tags.index(b'head')])
    font[at + 8:at + 12] = struct.pack('>I', (0xB1B0AFBA - checksum(bytes(font))) & 0xFFFFFFFF)
    return bytes(font)

folder, families = sys.argv[1], int(sys.argv[2])
for w in ['Thin', 'Light', 'Regular', 'Bold', 'ExtraBold']:
    path = '/usr/share/fonts/opentype/cantarell/Cantarell-%s.otf' % w
    raw = open(path, 'rb').read()
    base = TTFont(path)
    original = [rec.toUnicode() for rec in base['name'].names]
    for n in range(families):
        family = 'Sample %03d' % n
        for rec, text in zip(base['name'].names, original):
            if rec.nameID in (1, 3, 4, 16, 18):
                rec.string = text.replace('Cantarell', family)
            elif rec.nameID == 6:
                rec.string = text.replace('Cantarell', family.replace(' ', ''))
        with open(os.path.join(folder, 'Sample%03d-%s.otf' % (n, w)), 'wb') as f:
            f.write(with_names(raw, base['name'].compile(base)))
`,
    folder,
    String(families)
  ]);
  return folder;
}

const inPageTimer = readFileSync(new URL('./timed-in-page.js', import.meta.url), 'utf8');

// Runs `action(arg)` in the page and answers how long until the page has drawn what it caused
// (see timed-in-page.js). The action and the clock run in one call, so the time is the page's
// alone: a driver call between them would add the browser's own delays (hundreds of
// milliseconds on a busy machine).
export function timed(page, action, arg = null) {
  return page.evaluate(`(${inPageTimer})(() => (${action})(${JSON.stringify(arg)}))`);
}

const click = ([selector, index]) => document.querySelectorAll(selector)[index].click();

/** Clicks an element from inside the page. */
export const clickIn = (page, selector, index = 0) => page.evaluate(click, [selector, index]);
export const tab = (page, name) => clickIn(page, `[data-testid="tab-${name.toLowerCase()}"]`);

/** The time a click takes (see `timed`). */
export const timedClick = (page, selector, index = 0) => timed(page, click, [selector, index]);
export const timedTab = (page, name) => timedClick(page, `[data-testid="tab-${name.toLowerCase()}"]`);
