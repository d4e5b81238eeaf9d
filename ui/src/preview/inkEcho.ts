// The page's own copy of the strokes drawn on the preview while the native preview is off:
// where a stroke is anchored, how wide and opaque it draws, the arrow head, the laser trail
// and how strokes fade.
import type { Placement, Rect } from '../types';

export const ECHO_LIMIT = 512;
export const LASER_FADE_MS = 450;
export const STROKE_FADE_MS = 500;
export const LASER_TRAIL_MS = 500;

export interface EchoPoint { x: number; y: number; t: number }

export interface EchoStroke {
  key: number;
  stroke: number | null;
  tool: string;
  color: string;
  width: number;
  // Decided when the stroke starts (`staysPersistent`).
  persistent: boolean;
  anchor: number | null;
  // Fractions of the anchor's rect (or of the canvas without one).
  points: EchoPoint[];
  started: number;
  ended: number | null;
}

// The source whose rect holds the stroke's first point (canvas px); topmost first.
export function anchorFor(placements: Placement[], x: number, y: number): Placement | null {
  for (let i = placements.length - 1; i >= 0; i--) {
    const r = placements[i].rect;
    if (x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h) return placements[i];
  }
  return null;
}

export function toAnchor(r: Rect, x: number, y: number): { x: number; y: number } {
  return { x: r.w > 0 ? (x - r.x) / r.w : 0, y: r.h > 0 ? (y - r.y) / r.h : 0 };
}

export function fromAnchor(r: Rect, x: number, y: number): { x: number; y: number } {
  return { x: r.x + x * r.w, y: r.y + y * r.h };
}

// `scale` is s × (canvas height / 1080), s being CSS px per canvas px.
export function strokeStyle(tool: string, width: number, scale: number): { width: number; opacity: number; cap: 'butt' | 'round' } {
  const w = width * scale;
  if (tool === 'highlighter') return { width: 4 * w, opacity: 0.4, cap: 'butt' };
  return { width: Math.max(1.5, w), opacity: 1, cap: 'round' };
}

export function arrowHeadLength(scale: number, lineWidth: number): number {
  return Math.max(14 * Math.min(1, 2 * scale), 4 * lineWidth);
}

export const ARROW_HEAD_ANGLE = 0.45;

export function arrowHead(from: { x: number; y: number }, to: { x: number; y: number }, len: number): [{ x: number; y: number }, { x: number; y: number }] {
  const a = Math.atan2(to.y - from.y, to.x - from.x);
  const side = (d: number) => ({ x: to.x - len * Math.cos(a + d), y: to.y - len * Math.sin(a + d) });
  return [side(ARROW_HEAD_ANGLE), side(-ARROW_HEAD_ANGLE)];
}

export function laserStyle(scale: number): { trailWidth: number; trailOpacity: number; dot: number; glow: number } {
  const l = Math.min(1, 2.5 * scale);
  return { trailWidth: Math.max(1.5, 4 * l), trailOpacity: 0.5, dot: Math.max(3, 7 * l), glow: 14 * l };
}

// The points of a laser's last half second, in time order.
export function laserTrail(s: EchoStroke, now: number): EchoPoint[] {
  return s.points.filter((p) => s.started + p.t >= now - LASER_TRAIL_MS);
}

// A stroke stays when it was drawn persistent or with fading off; a laser never stays.
export function staysPersistent(tool: string, persistentFlag: boolean, fading: boolean): boolean {
  return tool !== 'laser' && (persistentFlag || !fading);
}

// Opacity from 1 to 0 at `now`; 0 means the stroke can go.
export function fadeOpacity(s: EchoStroke, now: number, fadeDelaySecs: number): number {
  if (s.ended === null) return 1;
  const since = now - s.ended;
  if (s.tool === 'laser') return Math.max(0, 1 - since / LASER_FADE_MS);
  if (s.persistent) return 1;
  const delay = fadeDelaySecs * 1000;
  if (since <= delay) return 1;
  return Math.max(0, 1 - (since - delay) / STROKE_FADE_MS);
}

// The strokes in drawing order, at most `ECHO_LIMIT` of them.
export class EchoStore {
  strokes: EchoStroke[] = [];
  private next = 1;

  add(s: Omit<EchoStroke, 'key'>): EchoStroke {
    const stroke = { ...s, key: this.next++ };
    this.strokes.push(stroke);
    if (this.strokes.length > ECHO_LIMIT) this.strokes.splice(0, this.strokes.length - ECHO_LIMIT);
    return stroke;
  }

  // `ink_command` from the native side: an undo with a stroke id drops that stroke, clear
  // drops all, an undo without an id (a laser-only history) changes nothing here.
  command(c: { op?: string; stroke?: number }): boolean {
    if (c?.op === 'clear') {
      const had = this.strokes.length > 0;
      this.strokes = [];
      return had;
    }
    if (c?.op === 'undo' && typeof c.stroke === 'number') {
      const before = this.strokes.length;
      this.strokes = this.strokes.filter((s) => s.stroke !== c.stroke);
      return this.strokes.length !== before;
    }
    return false;
  }

  // Drops fully faded strokes; true while anything is still drawing or fading.
  prune(now: number, fadeDelaySecs: number): boolean {
    this.strokes = this.strokes.filter((s) => fadeOpacity(s, now, fadeDelaySecs) > 0);
    return this.strokes.some((s) => s.ended === null || !s.persistent || s.tool === 'laser');
  }
}

// Midpoints of successive points, for quadratic smoothing: move to the first point, curve
// through each point to the next midpoint, line to the last.
export function smoothPath(pts: { x: number; y: number }[]): { start: { x: number; y: number }; curves: { cx: number; cy: number; x: number; y: number }[]; end: { x: number; y: number } } | null {
  if (!pts.length) return null;
  const curves = [];
  for (let i = 1; i < pts.length - 1; i++) {
    curves.push({ cx: pts[i].x, cy: pts[i].y, x: (pts[i].x + pts[i + 1].x) / 2, y: (pts[i].y + pts[i + 1].y) / 2 });
  }
  return { start: pts[0], curves, end: pts[pts.length - 1] };
}
