// A window over the long lists of the pages (Convert rows; Family groups, face cards, menu
// entries): only entries near the visible part of the scrolling area are drawn; the others keep
// their place with the height they last had (or an estimate), so hundreds of fonts change mode,
// layout or tab in the time of a few cards.

/** Lists longer than this draw only the entries near sight. */
export const WINDOW_FROM = 48;

// How far beyond the visible area entries are drawn: a focused entry's neighbours are always
// there, so Tab and Shift+Tab move from one to the next. A drawn entry goes only once it is
// twice as far: drawing an entry can move the list (its height was an estimate), and without
// that distance the entries at an edge of the band would come and go frame after frame.
const DRAW_MARGIN = '500px 0px';
const KEEP_MARGIN = '1000px 0px';

type Watcher = (near: boolean) => void;
const watchers = new WeakMap<Element, Watcher>();
const observers = new Map<Element | null, { draw: IntersectionObserver; keep: IntersectionObserver }>();

// The scrolling area around each list, found once per list: its entries share a parent.
const roots = new WeakMap<Element, Element | null>();

function scrollingParent(element: Element): Element | null {
  const parent = element.parentElement;
  if (!parent) return null;
  if (roots.has(parent)) return roots.get(parent) ?? null;
  let root: Element | null = null;
  for (let at: Element | null = parent; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') {
      root = at;
      break;
    }
  }
  roots.set(parent, root);
  return root;
}

// Answers `near` to the watchers of the entries that the observer saw cross its edge that way.
function observer(root: Element | null, margin: string, near: boolean): IntersectionObserver {
  return new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        if (entry.isIntersecting !== near) continue;
        // An entry that is not laid out (its page or disclosure hidden) keeps what it has.
        const box = entry.boundingClientRect;
        if (!near && box.width === 0 && box.height === 0) continue;
        watchers.get(entry.target)?.(near);
      }
    },
    { root, rootMargin: margin }
  );
}

function observersFor(root: Element | null) {
  let pair = observers.get(root);
  if (!pair) {
    pair = { draw: observer(root, DRAW_MARGIN, true), keep: observer(root, KEEP_MARGIN, false) };
    observers.set(root, pair);
  }
  return pair;
}

/** Tells `watcher` whenever `element` comes near sight or leaves it; answers a stop function. */
export function watchNear(element: Element, watcher: Watcher): () => void {
  if (typeof IntersectionObserver === 'undefined') {
    watcher(true);
    return () => {};
  }
  const { draw, keep } = observersFor(scrollingParent(element));
  watchers.set(element, watcher);
  draw.observe(element);
  keep.observe(element);
  return () => {
    draw.unobserve(element);
    keep.unobserve(element);
    watchers.delete(element);
  };
}

type Sizer = (height: number) => void;
const sizers = new WeakMap<Element, Sizer>();
let sizes: ResizeObserver | null = null;

/** Tells `sizer` the height of `element` whenever it changes; answers a stop function. */
export function watchHeight(element: Element, sizer: Sizer): () => void {
  if (typeof ResizeObserver === 'undefined') return () => {};
  sizes ??= new ResizeObserver((entries) => {
    for (const entry of entries) sizers.get(entry.target)?.(entry.borderBoxSize?.[0]?.blockSize ?? entry.contentRect.height);
  });
  sizers.set(element, sizer);
  sizes.observe(element);
  return () => {
    sizes?.unobserve(element);
    sizers.delete(element);
  };
}

// Heights as last seen, per entry and layout, and their mean per layout for entries not yet
// seen. A layout names the kind of entry first ("face basic list"), then how it is drawn.
const seen = new Map<string, number>();
const totals = new Map<string, { sum: number; count: number }>();
const FIRST_GUESS: Record<string, number> = {
  'face basic': 64,
  'face advanced': 420,
  group: 300,
  menu: 150,
  'row basic': 64,
  'row advanced': 44
};

export function rememberHeight(id: string, layout: string, height: number): void {
  if (!(height > 0)) return;
  const key = `${layout}\n${id}`;
  const total = totals.get(layout) ?? { sum: 0, count: 0 };
  const before = seen.get(key);
  if (before !== undefined) {
    total.sum -= before;
    total.count -= 1;
  }
  seen.set(key, height);
  total.sum += height;
  total.count += 1;
  totals.set(layout, total);
}

export function heightOf(id: string, layout: string): number {
  const known = seen.get(`${layout}\n${id}`);
  if (known !== undefined) return known;
  const total = totals.get(layout);
  if (total && total.count > 0) return Math.round(total.sum / total.count);
  const words = layout.split(' ');
  return FIRST_GUESS[`${words[0]} ${words[1]}`] ?? FIRST_GUESS[words[0]] ?? 180;
}
