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
type Observers = { draw: IntersectionObserver; keep: IntersectionObserver; sight: IntersectionObserver };
const observers = new Map<Element | null, Observers>();
const watched = new WeakMap<Element, Observers>();
// Entries last seen wholly below the visible part of their scrolling area.
const below = new WeakSet<Element>();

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

function sightObserver(root: Element | null): IntersectionObserver {
  return new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        const box = entry.boundingClientRect;
        const bottom = entry.rootBounds?.bottom;
        if (!entry.isIntersecting && bottom !== undefined && box.height > 0 && box.top >= bottom) below.add(entry.target);
        else below.delete(entry.target);
      }
    },
    { root }
  );
}

function observersFor(root: Element | null): Observers {
  let set = observers.get(root);
  if (!set) {
    set = { draw: observer(root, DRAW_MARGIN, true), keep: observer(root, KEEP_MARGIN, false), sight: sightObserver(root) };
    observers.set(root, set);
  }
  return set;
}

/**
 * Tells `watcher` whenever `element` comes near sight or leaves it; answers a stop function. With
 * `sight`, `belowSight` also knows whether it is below the visible part.
 */
export function watchNear(element: Element, watcher: Watcher, sight = false): () => void {
  if (typeof IntersectionObserver === 'undefined') {
    watcher(true);
    return () => {};
  }
  const set = observersFor(scrollingParent(element));
  watchers.set(element, watcher);
  watched.set(element, set);
  set.draw.observe(element);
  set.keep.observe(element);
  if (sight) set.sight.observe(element);
  return () => {
    set.draw.unobserve(element);
    set.keep.unobserve(element);
    set.sight.unobserve(element);
    watchers.delete(element);
    watched.delete(element);
    below.delete(element);
  };
}

/** Whether `element` was last seen wholly below the visible part of its list. */
export const belowSight = (element: Element): boolean => below.has(element);

/** Asks the window again whether `element` is near sight: the answer comes after the next frame. */
export function askNear(element: Element): void {
  const set = watched.get(element);
  if (!set) return;
  set.draw.unobserve(element);
  set.draw.observe(element);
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

// Heights as last seen, per entry and layout; entries not yet seen are estimated from the others
// of their layout by their size (a group's face count, a menu's styles), so a group of twenty
// faces is not taken for one of two and a jump lands where the list settles. A layout names the
// kind of entry first ("face basic list"), then how it is drawn.
const seen = new Map<string, { height: number; size: number }>();
type Fit = { count: number; n: number; h: number; nn: number; nh: number };
const fits = new Map<string, Fit>();

// First guesses, before any entry of a layout was seen: a fixed part and a part per unit of size.
const FIRST_GUESS: Record<string, [number, number]> = {
  'face basic': [0, 64],
  'face advanced': [0, 420],
  'group basic': [110, 80],
  'group advanced': [120, 440],
  group: [100, 200],
  menu: [30, 30],
  'row basic': [0, 64],
  'row advanced': [0, 44]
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

/** The height `id` last had in `layout`, else an estimate for an entry of that `size`. */
export function heightOf(id: string, layout: string, size = 1): number {
  const known = seen.get(`${layout}\n${id}`);
  if (known) return known.height;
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
  const [base, unit] = FIRST_GUESS[`${words[0]} ${words[1]}`] ?? FIRST_GUESS[words[0]] ?? [0, 180];
  return Math.round(base + unit * size);
}
