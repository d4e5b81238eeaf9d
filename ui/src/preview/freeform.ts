// Freeform cells on the preview: the lines a cell snaps to, a moved or resized cell with its
// guides, the limits that keep it on the canvas and usable, and the keyboard steps.
import type { Rect } from '../types';

export type Handle = 'nw' | 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w';
export const HANDLES: Handle[] = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];

export const SNAP_SCREEN_PX = 7;
export const KEEP_VISIBLE = 80;
export const MIN_W = 160;
export const MIN_H = 90;

export interface Lines { xs: number[]; ys: number[] }
export interface Edited { rect: Rect; guidesX: number[]; guidesY: number[] }

// Twelfths of the width across, the same step down (then the bottom edge), plus the edges
// of every other cell.
export function snapLines(W: number, H: number, others: Rect[]): Lines {
  const step = W / 12;
  const xs: number[] = [];
  for (let k = 0; k <= 12; k++) xs.push(k * step);
  const ys: number[] = [];
  for (let y = 0; y <= H + 0.5; y += step) ys.push(y);
  ys.push(H);
  for (const o of others) {
    xs.push(o.x, o.x + o.w);
    ys.push(o.y, o.y + o.h);
  }
  return { xs, ys };
}

// The nearest line within the reach (canvas px), with its distance.
export function nearestLine(v: number, lines: number[], reach: number): { line: number; dist: number } | null {
  let best: { line: number; dist: number } | null = null;
  for (const l of lines) {
    const d = Math.abs(l - v);
    if (d <= reach && (!best || d < best.dist)) best = { line: l, dist: d };
  }
  return best;
}

// One axis of a move: the leading edge wins unless only the trailing one found a line or
// the trailing one is strictly nearer.
function snapSpan(start: number, size: number, lines: number[], reach: number): { start: number; guide: number | null } {
  const a = nearestLine(start, lines, reach);
  const b = nearestLine(start + size, lines, reach);
  if (a && (!b || a.dist <= b.dist)) return { start: a.line, guide: a.line };
  if (b) return { start: b.line - size, guide: b.line };
  return { start, guide: null };
}

export function clampMove(r: Rect, W: number, H: number): Rect {
  return {
    ...r,
    x: Math.min(W - KEEP_VISIBLE, Math.max(-r.w + KEEP_VISIBLE, r.x)),
    y: Math.min(H - KEEP_VISIBLE, Math.max(-r.h + KEEP_VISIBLE, r.y)),
  };
}

// `scale` is CSS px per canvas px; `free` (Alt held) turns snapping off.
export function moveCell(start: Rect, dx: number, dy: number, W: number, H: number, scale: number, others: Rect[], free: boolean): Edited {
  let x = start.x + dx, y = start.y + dy;
  const guidesX: number[] = [], guidesY: number[] = [];
  if (!free) {
    const lines = snapLines(W, H, others);
    const reach = SNAP_SCREEN_PX / scale;
    const sx = snapSpan(x, start.w, lines.xs, reach);
    const sy = snapSpan(y, start.h, lines.ys, reach);
    x = sx.start;
    y = sy.start;
    if (sx.guide !== null) guidesX.push(sx.guide);
    if (sy.guide !== null) guidesY.push(sy.guide);
  }
  return { rect: clampMove({ x, y, w: start.w, h: start.h }, W, H), guidesX, guidesY };
}

// Each moving edge snaps on its own; the cell never gets below the minimum size, the moving
// edge giving way.
export function resizeCell(start: Rect, handle: Handle, dx: number, dy: number, W: number, H: number, scale: number, others: Rect[], free: boolean): Edited {
  let l = start.x, t = start.y, r = start.x + start.w, b = start.y + start.h;
  const lines = free ? null : snapLines(W, H, others);
  const reach = SNAP_SCREEN_PX / scale;
  const guidesX: number[] = [], guidesY: number[] = [];
  const snap = (v: number, set: number[], guides: number[]) => {
    const n = lines ? nearestLine(v, set, reach) : null;
    if (!n) return v;
    guides.push(n.line);
    return n.line;
  };
  if (handle.includes('w')) l = Math.min(snap(l + dx, lines?.xs ?? [], guidesX), r - MIN_W);
  if (handle.includes('e')) r = Math.max(snap(r + dx, lines?.xs ?? [], guidesX), l + MIN_W);
  if (handle.includes('n')) t = Math.min(snap(t + dy, lines?.ys ?? [], guidesY), b - MIN_H);
  if (handle.includes('s')) b = Math.max(snap(b + dy, lines?.ys ?? [], guidesY), t + MIN_H);
  const rect = { x: l, y: t, w: r - l, h: b - t };
  // A guide whose edge gave way to the minimum is no longer where the cell is.
  const onX = (g: number) => Math.abs(g - rect.x) < 1e-6 || Math.abs(g - (rect.x + rect.w)) < 1e-6;
  const onY = (g: number) => Math.abs(g - rect.y) < 1e-6 || Math.abs(g - (rect.y + rect.h)) < 1e-6;
  return { rect, guidesX: guidesX.filter(onX), guidesY: guidesY.filter(onY) };
}

// Arrow keys on a focused cell: a twelfth of the width per step, a ninety-sixth with Alt;
// Shift resizes from the bottom-right corner. No snapping.
export function keyEdit(cell: Rect, key: string, shift: boolean, alt: boolean, W: number, H: number): Rect | null {
  const step = alt ? W / 96 : W / 12;
  const d = key === 'ArrowLeft' ? [-step, 0] : key === 'ArrowRight' ? [step, 0] : key === 'ArrowUp' ? [0, -step] : key === 'ArrowDown' ? [0, step] : null;
  if (!d) return null;
  if (shift) return { x: cell.x, y: cell.y, w: Math.max(MIN_W, cell.w + d[0]), h: Math.max(MIN_H, cell.h + d[1]) };
  return clampMove({ ...cell, x: cell.x + d[0], y: cell.y + d[1] }, W, H);
}

// The rect shown inside a cell: the source's aspect ratio fitted and centred.
export function fitInCell(cell: Rect, aspect: number): Rect {
  const a = aspect > 0 && Number.isFinite(aspect) ? aspect : 1.6;
  let w = cell.w, h = w / a;
  if (h > cell.h) {
    h = cell.h;
    w = h * a;
  }
  return { x: cell.x + (cell.w - w) / 2, y: cell.y + (cell.h - h) / 2, w, h };
}
