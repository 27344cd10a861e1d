import { mount, unmount, type Component } from 'svelte';
import { inQuietSteps } from '../shell/quiet';

// A long list shown one way pays, on its first switch to the other, for everything its entries
// need the first time they are drawn that way: the code that makes them, the style rules they
// match and the fonts those pick. Drawing a few of them that way beforehand, out of sight, moves
// that cost to moments when the page is idle: one entry a step, each taken away in its step.

/** How long a list waits after it was filled before the entries are drawn the other way. */
export const REHEARSE_AFTER = 1000;

/**
 * Draws `component` once for each of `props`, laid out as wide as the page's content in an element
 * of `listClass`, out of sight, one a step while the page is left alone (see quiet.ts); answers a
 * stop. Nothing of it stays once it is through or stopped.
 */
export function rehearse<Props extends Record<string, unknown>>(
  component: Component<Props>,
  props: readonly Props[],
  listClass: string
): () => void {
  const width = document.querySelector('main')?.clientWidth ?? 1000;
  const box = document.createElement('div');
  box.setAttribute('aria-hidden', 'true');
  box.inert = true;
  box.style.cssText = `position:fixed;left:-10000px;top:0;width:${width}px;height:4000px;visibility:hidden;contain:strict;pointer-events:none`;
  const list = document.createElement('div');
  list.className = listClass;
  box.append(list);
  document.body.append(box);
  let next = 0;
  return inQuietSteps(
    () => {
      if (next >= props.length) return false;
      const drawn = mount(component, { target: list, props: props[next++] });
      void box.offsetHeight;
      void unmount(drawn);
      return next < props.length;
    },
    { then: () => box.remove() }
  );
}

/**
 * A list's drawing of its entries the other way: once, REHEARSE_AFTER after it was last asked
 * for (a list asks again whenever what it would draw changes).
 */
export class Rehearsal {
  #done = false;
  #stop = () => {};

  /** Asks for it, drawing what `entries` then gives; answers the cancel of this ask. */
  ask<Props extends Record<string, unknown>>(
    component: Component<Props>,
    entries: () => readonly Props[],
    listClass: string
  ): () => void {
    if (this.#done) return () => {};
    const later = setTimeout(() => {
      this.#done = true;
      this.#stop = rehearse(component, entries(), listClass);
    }, REHEARSE_AFTER);
    return () => clearTimeout(later);
  }

  /** Ends a drawing in progress: the list is going. */
  stop(): void {
    this.#stop();
  }
}
