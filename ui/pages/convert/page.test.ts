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
});
