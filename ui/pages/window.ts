// A window over the long lists of the pages (Convert rows; Family groups, face cards, menu
// entries): only the entries near the visible part of the scrolling area are drawn, and each run
// of the others is one empty box of their summed heights (as last seen, or estimated), so
// hundreds of fonts change mode, layout or tab in the time of the few entries drawn.

/**
 * Convert's rows: a list longer than a switch draws anyway (about two dozen tiles in a common
 * window) draws only those near sight.
 */
export const ROW_WINDOW_FROM = 24;
/** Face cards are tall: the Family page, with more faces than this in all, draws only those near sight. */
export const FACE_WINDOW_FROM = 12;

// How far beyond the visible area entries are drawn: a focused entry's neighbours are always
// there, so Tab and Shift+Tab move from one to the next. A drawn entry goes only once it is
// twice as far: drawing an entry can move the list (its height was an estimate), and without
// that distance the entries at an edge of the band would come and go frame after frame.
const DRAW_MARGIN = 250;
const KEEP_MARGIN = 500;
/**
 * A list laid out anew draws the entries in sight at once and those near it this long after, once
 * the page is idle: what the user sees of a switch comes sooner.
 */
export const FILL_AFTER = 200;

/** The visible part of a scrolling area, in px from the top of a list's first entry. */
export type View = { top: number; bottom: number };

/** Entries `start` to `end` (not included): drawn, or one box of `height` px in their place. */
export type Run = { start: number; end: number; drawn: boolean; height: number };

export type WindowInput = {
  /** Each entry's height: as last seen, else an estimate. */
  heights: number[];
  /** Entries side by side in a row (a grid's columns); a row is drawn whole or not at all. */
  columns: number;
  /** The space between rows. */
  gap: number;
  /** The visible part, or null while the list is not laid out (hidden): it keeps what it has. */
  view: View | null;
  /** The rows drawn now. */
  before: ReadonlySet<number>;
  /** After a change of layout the rows drawn before stay only if near in the new one. */
  relayout: boolean;
  /** Entries drawn whatever their place (the focused one, the selected one). */
  held: readonly number[];
  /** How many first entries are drawn while the list's place is unknown. */
  eager: number;
  /** Only the entries in sight, none beyond (a list just laid out anew, the rest drawn later). */
  inSight?: boolean;
};

/** Which rows of a list to draw, and the runs of entries drawn or held by an empty box. */
export function planWindow(input: WindowInput): { rows: Set<number>; runs: Run[] } {
  const { heights, gap, view, before } = input;
  const columns = Math.max(1, Math.floor(input.columns));
  const count = Math.ceil(heights.length / columns);
  const rowHeights: number[] = [];
  for (let r = 0; r < count; r++) {
    let height = 0;
    for (let i = r * columns; i < Math.min(heights.length, (r + 1) * columns); i++) height = Math.max(height, heights[i]);
    rowHeights.push(height);
  }
  const rows = new Set<number>();
  if (view) {
    let y = 0;
    for (let r = 0; r < count; r++) {
      const h = rowHeights[r];
      const within = (margin: number) => y < view.bottom + margin && y + h > view.top - margin;
      if (within(input.inSight ? 0 : DRAW_MARGIN) || (!input.relayout && before.has(r) && within(KEEP_MARGIN))) rows.add(r);
      y += h + gap;
    }
  } else {
    for (const r of before) if (r < count) rows.add(r);
    for (let r = 0; r * columns < input.eager && r < count; r++) rows.add(r);
  }
  for (const i of input.held) if (i >= 0 && i < heights.length) rows.add(Math.floor(i / columns));

  const runs: Run[] = [];
  for (let r = 0; r < count; r++) {
    const drawn = rows.has(r);
    const last = runs[runs.length - 1];
    const start = r * columns;
    const end = Math.min(heights.length, start + columns);
    if (last && last.drawn === drawn) {
      last.end = end;
      if (!drawn) last.height += gap + rowHeights[r];
    } else runs.push({ start, end, drawn, height: drawn ? 0 : rowHeights[r] });
  }
  return { rows, runs };
}

/** The height of a list of entries of `heights`, `columns` to a row. */
export function listHeight(heights: readonly number[], columns: number, gap: number): number {
  const across = Math.max(1, Math.floor(columns));
  let total = 0;
  for (let start = 0; start < heights.length; start += across) {
    total += Math.max(...heights.slice(start, start + across)) + (start > 0 ? gap : 0);
  }
  return total;
}

/** Whether two plans draw the same. */
export function sameRuns(a: readonly Run[], b: readonly Run[]): boolean {
  return (
    a.length === b.length &&
    a.every((run, i) => run.start === b[i].start && run.end === b[i].end && run.drawn === b[i].drawn && run.height === b[i].height)
  );
}

// How each layout lays its rows out at a width of the scrolling area, as last seen: a change of
// layout plans with them before the page has been laid out in it.
const grids = new Map<string, { width: number; columns: number; gap: number }>();

export function rememberGrid(layout: string, width: number, columns: number, gap: number): void {
  grids.set(layout, { width, columns, gap });
}

export function gridOf(layout: string, width: number): { columns: number; gap: number } | undefined {
  const grid = grids.get(layout);
  return grid && Math.abs(grid.width - width) < 1 ? grid : undefined;
}

// The lists that asked to look again, answered once a frame: every list reads the page first,
// then each one answers, so the page is laid out once however many lists look.
export type Looker = { read(): void; answer(): void };
const asking = new Set<Looker>();
let frame = 0;

/**
 * Has `looker` read the page and answer in the next frame; asked while sizes are being reported,
 * once they all are, before the page is drawn.
 */
export function askLook(looker: Looker): void {
  asking.add(looker);
  if (!reporting && !frame && typeof requestAnimationFrame === 'function') frame = requestAnimationFrame(look);
}
let reporting = false;

/**
 * Has `looker` read the page and answer once the changes now being made to the page are made,
 * before it is drawn: a list just shown or laid out anew is drawn right in its first frame.
 */
export function askLookSoon(looker: Looker): void {
  asking.add(looker);
  if (soon) return;
  soon = true;
  queueMicrotask(() => {
    soon = false;
    look();
  });
}
let soon = false;

/** Stops a looker's pending look. */
export const stopLook = (looker: Looker): boolean => asking.delete(looker);

function look(): void {
  frame = 0;
  const now = [...asking];
  asking.clear();
  for (const looker of now) looker.read();
  for (const looker of now) looker.answer();
}

/** The scrolling area around `element`, or null for the page's own. */
export function scrollingArea(element: Element): Element | null {
  for (let at = element.parentElement; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return at;
  }
  return null;
}

type Sizer = (height: number) => void;
const sizers = new WeakMap<Element, Sizer>();
let sizes: ResizeObserver | null = null;

/** Tells `sizer` the height of `element` whenever it changes; answers a stop function. */
export function watchHeight(element: Element, sizer: Sizer): () => void {
  if (typeof ResizeObserver === 'undefined') return () => {};
  // Sizes come once the page is laid out and before it is drawn: the lists answer them there,
  // so an entry or box that turned out another height than planned is drawn right in that frame.
  sizes ??= new ResizeObserver((entries) => {
    reporting = true;
    try {
      for (const entry of entries) sizers.get(entry.target)?.(entry.borderBoxSize?.[0]?.blockSize ?? entry.contentRect.height);
    } finally {
      reporting = false;
    }
    if (asking.size > 0) look();
  });
  sizers.set(element, sizer);
  sizes.observe(element);
  return () => {
    sizes?.unobserve(element);
    sizers.delete(element);
  };
}

// Heights as last seen, per entry and layout; entries not yet seen are estimated from the others
// of their layout by their size (a group's face count, a menu's styles), so a group of twenty
// faces is not taken for one of two and a jump lands where the list settles. A layout names the
// kind of entry first ("face basic list"), then how it is drawn.
const seen = new Map<string, { height: number; size: number }>();
type Fit = { count: number; n: number; h: number; nn: number; nh: number };
const fits = new Map<string, Fit>();

// First guesses, before any entry of a layout was seen: a fixed part and a part per unit of size,
// as drawn at a common window width (the most specific layout first). A guess far below the real
// height draws several times the entries a switch needs.
const FIRST_GUESS: Record<string, [number, number]> = {
  'face basic': [0, 64],
  'face advanced tiles': [0, 325],
  'face advanced list': [0, 285],
  'group basic': [100, 95],
  'group advanced tiles': [120, 400],
  'group advanced list': [120, 340],
  group: [100, 200],
  menu: [60, 34],
  'row basic tiles': [0, 123],
  'row basic list': [0, 65],
  'row advanced tiles': [0, 127],
  'row advanced list': [0, 55]
};

function add(fit: Fit, size: number, height: number, sign: 1 | -1): void {
  fit.count += sign;
  fit.n += sign * size;
  fit.h += sign * height;
  fit.nn += sign * size * size;
  fit.nh += sign * size * height;
}

export function rememberHeight(id: string, layout: string, height: number, size = 1): void {
  if (!(height > 0)) return;
  const key = `${layout}\n${id}`;
  let fit = fits.get(layout);
  if (!fit) fits.set(layout, (fit = { count: 0, n: 0, h: 0, nn: 0, nh: 0 }));
  const before = seen.get(key);
  if (before) add(fit, before.size, before.height, -1);
  seen.set(key, { height, size });
  add(fit, size, height, 1);
}

/** The height `id` last had in `layout`, if it was seen there. */
export const seenHeight = (id: string, layout: string): number | undefined => seen.get(`${layout}\n${id}`)?.height;

/** Whether any entry was seen in `layout`. */
export const seenAny = (layout: string): boolean => (fits.get(layout)?.count ?? 0) > 0;

/** The height of an entry of `size` not yet seen in `layout`, from those seen there. */
export function estimateHeight(layout: string, size = 1): number {
  const fit = fits.get(layout);
  if (fit && fit.count > 0) {
    // The least-squares line through the heights seen, once their sizes differ and it rises;
    // else the mean height per unit of size.
    const spread = fit.count * fit.nn - fit.n * fit.n;
    const slope = spread > 1e-9 ? (fit.count * fit.nh - fit.n * fit.h) / spread : 0;
    if (slope > 0) {
      const base = (fit.h - slope * fit.n) / fit.count;
      return Math.max(1, Math.round(base + slope * size));
    }
    return Math.max(1, Math.round(fit.n > 0 ? (fit.h / fit.n) * size : fit.h / fit.count));
  }
  const words = layout.split(' ');
  const [base, unit] =
    FIRST_GUESS[words.slice(0, 3).join(' ')] ?? FIRST_GUESS[`${words[0]} ${words[1]}`] ?? FIRST_GUESS[words[0]] ?? [0, 180];
  return Math.round(base + unit * size);
}
