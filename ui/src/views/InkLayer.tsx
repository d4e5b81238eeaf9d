// Drawing on the preview: pointer strokes and keyboard strokes go to the native side through
// the stroke sender; while the native preview is off the page draws its own echo of them.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { inkCommandListeners } from '../boot';
import { invokeCommand } from '../bridge';
import { studio } from '../ctx';
import {
  EchoStore, anchorFor, arrowHead, arrowHeadLength, fadeOpacity, fromAnchor, laserStyle, laserTrail, smoothPath, staysPersistent, strokeStyle,
  toAnchor, type EchoStroke,
} from '../preview/inkEcho';
import { StrokeSender, clamp01, pointerPressure, type InkPoint, type StrokeHandle } from '../preview/strokeSender';
import type { SessionState } from '../types';

interface Open {
  handle: StrokeHandle;
  echo: EchoStroke;
  pointerId: number | null;
  t0: number;
}

const KEY_STEP = 0.01;
const KEY_STEP_FAR = 0.05;

export const PEN_DESCRIPTION = 'Arrow keys move the pen point, Shift and arrow keys move it further. Space or Enter starts a stroke where the point is and ends it.';

const pct = (v: number) => `${Math.round(v * 100)}%`;

export function penHint(x: number, y: number, drawing: boolean): string {
  return drawing ? `Drawing at ${pct(x)}, ${pct(y)}: Space ends the stroke` : `Pen at ${pct(x)}, ${pct(y)}: arrow keys move it, Space starts a stroke`;
}

// Where the keyboard pen's marker shows, in fractions of the preview, while the layer has focus.
export interface PenMarker { x: number; y: number; drawing: boolean }

export function InkLayer({ session, active, native, width, onHint, onPen }: {
  session: SessionState; active: boolean; native: boolean; width: number; onHint: (hint: string | null) => void;
  onPen: (pen: PenMarker | null) => void;
}) {
  const W = session.canvas?.width || 1920;
  const H = session.canvas?.height || 1080;
  const layer = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const sender = useMemo(() => new StrokeSender((cmd, args) => invokeCommand(cmd, args), (cb) => { requestAnimationFrame(cb); }), []);
  const echo = useMemo(() => new EchoStore(), []);
  const open = useRef<Open | null>(null);
  const [focused, setFocused] = useState(false);
  const [pen, setPen] = useState({ x: 0.5, y: 0.5 });
  const [drawing, setDrawing] = useState(false);
  const [pressed, setPressed] = useState(false);
  const raf = useRef(0);
  const sessionRef = useRef(session);
  sessionRef.current = session;
  const nativeRef = useRef(native);
  nativeRef.current = native;

  const tool = studio.toolState.value;
  const fadeDelay = () => Number(studio.settings.peek()?.fadeDelaySecs ?? 3);

  const draw = () => {
    const c = canvas.current;
    if (!c) return false;
    const now = performance.now();
    const more = echo.prune(now, fadeDelay());
    const box = c.getBoundingClientRect();
    const dpr = window.devicePixelRatio || 1;
    if (c.width !== Math.round(box.width * dpr) || c.height !== Math.round(box.height * dpr)) {
      c.width = Math.round(box.width * dpr);
      c.height = Math.round(box.height * dpr);
    }
    const g = c.getContext('2d');
    c.dataset.echoStrokes = String(echo.strokes.length);
    if (!g) return more;
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, box.width, box.height);
    if (nativeRef.current) return more;
    const s = box.width / W;
    const scale = s * (H / 1080);
    for (const st of echo.strokes) paint(g, st, now, s, scale);
    return more;
  };

  const paint = (g: CanvasRenderingContext2D, st: EchoStroke, now: number, s: number, scale: number) => {
    const anchor = st.anchor !== null ? sessionRef.current.placements.find((p) => p.id === st.anchor)?.rect : null;
    const rect = anchor ?? { x: 0, y: 0, w: W, h: H };
    const screen = (p: { x: number; y: number }) => {
      const c = fromAnchor(rect, p.x, p.y);
      return { x: c.x * s, y: c.y * s };
    };
    const fade = fadeOpacity(st, now, fadeDelay());
    g.save();
    g.strokeStyle = st.color;
    g.fillStyle = st.color;
    if (st.tool === 'laser') {
      const l = laserStyle(scale);
      const trail = laserTrail(st, now).map(screen);
      g.globalAlpha = fade * l.trailOpacity;
      g.lineWidth = l.trailWidth;
      g.lineCap = 'round';
      g.lineJoin = 'round';
      tracePath(g, trail);
      g.stroke();
      const last = st.points.length ? screen(st.points[st.points.length - 1]) : null;
      if (last) {
        g.globalAlpha = fade;
        g.shadowColor = st.color;
        g.shadowBlur = l.glow;
        g.beginPath();
        g.arc(last.x, last.y, l.dot, 0, Math.PI * 2);
        g.fill();
      }
      g.restore();
      return;
    }
    const style = strokeStyle(st.tool, st.width, scale);
    g.globalAlpha = fade * style.opacity;
    g.lineWidth = style.width;
    g.lineCap = style.cap;
    g.lineJoin = st.tool === 'highlighter' ? 'miter' : 'round';
    const pts = st.points.map(screen);
    if (st.tool === 'arrow' && pts.length >= 2) {
      const a = pts[0], b = pts[pts.length - 1];
      const [h1, h2] = arrowHead(a, b, arrowHeadLength(scale, style.width));
      g.beginPath();
      g.moveTo(a.x, a.y);
      g.lineTo(b.x, b.y);
      g.moveTo(h1.x, h1.y);
      g.lineTo(b.x, b.y);
      g.lineTo(h2.x, h2.y);
      g.stroke();
    } else {
      tracePath(g, pts);
      g.stroke();
    }
    g.restore();
  };

  const loop = () => {
    if (raf.current) return;
    raf.current = requestAnimationFrame(() => {
      raf.current = 0;
      if (draw() || open.current) loop();
    });
  };

  useEffect(() => {
    const l = (p: any) => {
      if (echo.command(p)) draw();
    };
    inkCommandListeners.add(l);
    return () => {
      inkCommandListeners.delete(l);
      cancelAnimationFrame(raf.current);
      finish();
    };
  }, []);

  // The echo follows the tiles and the preview's size.
  useEffect(() => { draw(); }, [session, width, native]);

  useEffect(() => {
    if (!active) {
      finish();
      setPressed(false);
    }
  }, [active]);

  useEffect(() => {
    onHint(!active ? null : focused ? penHint(pen.x, pen.y, drawing) : !pressed ? 'Draw here: viewers see it' : null);
  }, [active, focused, pen.x, pen.y, drawing, pressed]);

  useEffect(() => {
    onPen(active && focused ? { x: pen.x, y: pen.y, drawing } : null);
  }, [active, focused, pen.x, pen.y, drawing]);

  const begin = (x: number, y: number, pressure: number, pointerId: number | null) => {
    finish();
    const t0 = performance.now();
    const first: InkPoint = { x, y, pressure, t: 0 };
    const placements = sessionRef.current.placements;
    const anchor = anchorFor(placements, x * W, y * H);
    const rel = anchor ? toAnchor(anchor.rect, x * W, y * H) : { x, y };
    const st = studio.toolState.peek();
    const echoStroke = echo.add({
      stroke: null, tool: st.tool, color: st.color || sessionRef.current.inkTool?.color || 'red', width: sessionRef.current.inkTool?.width || 4,
      persistent: staysPersistent(st.tool, false, st.fading !== false), anchor: anchor?.id ?? null,
      points: [{ ...rel, t: 0 }], started: t0, ended: null,
    });
    const handle = sender.begin(first, false, (id) => { echoStroke.stroke = id; });
    open.current = { handle, echo: echoStroke, pointerId, t0 };
    setPressed(true);
    loop();
  };

  const extend = (x: number, y: number, pressure: number, t: number) => {
    const o = open.current;
    if (!o) return;
    const p: InkPoint = { x, y, pressure, t };
    o.handle.add(p);
    const anchor = o.echo.anchor !== null ? sessionRef.current.placements.find((q) => q.id === o.echo.anchor)?.rect : null;
    o.echo.points.push({ ...(anchor ? toAnchor(anchor, x * W, y * H) : { x, y }), t });
  };

  function finish(last?: InkPoint) {
    const o = open.current;
    if (!o) return;
    open.current = null;
    if (last) extend(last.x, last.y, last.pressure, last.t);
    o.handle.end();
    o.echo.ended = performance.now();
    setDrawing(false);
    loop();
  }

  const at = (e: PointerEvent) => {
    const b = layer.current!.getBoundingClientRect();
    return { x: clamp01((e.clientX - b.left) / b.width), y: clamp01((e.clientY - b.top) / b.height) };
  };

  const onPointerDown = (e: PointerEvent) => {
    if (!active || e.button !== 0) return;
    e.preventDefault();
    layer.current?.setPointerCapture?.(e.pointerId);
    const p = at(e);
    begin(p.x, p.y, pointerPressure(e.pointerType, e.pressure), e.pointerId);
    open.current!.t0 = e.timeStamp;
  };

  const onPointerMove = (e: PointerEvent) => {
    const o = open.current;
    if (!o || o.pointerId !== e.pointerId) return;
    const samples = typeof e.getCoalescedEvents === 'function' ? e.getCoalescedEvents() : [];
    for (const ev of samples.length ? samples : [e]) {
      const p = at(ev);
      extend(p.x, p.y, pointerPressure(ev.pointerType, ev.pressure), Math.max(0, Math.round(ev.timeStamp - o.t0)));
    }
  };

  const onPointerEnd = (e: PointerEvent) => {
    const o = open.current;
    if (!o || o.pointerId !== e.pointerId) return;
    const p = at(e);
    finish({ ...p, pressure: pointerPressure(e.pointerType, e.pressure), t: Math.max(0, Math.round(e.timeStamp - o.t0)) });
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (!active) return;
    if (e.key.startsWith('Arrow') && !e.altKey && !e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      const step = e.shiftKey ? KEY_STEP_FAR : KEY_STEP;
      const dx = e.key === 'ArrowLeft' ? -step : e.key === 'ArrowRight' ? step : 0;
      const dy = e.key === 'ArrowUp' ? -step : e.key === 'ArrowDown' ? step : 0;
      const next = { x: clamp01(Math.round((pen.x + dx) * 1000) / 1000), y: clamp01(Math.round((pen.y + dy) * 1000) / 1000) };
      setPen(next);
      const o = open.current;
      if (o && o.pointerId === null) extend(next.x, next.y, 0.5, Math.round(performance.now() - o.t0));
    } else if (e.key === ' ' || e.key === 'Enter') {
      e.preventDefault();
      if (open.current?.pointerId === null) {
        finish();
        studio.announce('Stroke ended.');
      } else {
        begin(pen.x, pen.y, 0.5, null);
        setDrawing(true);
        studio.announce('Stroke started. Move with the arrow keys, Space ends it.');
      }
    } else if (e.key === 'Escape' && open.current?.pointerId === null) {
      e.preventDefault();
      e.stopPropagation();
      finish();
      studio.announce('Stroke ended.');
    }
  };

  return (
    <div ref={layer} class={`ink-layer${active ? ' ink-active' : ''}`} data-ink-layer
      tabIndex={active ? 0 : undefined}
      role={active ? 'application' : undefined}
      aria-label={active ? 'Preview: draw with the keyboard' : undefined}
      aria-describedby={active ? 'ink-keys' : undefined}
      onPointerDown={onPointerDown as any} onPointerMove={onPointerMove as any} onPointerUp={onPointerEnd as any} onPointerCancel={onPointerEnd as any}
      onKeyDown={onKeyDown as any}
      onFocus={() => setFocused(true)}
      onBlur={() => { setFocused(false); if (open.current?.pointerId === null) finish(); }}>
      <canvas ref={canvas} class="ink-echo" data-echo aria-hidden="true" />
      {active && focused && <span class={`pen-marker${drawing ? ' pen-drawing' : ''}`} data-pen-marker style={{ left: `${pen.x * 100}%`, top: `${pen.y * 100}%` }} />}
      <p id="ink-keys" class="sr-only">{PEN_DESCRIPTION}</p>
    </div>
  );
}

function tracePath(g: CanvasRenderingContext2D, pts: { x: number; y: number }[]) {
  g.beginPath();
  const path = smoothPath(pts);
  if (!path) return;
  g.moveTo(path.start.x, path.start.y);
  if (pts.length === 1) {
    g.lineTo(path.start.x + 0.01, path.start.y);
    return;
  }
  for (const c of path.curves) g.quadraticCurveTo(c.cx, c.cy, c.x, c.y);
  g.lineTo(path.end.x, path.end.y);
}
