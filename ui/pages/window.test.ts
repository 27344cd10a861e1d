import { describe, expect, it, vi } from 'vitest';
import { askLook, estimateHeight, planWindow, rememberHeight, seenHeight, watchHeight, type WindowInput } from './window';

const heightOf = (id: string, layout: string, size = 1) => seenHeight(id, layout) ?? estimateHeight(layout, size);

describe('estimated heights', () => {
  it('estimates an entry never seen by its size, from the entries seen in its layout', () => {
    // Groups of 1, 2 and 4 faces seen: 100 px of header and 50 px a face.
    rememberHeight('a', 'group basic list', 150, 1);
    rememberHeight('b', 'group basic list', 200, 2);
    rememberHeight('c', 'group basic list', 300, 4);
    expect([1, 5, 20].map((size) => heightOf('new', 'group basic list', size))).toEqual([150, 350, 1100]);
    expect(heightOf('c', 'group basic list', 20)).toBe(300);
    // A second look replaces the first.
    rememberHeight('c', 'group basic list', 340, 4);
    expect(heightOf('c', 'group basic list')).toBe(340);
  });

  it('scales the mean by size while every entry seen had the same size', () => {
    rememberHeight('a', 'group advanced tiles', 1000, 5);
    rememberHeight('b', 'group advanced tiles', 1100, 5);
    expect(heightOf('new', 'group advanced tiles', 10)).toBe(2100);
    expect(heightOf('new', 'group advanced tiles', 5)).toBe(1050);
  });

  it('guesses per kind and size before any entry of a layout was seen, and ignores empty boxes', () => {
    rememberHeight('a', 'face basic tiles', 0);
    expect(heightOf('a', 'face basic tiles')).toBe(64);
    expect(heightOf('g', 'group advanced list', 5)).toBeGreaterThan(heightOf('g', 'group advanced list', 1) * 3);
    expect(heightOf('r', 'unknown kind')).toBeGreaterThan(0);
  });
});

describe('the list window', () => {
  const plan = (input: Partial<WindowInput>) =>
    planWindow({ heights: [], columns: 1, gap: 0, view: null, before: new Set(), relayout: false, held: [], eager: 0, ...input });
  const shape = (runs: ReturnType<typeof planWindow>['runs']) =>
    runs.map((run) => (run.drawn ? `${run.start}-${run.end}` : `${run.start}-${run.end}:${run.height}`));

  it('draws the entries near sight, and one box of the summed heights for each run of the others', () => {
    const heights = Array.from({ length: 50 }, () => 100);
    // Visible 2000-2500 px: drawn 250 px either side.
    expect(shape(plan({ heights, view: { top: 2000, bottom: 2500 } }).runs)).toEqual(['0-17:1700', '17-28', '28-50:2200']);
    // At the top, and at the end.
    expect(shape(plan({ heights, view: { top: 0, bottom: 500 } }).runs)).toEqual(['0-8', '8-50:4200']);
    expect(shape(plan({ heights, view: { top: 4600, bottom: 5100 } }).runs)).toEqual(['0-43:4300', '43-50']);
  });

  it('takes a grid by whole rows, each as tall as its tallest entry, with the gaps between them', () => {
    const heights = [100, 120, 90, 100, 100, 100, 50, 60, 70, 80];
    expect(shape(plan({ heights, columns: 3, gap: 10, view: { top: 10000, bottom: 10500 } }).runs)).toEqual(['0-10:400']);
    // The row of a held entry is drawn whole; the last row holds what is left.
    expect(shape(plan({ heights, columns: 3, gap: 10, view: { top: 10000, bottom: 10500 }, held: [4, 9] }).runs)).toEqual([
      '0-3:120',
      '3-6',
      '6-9:70',
      '9-10'
    ]);
  });

  it('draws only the entries in sight when asked (a list just laid out anew)', () => {
    const heights = Array.from({ length: 50 }, () => 100);
    expect(shape(plan({ heights, view: { top: 2050, bottom: 2500 }, inSight: true }).runs)).toEqual(['0-20:2000', '20-25', '25-50:2500']);
    expect(shape(plan({ heights, view: { top: 0, bottom: 500 }, inSight: true, relayout: true }).runs)).toEqual(['0-5', '5-50:4500']);
  });

  it('keeps a drawn entry until it is twice as far, except after a change of layout', () => {
    const heights = Array.from({ length: 50 }, () => 100);
    const view = { top: 2000, bottom: 2500 };
    const before = new Set([13, 14, 15]);
    // Rows 13 and 14 end 500 px or more above sight; row 15 does not.
    const kept = [...plan({ heights, view, before }).rows].sort((a, b) => a - b);
    expect(kept).toEqual([15, ...[...Array(11).keys()].map((r) => r + 17)]);
    expect(Math.min(...plan({ heights, view, before, relayout: true }).rows)).toBe(17);
  });

  it('keeps what it has while its place is unknown, with the first entries and the held ones', () => {
    const heights = Array.from({ length: 20 }, () => 100);
    expect(shape(plan({ heights, before: new Set([12]), eager: 2, held: [5] }).runs)).toEqual([
      '0-2',
      '2-5:300',
      '5-6',
      '6-12:600',
      '12-13',
      '13-20:700'
    ]);
  });
});

describe('looks', () => {
  it('answers sizes as they are reported, before the page is drawn; other asks wait for the frame', () => {
    let report: ResizeObserverCallback = () => {};
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(callback: ResizeObserverCallback) {
          report = callback;
        }
        observe() {}
        unobserve() {}
      }
    );
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    try {
      const order: string[] = [];
      const list = (name: string) => ({ read: () => order.push(`${name} read`), answer: () => order.push(`${name} answer`) });
      const a = list('a');
      const b = list('b');
      const boxA = {} as Element;
      const boxB = {} as Element;
      const stops = [watchHeight(boxA, () => askLook(a)), watchHeight(boxB, () => askLook(b))];
      const entry = (target: Element) => ({ target, borderBoxSize: [{ blockSize: 10 }] }) as unknown as ResizeObserverEntry;
      report([entry(boxA), entry(boxB), entry(boxA)], {} as ResizeObserver);
      // Both lists read the page before either answers, once each, and no frame is asked for.
      expect(order).toEqual(['a read', 'b read', 'a answer', 'b answer']);
      expect(frames).toHaveLength(0);
      order.length = 0;
      askLook(a);
      expect(order).toEqual([]);
      expect(frames).toHaveLength(1);
      frames[0](0);
      expect(order).toEqual(['a read', 'a answer']);
      stops.forEach((stop) => stop());
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
