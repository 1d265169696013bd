// @vitest-environment node
import { readFileSync } from 'node:fs';
import { describe, expect, it, test } from 'vitest';
import { faviconSvg, markOutline } from '../plugins/mark';

describe('product mark', () => {
  const source = readFileSync(new URL('../../icons/mark.svg', import.meta.url), 'utf8');

  it('icons/mark.svg is one filled path in a 48 x 46 view box', () => {
    expect(source).toContain('viewBox="0 0 48 46"');
    expect(source.match(/<path\b/g)).toHaveLength(1);
    expect(source).not.toContain('fill-rule');
    expect(markOutline(source)).toMatch(/^M/);
  });

  it('the favicon carries the same outline in gradients', () => {
    const outline = markOutline(source);
    const favicon = faviconSvg(outline);
    expect(favicon).toContain('viewBox="0 0 48 46"');
    expect(favicon.split(`d="${outline}"`)).toHaveLength(4);
    expect(favicon).toMatch(/<linearGradient/);
  });

  test.each([
    ['no path', '<svg viewBox="0 0 48 46"></svg>', /exactly one <path>, found 0/],
    ['two paths', '<svg><path d="M0 0Z"/><path d="M1 1Z"/></svg>', /exactly one <path>, found 2/],
    ['a path without outline', '<svg><path fill="#000"/></svg>', /no outline/],
    ['something else in the outline', '<svg><path d="M0 0 &quot;&gt;&lt;script&gt;"/></svg>', /not path data/],
  ])('rejects a mark with %s', (_name, svg, error) => {
    expect(() => markOutline(svg)).toThrow(error);
  });

  it('reads single-quoted and multi-line outlines', () => {
    expect(markOutline("<svg><path fill='#000' d='M1 2\n  L3 4Z'/></svg>")).toBe('M1 2 L3 4Z');
  });
});
