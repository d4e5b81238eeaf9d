// Sends a stroke to the native side: points wait until `ink_begin` has answered with the
// stroke's id, then go out at most one `ink_points` per animation frame, in order, and
// `ink_end` follows the last batch. Failures are dropped silently.
export interface InkPoint { x: number; y: number; pressure: number; t: number }

export type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
export type FrameClock = (cb: () => void) => void;

interface Pending { id: number | null; failed: boolean; points: InkPoint[]; ended: boolean; done: boolean }

export interface StrokeHandle {
  add(p: InkPoint): void;
  end(last?: InkPoint): void;
  readonly id: () => number | null;
}

export class StrokeSender {
  private strokes: Pending[] = [];
  private scheduled = false;

  constructor(private invoke: Invoke, private frame: FrameClock) {}

  begin(point: InkPoint, persistent = false, onId?: (id: number) => void): StrokeHandle {
    const s: Pending = { id: null, failed: false, points: [], ended: false, done: false };
    this.strokes.push(s);
    this.invoke('ink_begin', { point, persistent }).then(
      (id) => {
        if (typeof id === 'number') {
          s.id = id;
          onId?.(id);
        } else s.failed = true;
        this.schedule();
      },
      () => {
        s.failed = true;
        this.schedule();
      },
    );
    return {
      add: (p) => {
        if (s.ended) return;
        s.points.push(p);
        this.schedule();
      },
      end: (last) => {
        if (s.ended) return;
        if (last) s.points.push(last);
        s.ended = true;
        this.schedule();
      },
      id: () => s.id,
    };
  }

  // Strokes still waiting for their id or with points or an end to send.
  get open(): number {
    return this.strokes.length;
  }

  private schedule(): void {
    if (this.scheduled) return;
    this.scheduled = true;
    this.frame(() => {
      this.scheduled = false;
      this.flush();
    });
  }

  private flush(): void {
    let batchSent = false;
    for (const s of this.strokes) {
      if (s.failed) {
        s.done = true;
        continue;
      }
      if (s.id === null) continue;
      if (s.points.length) {
        if (batchSent) continue;
        batchSent = true;
        const points = s.points;
        s.points = [];
        this.invoke('ink_points', { stroke: s.id, points }).catch(() => {});
      }
      if (s.ended && !s.points.length) {
        s.done = true;
        this.invoke('ink_end', { stroke: s.id }).catch(() => {});
      }
    }
    this.strokes = this.strokes.filter((s) => !s.done);
    if (this.strokes.some((s) => s.id !== null && (s.points.length || s.ended))) this.schedule();
  }
}

// Pressure for pen and touch when the device reports one, else the middle.
export function pointerPressure(pointerType: string, pressure: number): number {
  return (pointerType === 'pen' || pointerType === 'touch') && pressure > 0 ? pressure : 0.5;
}

export const clamp01 = (v: number) => Math.min(1, Math.max(0, v));
