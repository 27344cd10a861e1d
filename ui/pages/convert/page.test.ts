// @vitest-environment happy-dom
import { flushSync, mount, tick, unmount } from 'svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const native = vi.hoisted(() => ({
  drag: null as null | ((event: unknown) => void),
  unlisten: vi.fn(),
  resolve: vi.fn(),
  inspect: vi.fn(),
  defaultOutputDir: vi.fn()
}));

vi.mock('../../commands', async (original) => ({
  ...(await original<typeof import('../../commands')>()),
  resolve: native.resolve,
  inspect: native.inspect,
  defaultOutputDir: native.defaultOutputDir,
  onDrag: (handler: (event: unknown) => void) => {
    native.drag = handler;
    return Promise.resolve(native.unlisten);
  }
}));

import { convertState, resetStoresForTests, viewState } from '../../state/stores.svelte';
import ConvertPage from './ConvertPage.svelte';
import { REHEARSE_AFTER } from '../rehearse';
import { ROW_WINDOW_FROM } from '../window';

const settle = async () => {
  for (let i = 0; i < 5; i++) await tick();
  flushSync();
};
const zone = () => document.querySelector('[data-testid="drop-zone"]')!;
const drag = (type: string, paths: string[] = []) => {
  native.drag?.({ type, paths, position: { x: 0, y: 0 } });
  flushSync();
};

beforeEach(() => {
  document.body.innerHTML = '';
  resetStoresForTests();
  native.unlisten.mockReset();
  native.resolve.mockReset();
  native.inspect.mockReset();
  native.defaultOutputDir.mockReset().mockResolvedValue('/home/u/Documents/Converted Fonts');
});

describe('Convert page', () => {
  it('takes the default folder, highlights drags, adds drops, ignores them while busy and stops listening', async () => {
    const page = mount(ConvertPage, { target: document.body });
    await settle();
    expect(convertState.outputDir).toBe('/home/u/Documents/Converted Fonts');
    drag('enter');
    expect(zone().classList.contains('active')).toBe(true);
    drag('leave');
    expect(zone().classList.contains('active')).toBe(false);

    native.resolve.mockResolvedValue({ fonts: ['/f/a.ttf'], extracted: [], refused: [] });
    native.inspect.mockResolvedValue([
      { path: '/f/a.ttf', format: 'ttf', family: 'A', glyph_count: 3, kerning_pairs: 0, tiers: { otf: 'redraw', ttf: 'repack', woff: 'repack', woff2: 'repack' } }
    ]);
    drag('drop', ['/f/a.ttf']);
    await settle();
    expect(native.resolve).toHaveBeenCalledWith(['/f/a.ttf']);
    expect(document.querySelector('[data-testid="convert-button"]')?.textContent).toBe('Convert one font');

    convertState.runId = 'run-1';
    flushSync();
    drag('over');
    expect(zone().classList.contains('active')).toBe(false);
    drag('drop', ['/f/b.ttf']);
    await settle();
    expect(native.resolve).toHaveBeenCalledTimes(1);

    unmount(page);
    expect(native.unlisten).toHaveBeenCalledTimes(1);
  });

  it('shows the redraw note for a CFF font going to TTF only', async () => {
    viewState.mode = 'advanced';
    convertState.outputDir = '/out';
    convertState.files.push({
      path: '/f/a.otf',
      inspected: { path: '/f/a.otf', format: 'otf', family: 'A', glyph_count: 1234, kerning_pairs: 5, tiers: { otf: 'repack', ttf: 'redraw', woff: 'repack', woff2: 'repack' } },
      status: 'ready',
      engineInput: true,
      extractedFrom: null,
      runError: null,
      runFaces: null
    });
    const page = mount(ConvertPage, { target: document.body });
    await settle();
    expect(document.querySelector('.before-writing-cff')).toBeNull();
    expect(document.querySelector('[data-testid="convert-row"]')?.textContent).toMatch(/1,234.*Repack/s);
    convertState.target = 'ttf';
    flushSync();
    expect(document.querySelector('.before-writing-cff')).not.toBeNull();
    expect(document.querySelector('[data-testid="conversion-summary"]')?.textContent).toContain('1× redrawn, hinting dropped');
    unmount(page);
  });

  it('draws a few rows of a long list the other way once idle, and leaves nothing of them', async () => {
    vi.useFakeTimers();
    try {
      convertState.outputDir = '/out';
      for (let i = 0; i < 60; i++) {
        const path = `/f/${i}.ttf`;
        const inspected = { path, format: 'ttf', family: `F${i}`, glyph_count: 3, kerning_pairs: 0, tiers: { otf: 'redraw', ttf: 'repack', woff: 'repack', woff2: 'repack' } };
        convertState.files.push({ path, inspected, status: 'ready', engineInput: true, extractedFrom: null, runError: null, runFaces: null });
      }
      const page = mount(ConvertPage, { target: document.body });
      flushSync();
      const before = [...document.body.children];
      const drawn: Element[] = [];
      const seen = new MutationObserver((records) => {
        for (const record of records)
          for (const node of record.addedNodes)
            if (node instanceof Element)
              drawn.push(...[node, ...node.querySelectorAll('*')].filter((e) => e.matches('[data-testid="convert-row"]:not(.basic)')));
      });
      seen.observe(document.body, { childList: true, subtree: true });
      vi.advanceTimersByTime(REHEARSE_AFTER + 50);
      await Promise.resolve();
      // One a frame, and none while the user acts.
      const early = drawn.length;
      expect(early).toBeGreaterThan(0);
      expect(early).toBeLessThan(5);
      document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }));
      vi.advanceTimersByTime(400);
      await Promise.resolve();
      expect(drawn.length).toBe(early);
      vi.advanceTimersByTime(3000);
      await Promise.resolve();
      seen.disconnect();
      // Advanced rows (the page shows Basic), each gone in its step, and nothing left beside the page.
      expect(drawn.length).toBe(ROW_WINDOW_FROM);
      expect(drawn.every((row) => !row.isConnected)).toBe(true);
      expect([...document.body.children]).toEqual(before);
      // Once only.
      drawn.length = 0;
      seen.observe(document.body, { childList: true, subtree: true });
      vi.advanceTimersByTime(REHEARSE_AFTER * 3);
      await Promise.resolve();
      seen.disconnect();
      expect(drawn).toEqual([]);
      unmount(page);
    } finally {
      vi.useRealTimers();
    }
  });
});
