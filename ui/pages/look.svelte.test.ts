// @vitest-environment happy-dom
import { flushSync } from 'svelte';
import { afterEach, expect, it, vi } from 'vitest';
import { QUIET_AFTER_INPUT } from '../shell/quiet';
import { chooseLayout, chooseMode, resetStoresForTests } from '../state/stores.svelte';
import { pageLook } from './look.svelte';

afterEach(() => {
  vi.useRealTimers();
  resetStoresForTests();
});

it('a hidden page takes a switch made elsewhere once the window is quiet, or when it is shown', () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
  chooseMode('basic');
  chooseLayout('tiles');
  let shown = $state(true);
  let look: ReturnType<typeof pageLook> | undefined;
  const stop = $effect.root(() => {
    look = pageLook(() => shown);
  });
  const seen = () => [look!.basic, look!.tiles];
  try {
    chooseMode('advanced');
    flushSync();
    expect(seen()).toEqual([false, true]);

    // Hidden together with a switch (Transfer shows Advanced): at once.
    chooseMode('basic');
    flushSync();
    shown = false;
    chooseMode('advanced');
    flushSync();
    expect(seen()).toEqual([false, true]);

    // A switch on the page in sight: later, and not while the user acts.
    chooseMode('basic');
    chooseLayout('list');
    flushSync();
    expect(seen()).toEqual([false, true]);
    vi.advanceTimersByTime(100);
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    vi.advanceTimersByTime(QUIET_AFTER_INPUT - 100);
    flushSync();
    expect(seen()).toEqual([false, true]);
    vi.advanceTimersByTime(200);
    flushSync();
    expect(seen()).toEqual([true, false]);

    // Shown again before that: the page shows the mode as it is now.
    chooseMode('advanced');
    flushSync();
    shown = true;
    flushSync();
    expect(seen()).toEqual([false, false]);
    vi.advanceTimersByTime(QUIET_AFTER_INPUT * 4);
    expect(seen()).toEqual([false, false]);
  } finally {
    stop();
  }
});
