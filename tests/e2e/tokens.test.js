'use strict';
// The shared stylesheet: token sets, the two dark sets kept equal, and text contrast of the
// colour pairs the pages use, in both themes (WCAG AA: 4.5 for text, 3 for large or UI).
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { webFile } = require('./lib/web-files');

const css = webFile('tokens.css').toString('utf8');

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

  it('holds every listed value in both themes', () => {
    // [token, light, dark (when it differs)]
    const colours = [
      ['brand-500', '#2F6FE4', '#5B8DEF'], ['brand-link', '#2458C7', '#5B8DEF'], ['brand-on', '#FFFFFF', '#0F1216'],
      ['bg', '#F7F8FA', '#0F1216'], ['surface', '#FFFFFF', '#171B21'], ['surface-2', '#F1F3F6', '#1F242C'],
      ['border', '#E3E6EB', '#2A3039'], ['border-strong', '#C9CED6', '#3A424D'], ['text', '#15181D', '#EDEFF3'],
      ['text-2', '#4B5563', '#A9B1BD'], ['text-3', '#626C7A', '#8B94A3'],
      ['success', '#16A34A', '#4ADE80'], ['warning', '#D97706', '#FBBF24'], ['danger', '#DC2626', '#F87171'],
      ['info', '#2F6FE4', '#5B8DEF'],
      ['state-allowed-fg', '#16A34A', '#4ADE80'], ['state-allowed-bg', '#E7F7EC', '#4ADE8024'], ['state-allowed-text', '#157A3B', '#4ADE80'],
      ['state-ending-fg', '#D97706', '#FBBF24'], ['state-ending-bg', '#FFF4E0', '#FBBF2424'], ['state-ending-text', '#A8490A', '#FBBF24'],
      ['state-blocked-fg', '#DC2626', '#F87171'], ['state-blocked-bg', '#FDECEC', '#F8717124'], ['state-blocked-text', '#B91C1C', '#F87171'],
      ['state-offline-fg', '#64748B', '#94A3B8'], ['state-offline-bg', '#EEF1F5', '#94A3B824'], ['state-offline-text', '#475569', '#94A3B8'],
      ['overlay', '#15181D99', '#000000A6'],
    ];
    for (const [t, l, d] of colours) {
      assert.equal(value(light, '--hd-' + t), l, t + ' light');
      assert.equal(value(dark, '--hd-' + t), d, t + ' dark');
    }
    for (const t of ['success', 'warning', 'danger', 'info']) assert.ok(light[`--hd-${t}-text`], t + '-text');
    assert.equal(value(light, '--hd-focus'), '#2F6FE4');
    assert.equal(value(dark, '--hd-focus'), '#5B8DEF');
    for (const t of ['shadow-sm', 'shadow-md']) {
      assert.notEqual(light['--hd-' + t], 'none');
      assert.equal(dark['--hd-' + t], 'none');
    }
    const fixed = {
      'font-sans': '"Pretendard Variable", Pretendard, -apple-system, BlinkMacSystemFont, "Apple SD Gothic Neo", "Malgun Gothic", system-ui, sans-serif',
      'font-mono': 'ui-monospace, "SF Mono", Menlo, Consolas, "Liberation Mono", monospace',
      'font-numeric': 'tabular-nums', 'scale': '1', 'scale-kid': '1.25',
      'space-1': '4px', 'space-2': '8px', 'space-3': '12px', 'space-4': '16px', 'space-5': '20px', 'space-6': '24px',
      'space-8': '32px', 'space-10': '40px', 'space-12': '48px', 'space-16': '64px',
      'radius-sm': '6px', 'radius-md': '10px', 'radius-lg': '14px', 'radius-xl': '20px', 'radius-full': '9999px', 'border-width': '1px',
      'motion-fast': '120ms', 'motion-base': '200ms', 'motion-slow': '400ms',
      'bp-sm': '640px', 'bp-md': '768px', 'bp-lg': '1024px',
      'ring-parent': '160px', 'ring-kid': '220px', 'ring-stroke': '10px', 'badge-height': '24px',
      'button-height': '40px', 'button-height-sm': '32px', 'input-height': '40px', 'input-height-sm': '32px',
      'input-number-width': '64px', 'toggle-width': '44px', 'toggle-height': '24px', 'toggle-knob': '18px', 'toggle-inset': '3px',
      'chip-height': '28px', 'card-padding': '20px', 'card-padding-compact': '16px', 'rule-row-height': '56px',
      'pair-code-size': '40px', 'pair-code-line': '48px', 'pair-code-weight': '700', 'kid-max-width': '720px',
      'focus-ring-width': '2px', 'focus-ring-offset': '2px',
    };
    for (const [t, v] of Object.entries(fixed)) assert.equal(light['--hd-' + t].replace(/\s+/g, ' '), v, t);
    for (const m of ['fast', 'base', 'slow']) assert.ok(light[`--hd-motion-${m}-ease`], m + ' easing');
    const type = {
      'display-time': [56, 64, 700], 'display-sm': [40, 48, 700], h1: [28, 36, 700], h2: [22, 30, 600], h3: [18, 26, 600],
      body: [15, 24, 400], 'body-sm': [13, 20, 400], caption: [12, 16, 500], code: [13, 20, 400],
    };
    for (const [t, [size, line, weight]] of Object.entries(type)) {
      assert.deepEqual([light[`--hd-${t}-size`], light[`--hd-${t}-line`], light[`--hd-${t}-weight`]], [size + 'px', line + 'px', String(weight)], t);
      assert.ok(light[`--hd-${t}-tracking`] !== undefined, t + ' tracking');
    }
    const reduced = css.slice(css.indexOf('prefers-reduced-motion'));
    for (const m of ['fast', 'base', 'slow']) assert.match(reduced, new RegExp(`--hd-motion-${m}:\\s*0ms;`));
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
