'use strict';
// The shared stylesheet: token sets, the two dark sets kept equal, and text contrast of the
// colour pairs the pages use, in both themes (WCAG AA: 4.5 for text, 3 for large or UI).
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const css = fs.readFileSync(path.resolve(__dirname, '../../src/api/web/tokens.css'), 'utf8');

function block(selector) {
  const at = css.indexOf(selector + ' {');
  assert.ok(at >= 0, selector);
  const body = css.slice(at + selector.length + 2, css.indexOf('}', at));
  return Object.fromEntries([...body.matchAll(/(--hd-[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

const light = block(':root');
const darkSystem = block(':root:not([data-theme="light"])');
const darkForced = block(':root[data-theme="dark"]');
const dark = { ...light, ...darkForced };

function value(set, name) {
  const v = set[name];
  const ref = /^var\((--hd-[\w-]+)\)$/.exec(v || '');
  return ref ? value(set, ref[1]) : v;
}
// #RRGGBB or #RRGGBBAA as [r, g, b], a colour with alpha laid over `under`.
function rgb(hex, under) {
  const h = hex.replace('#', '');
  const c = [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16));
  if (h.length !== 8) return c;
  const a = parseInt(h.slice(6, 8), 16) / 255;
  return c.map((v, i) => v * a + under[i] * (1 - a));
}
function lum(c) {
  const [r, g, b] = c.map((v) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
function ratio(a, b) {
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

describe('tokens.css', () => {
  it('holds the telling values and keeps both dark sets equal', () => {
    assert.equal(light['--hd-brand-500'], '#2F6FE4');
    assert.equal(dark['--hd-brand-500'], '#5B8DEF');
    assert.equal(light['--hd-state-ending-text'], '#A8490A');
    assert.equal(dark['--hd-overlay'], '#000000A6');
    assert.equal(dark['--hd-shadow-md'], 'none');
    assert.equal(light['--hd-scale'], '1');
    assert.equal(block('[data-hd-scale="kid"]')['--hd-scale'], '1.25');
    assert.deepEqual(darkSystem, darkForced);
    for (const k of Object.keys(light)) assert.ok(k.startsWith('--hd-'), k);
  });

  it('gives readable text in both themes', () => {
    const pairs = [
      // [text, background, minimum]
      ['--hd-text', '--hd-bg', 4.5], ['--hd-text', '--hd-surface', 4.5],
      ['--hd-text-2', '--hd-surface', 4.5], ['--hd-text-2', '--hd-surface-2', 4.5],
      ['--hd-text-3', '--hd-surface', 4.5], ['--hd-text-3', '--hd-bg', 4.5], ['--hd-text-3', '--hd-surface-2', 4.5],
      ['--hd-brand-link', '--hd-surface', 4.5], ['--hd-brand-link', '--hd-brand-50', 4.5],
      ['--hd-brand-on', '--hd-brand-500', 4.5],
      ['--hd-success-text', '--hd-surface', 4.5], ['--hd-danger-text', '--hd-surface', 4.5],
      ['--hd-state-ending-text', '--hd-surface', 4.5],
      ['--hd-state-allowed-text', '--hd-state-allowed-bg', 4.5], ['--hd-state-ending-text', '--hd-state-ending-bg', 4.5],
      ['--hd-state-offline-text', '--hd-state-offline-bg', 4.5], ['--hd-state-blocked-text', '--hd-state-blocked-bg', 4.5],
      ['--hd-border-strong', '--hd-surface', 1.3], ['--hd-focus', '--hd-surface', 3],
    ];
    for (const [name, set] of [['light', light], ['dark', dark]]) {
      for (const [fg, bg, min] of pairs) {
        const back = rgb(value(set, bg), rgb(value(set, '--hd-surface')));
        const r = ratio(rgb(value(set, fg), back), back);
        assert.ok(r >= min, `${name}: ${fg} on ${bg} is ${r.toFixed(2)}, below ${min}`);
      }
    }
  });
});
