import { describe, expect, it } from 'vitest';
import { heightOf, rememberHeight } from './window';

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
