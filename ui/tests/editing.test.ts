import { describe, expect, it } from 'vitest';
import { keyEdit, moveCell, resizeCell, snapLines } from '../src/preview/freeform';
import { bandRect, bandToRegion, clampToRect, dragRegion } from '../src/preview/regions';
import { StrokeSender, pointerPressure, type InkPoint } from '../src/preview/strokeSender';
import {
  ECHO_LIMIT, EchoStore, anchorFor, arrowHeadLength, fadeOpacity, laserStyle, laserTrail, staysPersistent, strokeStyle, toAnchor, type EchoStroke,
} from '../src/preview/inkEcho';

const W = 1920, H = 1080;
const r = (x: number, y: number, w: number, h: number) => ({ x, y, w, h });

describe('freeform snapping', () => {
  // Scale 0.5: 7 screen px reach 14 canvas px. A twelfth of 1920 is 160.
  const s = 0.5;
  it.each([
    // [name, start, dx, expected x, guidesX]
    ['6 screen px from a twelfth snaps', 172, 500, 160, [160]],
    ['8 screen px from a twelfth does not', 176, 500, 176, []],
    ['the right edge snaps and the width stays', 128, 500, 140, [640]],
    ['both find a line and the nearer (right, 4 px) wins', 168, 476, 164, [640]],
    ['both find a line at equal distance and the left wins', 168, 464, 160, [160]],
  ] as const)('%s', (_n, x, w, ex, gx) => {
    const e = moveCell(r(0, 0, w, 300), x, 0, W, H, s, [], false);
    expect(e.rect.x).toBeCloseTo(ex, 6);
    expect(e.rect.w).toBe(w);
    expect(e.guidesX).toEqual(gx);
  });

  it("snaps to another cell's edge and shows it as a guide", () => {
    const e = moveCell(r(0, 0, 400, 300), 1005, 700, W, H, s, [r(1000, 50, 300, 300)], false);
    expect(e.rect.x).toBe(1000);
    expect(e.guidesX).toEqual([1000]);
  });

  it('horizontal lines step by W/12 down to the bottom edge', () => {
    const { ys } = snapLines(W, H, []);
    expect(ys).toEqual([0, 160, 320, 480, 640, 800, 960, 1080]);
  });

  it('Alt means no snap', () => {
    const e = moveCell(r(0, 0, 500, 300), 162, 158, W, H, s, [], true);
    expect(e.rect).toEqual(r(162, 158, 500, 300));
    expect(e.guidesX).toEqual([]);
    expect(e.guidesY).toEqual([]);
    expect(resizeCell(r(0, 0, 500, 300), 'se', 142, 18, W, H, s, [], true).rect).toEqual(r(0, 0, 642, 318));
  });
});

describe('freeform limits', () => {
  it.each([
    ['far left', -5000, 0, -500 + 80, 0],
    ['far right', 5000, 0, W - 80, 0],
    ['far up', 0, -5000, 0, -300 + 80],
    ['far down', 0, 5000, 0, H - 80],
  ] as const)('a cell dragged %s keeps 80 canvas px on the canvas', (_n, dx, dy, ex, ey) => {
    const e = moveCell(r(0, 0, 500, 300), dx, dy, W, H, 1, [], true);
    expect([e.rect.x, e.rect.y]).toEqual([ex, ey]);
  });

  it.each([
    ['se', -1000, -1000, r(100, 100, 160, 90)],
    ['nw', 1000, 1000, r(340, 310, 160, 90)],
    ['e', -999, 0, r(100, 100, 160, 300)],
    ['n', 0, 999, r(100, 310, 400, 90)],
  ] as const)('a %s resize stops at 160 × 90 with the moving edge giving way', (handle, dx, dy, want) => {
    expect(resizeCell(r(100, 100, 400, 300), handle, dx, dy, W, H, 1, [], true).rect).toEqual(want);
  });

  it('each moving edge snaps on its own', () => {
    const e = resizeCell(r(0, 0, 500, 300), 'se', 130, 13, W, H, 0.5, [], false);
    expect(e.rect.x + e.rect.w).toBe(640);
    expect(e.rect.y + e.rect.h).toBe(320);
    expect(e.guidesX).toEqual([640]);
    expect(e.guidesY).toEqual([320]);
  });

  it.each([
    ['ArrowRight', false, false, r(260, 100, 400, 300)],
    ['ArrowRight', false, true, r(120, 100, 400, 300)],
    ['ArrowDown', true, false, r(100, 100, 400, 460)],
    ['ArrowLeft', true, false, r(100, 100, 240, 300)],
    ['ArrowUp', true, true, r(100, 100, 400, 280)],
    ['Enter', false, false, null],
  ] as const)('key %s shift %s alt %s steps by W/12 or W/96', (key, shift, alt, want) => {
    expect(keyEdit(r(100, 100, 400, 300), key, shift, alt, W, H)).toEqual(want);
  });

  it('keyboard resizes keep the minimum and moves keep 80 px on the canvas', () => {
    expect(keyEdit(r(100, 100, 200, 100), 'ArrowLeft', true, false, W, H)).toEqual(r(100, 100, 160, 100));
    expect(keyEdit(r(-300, 0, 400, 300), 'ArrowLeft', false, false, W, H)).toEqual(r(-320, 0, 400, 300));
  });
});

describe('blur bands and region drags', () => {
  const tile = r(100, 100, 800, 400);
  it.each([
    ['1 % wide adds nothing', r(200, 200, 8, 100), null],
    ['1 % high adds nothing', r(200, 200, 100, 4), null],
    ['2 % on both sides is kept', r(100, 100, 16, 8), r(0, 0, 0.02, 0.02)],
    ['a quarter in fractions of the tile', r(500, 300, 200, 100), r(0.5, 0.5, 0.25, 0.25)],
  ] as const)('a band %s', (_n, band, want) => {
    const got = bandToRegion(band, tile);
    if (want === null) expect(got).toBeNull();
    else for (const k of ['x', 'y', 'w', 'h'] as const) expect(got![k]).toBeCloseTo(want[k], 9);
  });

  it('the band is clamped to its tile', () => {
    const a = clampToRect(150, 150, tile);
    const b = clampToRect(5000, -40, tile);
    expect(bandRect(a, b)).toEqual(r(150, 100, 750, 50));
  });

  it.each([
    ['within', 80, 40, 0.2, 0.2],
    ['past the right and bottom', 5000, 5000, 0.7, 0.8],
    ['past the left and top', -5000, -5000, 0, 0],
  ] as const)('a region drag %s stays within 0 … 1 − w', (_n, dx, dy, ex, ey) => {
    const got = dragRegion(r(0.1, 0.1, 0.3, 0.2), dx, dy, 800, 400);
    expect(got.x).toBeCloseTo(ex, 9);
    expect(got.y).toBeCloseTo(ey, 9);
    expect([got.w, got.h]).toEqual([0.3, 0.2]);
  });
});

describe('the stroke sender', () => {
  function rig() {
    const sent: { cmd: string; args: any; frame: number }[] = [];
    const answers: ((id: number) => void)[] = [];
    const frames: (() => void)[] = [];
    let frame = 0;
    const invoke = (cmd: string, args: Record<string, unknown>) => {
      sent.push({ cmd, args, frame });
      if (cmd === 'ink_begin') return new Promise<unknown>((res) => { answers.push(res); });
      return Promise.resolve(null);
    };
    const sender = new StrokeSender(invoke, (cb) => { frames.push(cb); });
    const tick = () => {
      frame++;
      const due = frames.splice(0);
      for (const f of due) f();
    };
    return { sent, sender, tick, answer: (id: number, i = answers.length - 1) => answers[i](id) };
  }
  const pt = (x: number, t: number): InkPoint => ({ x, y: 0.5, pressure: 0.5, t });
  const settle = () => new Promise((res) => setTimeout(res, 0));

  it('buffers until the id, sends one batch per frame in order and ends after the last batch', async () => {
    const { sent, sender, tick, answer } = rig();
    const h = sender.begin({ x: 0.1, y: 0.5, pressure: 0.5, t: 0 });
    expect(sent).toEqual([{ cmd: 'ink_begin', args: { point: { x: 0.1, y: 0.5, pressure: 0.5, t: 0 }, persistent: false }, frame: 0 }]);
    h.add(pt(0.2, 8));
    h.add(pt(0.3, 16));
    tick();
    tick();
    expect(sent.map((x) => x.cmd)).toEqual(['ink_begin']);
    answer(7);
    await settle();
    h.add(pt(0.4, 24));
    tick();
    h.add(pt(0.5, 32));
    h.end(pt(0.6, 40));
    tick();
    tick();
    tick();
    const points = sent.filter((x) => x.cmd === 'ink_points');
    expect(points.map((x) => x.args)).toEqual([
      { stroke: 7, points: [pt(0.2, 8), pt(0.3, 16), pt(0.4, 24)] },
      { stroke: 7, points: [pt(0.5, 32), pt(0.6, 40)] },
    ]);
    const perFrame = new Map<number, number>();
    for (const p of points) perFrame.set(p.frame, (perFrame.get(p.frame) ?? 0) + 1);
    expect([...perFrame.values()].every((n) => n === 1)).toBe(true);
    expect(sent.at(-1)).toMatchObject({ cmd: 'ink_end', args: { stroke: 7 } });
    expect(sent.filter((x) => x.cmd === 'ink_end')).toHaveLength(1);
    expect(sender.open).toBe(0);
  });

  it('a stroke ended before its id arrives still sends its points, then the end', async () => {
    const { sent, sender, tick, answer } = rig();
    const h = sender.begin(pt(0, 0), true);
    h.add(pt(0.1, 5));
    h.end(pt(0.2, 9));
    tick();
    answer(3);
    await settle();
    tick();
    tick();
    expect(sent.map((x) => [x.cmd, x.args])).toEqual([
      ['ink_begin', { point: pt(0, 0), persistent: true }],
      ['ink_points', { stroke: 3, points: [pt(0.1, 5), pt(0.2, 9)] }],
      ['ink_end', { stroke: 3 }],
    ]);
  });

  it('two strokes never share a frame of points', async () => {
    const { sent, sender, tick, answer } = rig();
    const a = sender.begin(pt(0, 0));
    const b = sender.begin(pt(0.5, 0));
    answer(1, 0);
    answer(2, 1);
    await settle();
    a.add(pt(0.1, 4));
    b.add(pt(0.6, 4));
    a.end();
    b.end();
    for (let i = 0; i < 4; i++) tick();
    const batches = sent.filter((x) => x.cmd === 'ink_points');
    expect(batches.map((x) => x.args.stroke)).toEqual([1, 2]);
    expect(batches[0].frame).not.toBe(batches[1].frame);
    expect(sent.filter((x) => x.cmd === 'ink_end').map((x) => x.args.stroke)).toEqual([1, 2]);
  });

  it('a failed begin drops the stroke without sending anything more', async () => {
    const sent: string[] = [];
    const frames: (() => void)[] = [];
    const sender = new StrokeSender((cmd) => { sent.push(cmd); return cmd === 'ink_begin' ? Promise.reject(new Error('no session')) : Promise.resolve(null); }, (cb) => { frames.push(cb); });
    const h = sender.begin(pt(0, 0));
    h.add(pt(0.1, 3));
    h.end();
    await settle();
    while (frames.length) frames.shift()!();
    expect(sent).toEqual(['ink_begin']);
    expect(sender.open).toBe(0);
  });

  it.each([
    ['pen', 0.8, 0.8], ['touch', 0.3, 0.3], ['pen', 0, 0.5], ['mouse', 1, 0.5], ['mouse', 0, 0.5],
  ] as const)('pressure of a %s at %s is %s', (type, p, want) => {
    expect(pointerPressure(type, p)).toBe(want);
  });
});

describe('the ink echo', () => {
  const stroke = (over: Partial<EchoStroke> = {}): Omit<EchoStroke, 'key'> => ({
    stroke: null, tool: 'pen', color: 'red', width: 4, persistent: false, anchor: null, points: [], started: 0, ended: null, ...over,
  });

  it.each([
    ['pen', 4, 0.5, 2, 1, 'round'],
    ['pen', 1, 0.5, 1.5, 1, 'round'],
    ['highlighter', 4, 0.5, 8, 0.4, 'butt'],
    ['arrow', 8, 1, 8, 1, 'round'],
  ] as const)('%s of width %s at scale %s draws %s wide at %s with %s ends', (tool, width, scale, w, o, cap) => {
    expect(strokeStyle(tool, width, scale)).toEqual({ width: w, opacity: o, cap });
  });

  it.each([
    [1, 2, 14],
    [0.25, 2, 8],
    [0.25, 1, 7],
    [1, 5, 20],
  ] as const)('an arrow head at scale %s with line width %s is %s long', (scale, lw, len) => {
    expect(arrowHeadLength(scale, lw)).toBe(len);
  });

  it('the laser trail, dot and glow follow its scale', () => {
    expect(laserStyle(1)).toEqual({ trailWidth: 4, trailOpacity: 0.5, dot: 7, glow: 14 });
    expect(laserStyle(0.1)).toEqual({ trailWidth: 1.5, trailOpacity: 0.5, dot: 3, glow: 3.5 });
    const s = { ...stroke({ tool: 'laser', started: 1000, points: [{ x: 0, y: 0, t: 0 }, { x: 0, y: 0, t: 400 }, { x: 0, y: 0, t: 900 }] }), key: 1 };
    expect(laserTrail(s, 2000).map((p) => p.t)).toEqual([900]);
    expect(laserTrail(s, 1800).map((p) => p.t)).toEqual([400, 900]);
  });

  it.each([
    ['a laser fades over 450 ms', 'laser', false, true, [[0, 1], [225, 0.5], [450, 0]]],
    ['a fading stroke stays opaque for the delay, then fades over 500 ms', 'pen', false, true, [[0, 1], [3000, 1], [3250, 0.5], [3500, 0]]],
    ['a persistent stroke stays', 'pen', true, true, [[0, 1], [60000, 1]]],
    ['fading off makes a stroke stay', 'highlighter', false, false, [[0, 1], [60000, 1]]],
    ['a persistent laser still fades', 'laser', true, true, [[450, 0]]],
  ] as const)('%s', (_n, tool, flag, fading, at) => {
    const s = { ...stroke({ tool, persistent: staysPersistent(tool, flag, fading), ended: 10_000 }), key: 1 };
    for (const [dt, o] of at) expect(fadeOpacity(s, 10_000 + dt, 3)).toBeCloseTo(o, 9);
    expect(fadeOpacity({ ...s, ended: null }, 99_999, 3)).toBe(1);
  });

  it('the 513th id drops the oldest; undo by id, undo without one, and clear', () => {
    const store = new EchoStore();
    for (let i = 1; i <= ECHO_LIMIT + 1; i++) store.add(stroke({ stroke: i }));
    expect(store.strokes).toHaveLength(512);
    expect(store.strokes[0].stroke).toBe(2);
    expect(store.strokes.at(-1)!.stroke).toBe(513);
    expect(store.command({ op: 'undo' })).toBe(false);
    expect(store.strokes).toHaveLength(512);
    expect(store.command({ op: 'undo', stroke: 100 })).toBe(true);
    expect(store.strokes.some((s) => s.stroke === 100)).toBe(false);
    expect(store.command({ op: 'clear' })).toBe(true);
    expect(store.strokes).toHaveLength(0);
  });

  it('drops faded strokes and keeps drawing while one still fades', () => {
    const store = new EchoStore();
    store.add(stroke({ tool: 'laser', ended: 0 }));
    store.add(stroke({ persistent: true, ended: 0 }));
    expect(store.prune(100, 3)).toBe(true);
    expect(store.prune(500, 3)).toBe(false);
    expect(store.strokes.map((s) => s.tool)).toEqual(['pen']);
  });

  it('anchors to the topmost source under the first point, in fractions of its rect', () => {
    const placements = [
      { id: 1, cell: r(0, 0, 1000, 1000), rect: r(0, 0, 1000, 1000) },
      { id: 2, cell: r(500, 500, 200, 100), rect: r(500, 500, 200, 100) },
    ];
    expect(anchorFor(placements, 550, 550)?.id).toBe(2);
    expect(anchorFor(placements, 100, 100)?.id).toBe(1);
    expect(anchorFor(placements, 1500, 100)).toBeNull();
    expect(toAnchor(r(500, 500, 200, 100), 550, 575)).toEqual({ x: 0.25, y: 0.75 });
  });
});
