// Moving and resizing a blur region from the keyboard. Rectangles are fractions of the window.
import type { Rect } from './types';

export const REGION_STEP = 0.05;
export const REGION_FINE_STEP = 0.01;
export const REGION_MIN_SIZE = 0.02;
// The session may not have caught up with a rectangle sent this recently.
export const REGION_MEMORY_MS = 1500;

export interface SentRect { rect: Rect; at: number }

const round4 = (v: number) => Math.round(v * 10000) / 10000;
const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

// Quick repeats add up on what this page last sent, not on a session that lags behind it.
export function regionKeyStart(fromSession: Rect, sent: SentRect | undefined, now: number): Rect {
  return sent && now - sent.at < REGION_MEMORY_MS && now >= sent.at ? sent.rect : fromSession;
}

export type RegionArrow = 'ArrowLeft' | 'ArrowRight' | 'ArrowUp' | 'ArrowDown';
export const isRegionArrow = (key: string): key is RegionArrow =>
  key === 'ArrowLeft' || key === 'ArrowRight' || key === 'ArrowUp' || key === 'ArrowDown';

// Arrows move; with Shift they resize from the bottom-right corner. Alt makes the small step.
export function regionKeyStep(r: Rect, key: RegionArrow, { shift, alt }: { shift: boolean; alt: boolean }): Rect {
  const step = alt ? REGION_FINE_STEP : REGION_STEP;
  const dx = key === 'ArrowLeft' ? -step : key === 'ArrowRight' ? step : 0;
  const dy = key === 'ArrowUp' ? -step : key === 'ArrowDown' ? step : 0;
  let { x, y, w, h } = r;
  if (shift) {
    w = clamp(w + dx, REGION_MIN_SIZE, Math.max(REGION_MIN_SIZE, 1 - x));
    h = clamp(h + dy, REGION_MIN_SIZE, Math.max(REGION_MIN_SIZE, 1 - y));
  } else {
    x = clamp(x + dx, 0, Math.max(0, 1 - w));
    y = clamp(y + dy, 0, Math.max(0, 1 - h));
  }
  return { x: round4(x), y: round4(y), w: round4(w), h: round4(h) };
}

const pct = (v: number) => `${Math.round(v * 100)}%`;

// "25% × 10% at 5%, 40%"
export function regionPlace(r: Rect): string {
  return `${pct(r.w)} × ${pct(r.h)} at ${pct(r.x)}, ${pct(r.y)}`;
}

export const sameRect = (a: Rect, b: Rect) => a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h;
