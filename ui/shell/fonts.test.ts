// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { typeScale, warmFonts } from './fonts';

const rule = (style: Record<string, string>, selectorText = '.x') => ({ selectorText, style });

describe('type scale', () => {
  it('combines the families, sizes and weights of style rules, nested ones too, and nothing else', () => {
    const sheets = [
      {
        cssRules: [
          rule({ fontFamily: 'var(--font-ui)', fontSize: '13px' }),
          rule({ fontSize: '13px', fontWeight: '600' }),
          // a font face's weight range is no weight drawn
          { style: { fontFamily: 'Mono', fontWeight: '400 700' } },
          { cssRules: [rule({ fontFamily: 'var(--font-mono)', fontSize: 'var(--title-size)' })] }
        ]
      },
      {
        get cssRules(): never {
          throw new Error('a sheet of another origin');
        }
      }
    ];
    const faces = typeScale(sheets).map((f) => `${f.family} ${f.size} ${f.weight}`);
    expect(faces.sort()).toEqual(
      [
        'var(--font-mono) 13px 400',
        'var(--font-mono) 13px 600',
        'var(--font-mono) var(--title-size) 400',
        'var(--font-mono) var(--title-size) 600',
        'var(--font-ui) 13px 400',
        'var(--font-ui) 13px 600',
        'var(--font-ui) var(--title-size) 400',
        'var(--font-ui) var(--title-size) 600'
      ].sort()
    );
  });

  it("draws each rule's other font settings in what the rule names, else the body family, every size and the normal weight", () => {
    const sheets = [
      {
        cssRules: [
          rule({ fontFamily: 'var(--font-ui)', fontSize: '13px' }),
          rule({ fontSize: '11px', fontWeight: '600' }),
          rule({ fontFamily: 'var(--font-mono)', fontVariantNumeric: 'tabular-nums', fontSynthesis: 'none' }),
          rule({ fontWeight: '600', fontVariantNumeric: 'tabular-nums' }),
          rule({ fontStyle: 'italic' })
        ]
      }
    ];
    const faces = typeScale(sheets, 'Body')
      .filter((f) => Object.keys(f.variant).length > 0)
      .map((f) => `${f.family} ${f.size} ${f.weight} ${JSON.stringify(f.variant)}`);
    const tabular = '{"fontVariantNumeric":"tabular-nums"}';
    const mono = '{"fontVariantNumeric":"tabular-nums","fontSynthesis":"none"}';
    const italic = '{"fontStyle":"italic"}';
    expect(faces.sort()).toEqual(
      [
        `var(--font-mono) 13px 400 ${mono}`,
        `var(--font-mono) 11px 400 ${mono}`,
        `Body 13px 600 ${tabular}`,
        `Body 11px 600 ${tabular}`,
        `Body 13px 400 ${italic}`,
        `Body 11px 400 ${italic}`
      ].sort()
    );
    // the plain product stays as it was: two families, two sizes, two weights
    expect(typeScale(sheets, 'Body').filter((f) => Object.keys(f.variant).length === 0)).toHaveLength(8);
  });
});

afterEach(() => {
  vi.useRealTimers();
  document.head.innerHTML = '';
  document.body.innerHTML = '';
});

describe('font warm-up', () => {
  it('draws the type scale out of sight, waits while the user acts, and keeps what it drew', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
    const sheet = document.createElement('style');
    sheet.textContent = '.a { font-family: serif; font-size: 13px } .b { font-size: 20px; font-weight: 600 }';
    document.head.append(sheet);
    const stop = warmFonts(document);
    const box = document.body.lastElementChild!;
    const faces = () => [...box.querySelectorAll('span')].filter((span) => span.textContent).length;
    expect(box.getAttribute('aria-hidden')).toBe('true');
    document.body.dispatchEvent(new Event('click', { bubbles: true }));
    vi.advanceTimersByTime(300);
    expect(faces()).toBe(0);
    vi.advanceTimersByTime(1000);
    expect(faces()).toBeGreaterThan(0);
    vi.advanceTimersByTime(5000);
    expect(box.isConnected).toBe(true);
    stop();
    expect(box.isConnected).toBe(false);
  });
});
