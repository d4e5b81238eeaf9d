// Light, dark and the accent colour. The accent yields five custom properties whose
// contrasts are WCAG ratios, so buttons and text stay readable whatever colour is chosen.

export type Rgb = [number, number, number];
export type Scheme = 'light' | 'dark';

export const DEFAULT_ACCENT: Rgb = [30, 142, 90];
export const DEFAULT_ACCENT_HEX = '#1e8e5a';
const INK_DARK: Rgb = [0x10, 0x11, 0x14];
const WHITE: Rgb = [255, 255, 255];
const BLACK: Rgb = [0, 0, 0];

const BACKGROUNDS: Record<Scheme, string[]> = {
  dark: ['#0e0f12', '#17181c', '#1e2025', '#272a31'],
  light: ['#eff0f3', '#ffffff', '#f5f6f8', '#e8eaee'],
};

export function parseHexColor(text: unknown): Rgb | null {
  if (typeof text !== 'string') return null;
  const m = /^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.exec(text.trim());
  if (!m) return null;
  const d = m[1];
  if (d.length === 3) return [0, 1, 2].map((i) => parseInt(d[i], 16) * 17) as Rgb;
  return [0, 2, 4].map((i) => parseInt(d.slice(i, i + 2), 16)) as Rgb;
}

export function luminance([r, g, b]: Rgb): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function contrast(a: Rgb, b: Rgb): number {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

function rgbToHsl([r, g, b]: Rgb): [number, number, number] {
  const rs = r / 255, gs = g / 255, bs = b / 255;
  const max = Math.max(rs, gs, bs), min = Math.min(rs, gs, bs);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h: number;
  if (max === rs) h = (gs - bs) / d + (gs < bs ? 6 : 0);
  else if (max === gs) h = (bs - rs) / d + 2;
  else h = (rs - gs) / d + 4;
  return [h / 6, s, l];
}

function hslToRgb(h: number, s: number, l: number): Rgb {
  if (s === 0) {
    const v = Math.round(l * 255);
    return [v, v, v];
  }
  const hue = (p: number, q: number, t: number) => {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1 / 6) return p + (q - p) * 6 * t;
    if (t < 1 / 2) return q;
    if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
    return p;
  };
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  return [hue(p, q, h + 1 / 3), hue(p, q, h), hue(p, q, h - 1 / 3)].map((c) => Math.round(c * 255)) as Rgb;
}

// The colour itself when it meets the target, else the first of 100 steps towards black or
// white that does, else black or white.
export function adjustUntil(color: Rgb, meets: (c: Rgb) => boolean, direction: 'darker' | 'lighter'): Rgb {
  if (meets(color)) return color;
  const [h, s, l] = rgbToHsl(color);
  for (let i = 1; i <= 100; i++) {
    const nl = direction === 'darker' ? l * (1 - i / 100) : l + (1 - l) * (i / 100);
    const c = hslToRgb(h, s, nl);
    if (meets(c)) return c;
  }
  return direction === 'darker' ? BLACK : WHITE;
}

function mix(a: Rgb, b: Rgb, amountOfB: number): Rgb {
  return [0, 1, 2].map((i) => Math.round(a[i] * (1 - amountOfB) + b[i] * amountOfB)) as Rgb;
}

export function cssRgb([r, g, b]: Rgb): string {
  return `rgb(${r}, ${g}, ${b})`;
}

export function cssHex(c: Rgb): string {
  return '#' + c.map((v) => v.toString(16).padStart(2, '0')).join('');
}

export interface AccentVars {
  '--accent-raw': string;
  '--accent': string;
  '--accent-ink': string;
  '--accent-ui': string;
  '--accent-text': string;
}

export function accentVars(accent: unknown, scheme: Scheme): AccentVars {
  const color = parseHexColor(accent) ?? DEFAULT_ACCENT;
  const inkWhite = contrast(color, WHITE) >= contrast(color, INK_DARK) || luminance(color) < 0.3;
  const ink = inkWhite ? WHITE : INK_DARK;
  const fill = adjustUntil(color, (c) => contrast(c, ink) >= 7, inkWhite ? 'darker' : 'lighter');
  const bases = BACKGROUNDS[scheme].map((h) => parseHexColor(h)!);
  const backgrounds = [...bases, ...bases.map((b) => mix(b, color, 0.18))];
  const direction = scheme === 'dark' ? 'lighter' : 'darker';
  const against = (target: number) => (c: Rgb) => backgrounds.every((b) => contrast(c, b) >= target);
  const text = adjustUntil(color, against(7), direction);
  const ui = adjustUntil(color, against(3), direction);
  return {
    '--accent-raw': cssRgb(color),
    '--accent': cssRgb(fill),
    '--accent-ink': cssHex(ink),
    '--accent-ui': cssRgb(ui),
    '--accent-text': cssRgb(text),
  };
}

export type ThemePref = 'light' | 'dark' | 'system';

export function normalisePref(p: unknown): ThemePref {
  return p === 'light' || p === 'dark' || p === 'system' ? p : 'dark';
}

const THEME_KEY = 'brelvano.theme';

export function readStoredAppearance(): { pref: ThemePref; accent: string } | null {
  try {
    const raw = localStorage.getItem(THEME_KEY);
    if (!raw) return null;
    const v = JSON.parse(raw);
    return { pref: normalisePref(v?.pref), accent: typeof v?.accent === 'string' ? v.accent : DEFAULT_ACCENT_HEX };
  } catch {
    return null;
  }
}

let systemListenerInstalled = false;

function systemScheme(): Scheme {
  try {
    return window.matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark';
  } catch {
    return 'dark';
  }
}

// Applies the appearance to the page root and remembers it; returns the resolved scheme.
export function applyAppearance(prefIn: unknown, accent: unknown, onSystemChange?: () => void): Scheme {
  const pref = normalisePref(prefIn);
  const scheme: Scheme = pref === 'system' ? systemScheme() : pref;
  if (pref === 'system' && !systemListenerInstalled && onSystemChange) {
    systemListenerInstalled = true;
    try {
      window.matchMedia('(prefers-color-scheme: light)').addEventListener('change', onSystemChange);
    } catch {
      // Without matchMedia the page keeps the scheme it has.
    }
  }
  const root = document.documentElement;
  root.dataset.theme = scheme;
  const vars = accentVars(accent, scheme);
  for (const [k, v] of Object.entries(vars)) root.style.setProperty(k, v);
  try {
    localStorage.setItem(THEME_KEY, JSON.stringify({ pref, accent: typeof accent === 'string' ? accent : DEFAULT_ACCENT_HEX }));
  } catch {
    // Storage failures are ignored.
  }
  return scheme;
}

// The swatch of a theme background: its colour, or its gradient at its angle.
export function swatchStyle(bg: any): Record<string, string> {
  if (!bg) return { background: '#1e8e5a' };
  if (bg.kind === 'linearGradient') return { background: `linear-gradient(${Number(bg.angleDeg) || 0}deg, ${bg.from}, ${bg.to})` };
  return { background: typeof bg.color === 'string' ? bg.color : '#1e8e5a' };
}
