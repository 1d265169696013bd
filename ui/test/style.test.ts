// The style sheet's answers to the user's preferences: more contrast, the
// system's high-contrast colours and less motion. Each preference's rules are
// applied to the real screens, drawn by the page in every state, and what the
// rules give each element is measured.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startPage } from '../src/page';
import { atOpacity, contrast, over, parseColour, type Rgba } from './contrast';
import { deferred, fakeBridge } from './fake-bridge';

const PREFERENCES = {
  contrast: '(prefers-contrast: more)',
  forcedColours: '(forced-colors: active)',
  lessMotion: '(prefers-reduced-motion: reduce)',
} as const;

type Preference = keyof typeof PREFERENCES;

const css = readFileSync(join(__dirname, '..', 'src', 'style.css'), 'utf8');

function parsedRules(): CSSRule[] {
  const style = document.createElement('style');
  style.textContent = css;
  document.head.append(style);
  const rules = Array.from(style.sheet!.cssRules);
  style.remove();
  return rules;
}

const isMedia = (rule: CSSRule): rule is CSSMediaRule => 'media' in rule;

/**
 * The style sheet as a browser applies it when the user asks for
 * `preference` (or for nothing): the rules of that preference's media block
 * in their place, custom properties resolved (the test DOM does not resolve
 * them), and :hover and :active turned into `data-state` attributes that a
 * test can set.
 */
function sheetFor(preference: Preference | null): string {
  const active = preference && PREFERENCES[preference];
  const rules = parsedRules().flatMap((rule) =>
    isMedia(rule) ? (rule.media.mediaText === active ? Array.from(rule.cssRules) : []) : [rule]);
  const properties = new Map<string, string>();
  for (const rule of rules) {
    if (!(rule instanceof CSSStyleRule) || rule.selectorText !== ':root') continue;
    for (const name of Array.from(rule.style)) properties.set(name, rule.style.getPropertyValue(name).trim());
  }
  let text = rules.map((rule) => rule.cssText).join('\n');
  for (let pass = 0; /var\(/.test(text); pass++) {
    if (pass > 10) throw new Error('custom properties refer to each other in a circle');
    text = text.replace(/var\((--[\w-]+)\)/g, (_, name: string) => {
      const value = properties.get(name);
      if (value === undefined) throw new Error(`${name} is not defined`);
      return value;
    });
  }
  return text.replace(/:hover\b/g, '[data-state~="hover"]').replace(/:active\b/g, '[data-state~="active"]');
}

function applySheet(preference: Preference | null): void {
  const style = document.createElement('style');
  style.textContent = sheetFor(preference);
  document.head.replaceChildren(style);
}

const flush = () => vi.advanceTimersByTimeAsync(0);
const button = (id: string) => document.getElementById(id) as HTMLButtonElement;

/**
 * Draws every state a user can see, one after the other, and calls `visit`
 * in each: the login screen with a message and while signing in, the status
 * screen at rest and with its buttons busy, and the dialog over both screens.
 */
async function eachState(visit: (state: string) => void): Promise<void> {
  const fake = fakeBridge();
  startPage(fake.bridge, document);
  await flush();

  fake.respond('google_login', () => Promise.reject('로그인 시간이 초과됐습니다.'));
  button('google').click();
  await flush();
  visit('login screen with a message');

  const login = deferred();
  fake.respond('google_login', () => login.promise);
  button('google').click();
  visit('login screen while signing in');
  login.reject('x');
  await flush();

  fake.emitStatus({ loggedIn: true, email: 'kim@example.com', version: '2.0.1', root: '/data/ws' });
  await flush();
  visit('status screen');

  fake.bridge.update.check.mockReturnValue(deferred<null>().promise);
  fake.respond('change_workspace', () => deferred().promise);
  button('update').click();
  button('dbloc').click();
  visit('status screen while updating and choosing a folder');

  fake.emitStatus({ loggedIn: true, rejected: true, email: 'kim@example.com' });
  await flush();
  visit('dialog over the status screen');
  fake.respond('engine_retry', () => deferred().promise);
  button('reject-retry').click();
  visit('dialog while retrying');

  fake.emitStatus({ loggedIn: false, rejected: true });
  await flush();
  visit('dialog over the login screen');
}

function describeElement(el: Element): string {
  if (el.id) return `#${el.id}`;
  return el.tagName.toLowerCase() + Array.from(el.classList, (c) => `.${c}`).join('');
}

const WHITE: Rgba = { r: 255, g: 255, b: 255, a: 1 };

/**
 * The colour an element's background comes out in on the screen, and its
 * text's when `withText`.
 */
function painted(el: Element, withText = true): { text: Rgba | null; background: Rgba } {
  const chain: Element[] = [];
  for (let node: Element | null = el; node; node = node.parentElement) chain.unshift(node);
  let background = WHITE;
  const groups: { opacity: number; behind: Rgba }[] = [];
  for (const node of chain) {
    const style = getComputedStyle(node);
    const opacity = style.opacity === '' ? 1 : Number(style.opacity);
    if (opacity < 1) groups.push({ opacity, behind: background });
    background = over(parseColour(style.backgroundColor), background);
  }
  let text = withText ? over(parseColour(getComputedStyle(el).color), background) : null;
  // A translucent element is drawn whole, then laid over what is behind it.
  for (const { opacity, behind } of groups.reverse()) {
    text = text && atOpacity(text, opacity, behind);
    background = atOpacity(background, opacity, behind);
  }
  return { text, background };
}

const ownsText = (el: Element) =>
  !el.closest('.visually-hidden') &&
  Array.from(el.childNodes).some((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim());

/**
 * Each element's contrast in the current state, every button also hovered
 * and pressed: its text against its background, and a button's edge (its
 * background or border) against what lies behind it.
 */
function measure(state: string, results: Map<string, number>): void {
  const record = (what: string, ratio: number) => results.set(`${state}: ${what}`, Math.round(ratio * 100) / 100);
  const textOf = (el: Element) => {
    const { text, background } = painted(el);
    return contrast(text!, background);
  };
  for (const el of Array.from(document.body.querySelectorAll('*')).filter(ownsText)) {
    if (!el.closest('button')) record(describeElement(el), textOf(el));
  }
  for (const control of Array.from(document.querySelectorAll('button'))) {
    for (const pointer of ['', 'hover', 'active']) {
      control.setAttribute('data-state', pointer);
      const name = describeElement(control) + (control.disabled ? ' (disabled)' : '') + (pointer && ` (${pointer})`);
      for (const el of [control, ...Array.from(control.querySelectorAll('*'))].filter(ownsText)) {
        record(el === control ? name : `${name} ${describeElement(el)}`, textOf(el));
      }
      const style = getComputedStyle(control);
      const bordered = ['solid', 'dashed'].includes(style.borderTopStyle);
      if (parseColour(style.backgroundColor).a > 0 || bordered) {
        const behind = painted(control.parentElement!, false).background;
        const face = painted(control, false).background;
        const edge = bordered ? over(parseColour(style.borderTopColor), behind) : face;
        record(`${name} edge`, Math.max(contrast(face, behind), contrast(edge, behind)));
      }
      control.removeAttribute('data-state');
    }
  }
}

beforeEach(() => {
  vi.useFakeTimers();
  document.body.replaceChildren();
  const app = document.createElement('div');
  app.id = 'app';
  document.body.append(app);
});

afterEach(() => {
  document.head.replaceChildren();
  vi.useRealTimers();
});

describe('the style sheet', () => {
  it('answers exactly three preferences, each in a media block of its own', () => {
    const media = parsedRules().filter(isMedia).map((rule) => rule.media.mediaText);
    expect(media.sort()).toEqual(Object.values(PREFERENCES).sort());
  });

  it('with more contrast asked for, sets every text and control at 7:1 or more in every state', async () => {
    applySheet('contrast');
    const results = new Map<string, number>();
    await eachState((state) => measure(state, results));
    const below = [...results].filter(([, ratio]) => ratio < 7).map(([what, ratio]) => `${what}: ${ratio}:1`);
    expect(below).toEqual([]);
    // What the measurements covered: the texts of both screens and the dialog.
    const measured = [...results.keys()].join('\n');
    for (const element of ['.terms', '#msg', '#ws-path', '#account', '#ver', '#logout', '#update', '#reject-reason', '#reject-retry']) {
      expect(measured).toContain(element);
    }
  });

  it('by default, keeps the designed colours, some of them below 7:1', async () => {
    applySheet(null);
    const results = new Map<string, number>();
    await eachState((state) => measure(state, results));
    expect(results.get('login screen with a message: p.terms')).toBeCloseTo(4.44, 1);
    expect(results.get('status screen: #ver')).toBeCloseTo(2.15, 1);
    expect(results.get('dialog over the status screen: #reject-reason')).toBeCloseTo(5.25, 1);
  });

  it('under a high-contrast theme, draws every control with an edge in a system colour', async () => {
    applySheet('forcedColours');
    const systemColours = ['buttontext', 'graytext', 'highlight', 'canvastext'];
    const problems: string[] = [];
    await eachState((state) => {
      for (const control of Array.from(document.querySelectorAll('button'))) {
        for (const pointer of ['', 'hover']) {
          control.setAttribute('data-state', pointer);
          const style = getComputedStyle(control);
          const name = `${state}: ${describeElement(control)}${pointer && ` (${pointer})`}`;
          if (style.borderTopStyle !== 'solid' || style.borderTopWidth === '0px') problems.push(`${name} has no edge`);
          if (!systemColours.includes(style.borderTopColor)) problems.push(`${name}: edge in ${style.borderTopColor}`);
          if (control.disabled && (style.opacity !== '1' || style.color !== 'graytext')) {
            problems.push(`${name}: disabled is not drawn in GrayText`);
          }
          control.removeAttribute('data-state');
        }
      }
      const card = document.querySelector('.modal-card');
      if (card && getComputedStyle(card).borderTopColor !== 'canvastext') problems.push(`${state}: the card has no edge`);
      for (const mark of Array.from(document.querySelectorAll('svg path'))) {
        const fill = getComputedStyle(mark).getPropertyValue('fill');
        if (!systemColours.includes(fill.toLowerCase())) problems.push(`${state}: a mark drawn in ${fill || 'its own colour'}`);
      }
    });
    expect(problems).toEqual([]);
  });

  it('under a high-contrast theme, names no colour of its own', () => {
    const block = parsedRules().filter(isMedia).find((rule) => rule.media.mediaText === PREFERENCES.forcedColours)!;
    expect(block.cssText).not.toMatch(/#[0-9a-f]{3,8}\b|rgba?\(|var\(/i);
  });

  it('with less motion asked for, moves and eases nothing', async () => {
    const moving = async (preference: Preference | null) => {
      applySheet(preference);
      const found = new Set<string>();
      await eachState(() => {
        for (const el of Array.from(document.querySelectorAll('*'))) {
          const style = getComputedStyle(el);
          for (const [property, value] of [['animation', style.animation], ['transition', style.transition]]) {
            if (value && value !== 'none') found.add(`${describeElement(el)} ${property}`);
          }
        }
      });
      return [...found].sort();
    };
    expect(await moving(null)).toEqual(['#dbloc transition', '#reject-modal animation', 'div.modal-card animation']);
    expect(await moving('lessMotion')).toEqual([]);
  });
});
