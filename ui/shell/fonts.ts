import { inQuietSteps } from './quiet';

// Matching a system font for a size, weight or setting the page has not drawn yet asks the
// system's font configuration, milliseconds each on a machine with many fonts, and the first draw
// of a view waits for all of them. While the page is idle after it starts, each family, size and
// weight its styles name is drawn once out of sight, a few each frame.

// What else picks a font of its own: the settings a style rule gives together (tabular figures,
// italics, no synthesis) are drawn in the rule's own family, size and weight, or where it gives
// none, the page's body family, every size and the normal weight. The full product would pass
// the few hundred font descriptions a browser keeps, and it would then match fonts anew all the
// time.
const VARIANT = [
  'fontStyle',
  'fontStretch',
  'fontVariantNumeric',
  'fontVariantLigatures',
  'fontVariantCaps',
  'fontSynthesis',
  'fontFeatureSettings'
] as const;
type Variant = Partial<Record<(typeof VARIANT)[number], string>>;
type Rule = {
  selectorText?: string;
  style?: { fontFamily?: string; fontSize?: string; fontWeight?: string } & Variant;
  cssRules?: Iterable<object>;
};
type Sheet = { readonly cssRules: Iterable<object> };
export type Face = { family: string; size: string; weight: string; variant: Variant };

/**
 * Every family, size and weight the style rules name, combined (the normal weight included); then
 * each rule's other font settings, with what that rule names.
 */
export function typeScale(sheets: Iterable<Sheet>, body = ''): Face[] {
  const families = new Set<string>();
  const sizes = new Set<string>();
  const weights = new Set<string>(['400']);
  const variants: { family?: string; size?: string; weight?: string; variant: Variant }[] = [];
  const visit = (rules: Iterable<object>) => {
    for (const rule of rules as Iterable<Rule>) {
      // Style rules only: a font face's weight is a range, not a weight drawn.
      if (rule.selectorText !== undefined && rule.style) {
        const { fontFamily, fontSize, fontWeight } = rule.style;
        if (fontFamily) families.add(fontFamily);
        if (fontSize) sizes.add(fontSize);
        if (fontWeight) weights.add(fontWeight);
        const variant: Variant = {};
        for (const name of VARIANT) if (rule.style[name]) variant[name] = rule.style[name];
        if (Object.keys(variant).length > 0) variants.push({ family: fontFamily, size: fontSize, weight: fontWeight, variant });
      }
      if (rule.cssRules) visit(rule.cssRules);
    }
  };
  for (const sheet of sheets) {
    try {
      visit(sheet.cssRules);
    } catch {
      // a sheet of another origin cannot be read
    }
  }
  const faces: Face[] = [];
  for (const family of families)
    for (const size of sizes) for (const weight of weights) faces.push({ family, size, weight, variant: {} });
  for (const { family, size, weight, variant } of variants)
    for (const each of size ? [size] : sizes) faces.push({ family: family ?? body, size: each, weight: weight ?? '400', variant });
  return faces;
}

/**
 * Draws the page's type scale out of sight, for at most `budget` ms a frame, and keeps it drawn
 * so the fonts matched stay in use; answers a stop that removes it.
 */
export function warmFonts(doc: Document = document, budget = 8): () => void {
  const box = doc.createElement('div');
  box.setAttribute('aria-hidden', 'true');
  box.style.cssText =
    'position:fixed;left:-10000px;top:0;width:600px;height:1px;overflow:hidden;visibility:hidden;contain:strict;pointer-events:none';
  doc.body.append(box);
  const queue = typeScale(Array.from(doc.styleSheets), getComputedStyle(doc.body).fontFamily);
  // Custom properties and keywords resolved on a probe, so each face is drawn once; resolving a
  // new face's style is what matches its font.
  const probe = doc.createElement('span');
  box.append(probe);
  const style = getComputedStyle(probe);
  const drawn = new Set<string>();
  const step = () => {
    const end = performance.now() + budget;
    while (queue.length > 0 && performance.now() < end) {
      const face = queue.shift() as Face;
      probe.style.fontFamily = face.family;
      probe.style.fontSize = face.size;
      probe.style.fontWeight = face.weight;
      for (const name of VARIANT) probe.style[name] = face.variant[name] ?? '';
      const key = [style.fontFamily, style.fontSize, style.fontWeight, ...VARIANT.map((name) => style[name])].join('|');
      if (drawn.has(key)) continue;
      drawn.add(key);
      const span = doc.createElement('span');
      span.style.cssText = probe.style.cssText;
      span.textContent = 'Ag 0';
      box.append(span);
      void span.offsetWidth;
    }
    if (queue.length === 0) probe.remove();
    return queue.length > 0;
  };
  const stop = inQuietSteps(step, { doc });
  return () => {
    stop();
    box.remove();
  };
}
