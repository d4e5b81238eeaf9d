// Blur regions drawn and moved on the preview: the rubber band inside its tile and a region
// dragged within its source.
import type { Rect } from '../types';

// A band below this share of the tile's width or height is a slip, not a region.
export const MIN_BAND = 0.02;

export function clampToRect(x: number, y: number, r: Rect): { x: number; y: number } {
  return { x: Math.min(r.x + r.w, Math.max(r.x, x)), y: Math.min(r.y + r.h, Math.max(r.y, y)) };
}

// The band between two canvas points, both already inside the tile.
export function bandRect(a: { x: number; y: number }, b: { x: number; y: number }): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(b.x - a.x), h: Math.abs(b.y - a.y) };
}

// The band in fractions of the tile's rect, or null when it is too small to keep.
export function bandToRegion(band: Rect, tile: Rect): Rect | null {
  if (tile.w <= 0 || tile.h <= 0) return null;
  const r = { x: (band.x - tile.x) / tile.w, y: (band.y - tile.y) / tile.h, w: band.w / tile.w, h: band.h / tile.h };
  return r.w < MIN_BAND || r.h < MIN_BAND ? null : r;
}

// A region moved by a pointer delta in canvas px over a tile of the given size stays inside it.
export function dragRegion(start: Rect, dx: number, dy: number, tileW: number, tileH: number): Rect {
  const x = start.x + (tileW > 0 ? dx / tileW : 0);
  const y = start.y + (tileH > 0 ? dy / tileH : 0);
  return { ...start, x: Math.min(1 - start.w, Math.max(0, x)), y: Math.min(1 - start.h, Math.max(0, y)) };
}
