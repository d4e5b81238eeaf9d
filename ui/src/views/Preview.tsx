import { useEffect, useRef, useState } from 'preact/hooks';
import { swatchStyle } from '../appearance';
import { invokeCommand, isMockBackend, mockScenarioHas } from '../bridge';
import { studio } from '../ctx';
import {
  DRAG_THRESHOLD_PX, dropAnnouncement, dropHint, dropOutcome, dropTarget, dropWord, focusedMark, focusToggleAnnouncement,
  keysDescription, mainWindow, nearestTile, noNeighbourText, orderAfterDrop, tileLabel, type Direction, type DropKind,
} from '../preview/arrange';
import { HANDLES, fitInCell, keyEdit, moveCell, resizeCell, type Handle } from '../preview/freeform';
import { bandRect, bandToRegion, clampToRect, dragRegion } from '../preview/regions';
import { INK_TOOLS, isTestPatternWindow } from '../store';
import type { BlurRegion, Placement, Rect, SessionSource, SessionState } from '../types';
import { Icon, Mark } from './common';
import { InkLayer, type PenMarker } from './InkLayer';
import { usePreviewChrome, usePreviewPlacement } from './nativePreview';

// A freeform cell being moved (no handle) or resized from a handle.
interface CellDrag {
  source: number;
  handle: Handle | null;
  pointerId: number;
  startX: number;
  startY: number;
  start: Rect;
}

// A blur rectangle being drawn on a tile, in canvas px.
interface Band {
  source: number;
  pointerId: number;
  a: { x: number; y: number };
  b: { x: number; y: number };
}

// A blur region being moved, in fractions of its tile.
interface RegionMove {
  region: number;
  source: number;
  pointerId: number;
  startX: number;
  startY: number;
  start: Rect;
  rect: Rect;
}

interface Drag {
  source: number;
  pointerId: number;
  startX: number;
  startY: number;
  grabX: number;
  grabY: number;
  live: boolean;
  x: number;
  y: number;
  target: number | null;
}

export function canArrange(session: SessionState | null, tool: string): boolean {
  if (!session) return false;
  return session.layout !== 'freeform' && !INK_TOOLS.includes(tool) && tool !== 'blur' && session.boost === null && session.placements.length > 1;
}

const pct = (v: number, of: number) => `${(v / of) * 100}%`;

function boxStyle(r: Rect, W: number, H: number) {
  return { left: pct(r.x, W), top: pct(r.y, H), width: pct(r.w, W), height: pct(r.h, H) };
}

export async function dropOnto(session: SessionState, source: number, target: number): Promise<void> {
  const local = dropOutcome(session, source, target);
  const reply = await studio.runAction(invokeCommand<string | null>('drop_source', { source, target }), 'Rearranging');
  if (reply === undefined || reply === null) return;
  const kind: DropKind = reply === 'swap' || reply === 'move' || reply === 'promote' ? reply : local;
  const after = orderAfterDrop(session.sources, source, target, kind);
  studio.announce(dropAnnouncement(session, source, target, kind, after));
}

function markFor(src: SessionSource, focused: boolean): string | null {
  switch (src.status.kind) {
    case 'minimized': return 'Minimized';
    case 'closed': return 'Closed';
    case 'permissionDenied':
    case 'error': return "Can't capture";
  }
  return focused ? 'Focused' : null;
}

function Tile({ p, session, W, H, scale, arranging, drag, hover, onPointerDown, onHover, keyFocus, setKeyFocus, frontFocus, setFrontFocus, shown, band, regionMove, onRegionDown, onRegionHover }: {
  p: Placement; session: SessionState; W: number; H: number; scale: number; arranging: boolean; drag: Drag | null; hover: number | null;
  onPointerDown: (e: PointerEvent, p: Placement) => void; onHover: (id: number | null) => void;
  keyFocus: number | null; setKeyFocus: (id: number | null) => void; frontFocus: number | null; setFrontFocus: (id: number | null) => void;
  shown: Rect; band: Band | null; regionMove: RegionMove | null;
  onRegionDown: (e: PointerEvent, p: Placement, r: BlurRegion) => void; onRegionHover: (id: number | null) => void;
}) {
  const src = session.sources.find((s) => s.id === p.id);
  const windowId = src?.window ?? null;
  useEffect(() => {
    if (windowId != null) void studio.loadIcon(windowId);
  }, [windowId]);
  if (!src) return null;
  const theme = studio.settings.value?.canvasTheme;
  const radius = (theme?.cornerRadius ?? 8) * scale * (H / 1080);
  // Under the native preview the tiles are see-through: a picture there would be decoded and
  // painted again on every thumbnail for nobody, so the tile takes none.
  const thumb = src.window != null && !studio.nativePreview.value ? studio.thumbs.value[String(src.window)] : undefined;
  const icon = src.window != null ? studio.icons.value[String(src.window)] : undefined;
  const tool = studio.toolState.value.tool;
  const blurMode = tool === 'blur';
  const freeformEditing = session.layout === 'freeform' && !INK_TOOLS.includes(tool);
  const isTarget = !!drag?.live && drag.target === p.id;
  const dimmed = src.status.kind === 'minimized' || src.status.kind === 'closed';
  const mark = markFor(src, focusedMark(session) === p.id);
  const testPattern = isTestPatternWindow(src.window);
  const showFront = !freeformEditing && !testPattern && !drag?.live && (hover === p.id || keyFocus === p.id || frontFocus === p.id);

  const toggleFocus = () => {
    studio.announce(focusToggleAnnouncement(session, p.id));
    void studio.quietly(invokeCommand('focus_source', { source: p.id, toggle: true }));
  };

  const onClick = () => {
    if (justDragged.value) return;
    if (session.layout === 'focusFilmstrip' && !blurMode && !freeformEditing) {
      void studio.quietly(invokeCommand('focus_source', { source: p.id, toggle: false }));
    }
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (!arranging) return;
    const plain = !e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey;
    if (plain && (e.key === 'b' || e.key === 'B') && !blurMode) {
      e.preventDefault();
      toggleFocus();
    } else if (plain && (e.key === 'f' || e.key === 'F')) {
      e.preventDefault();
      if (!testPattern) {
        studio.announce(`Bringing ${src.appName} to the front.`);
        void studio.bringToFront(p.id);
      }
    } else if (e.altKey && e.key.startsWith('Arrow')) {
      e.preventDefault();
      const dir = e.key.slice(5).toLowerCase() as Direction;
      const target = nearestTile(session.placements, p.id, dir);
      if (target === null) studio.announce(noNeighbourText(dir, src.appName));
      else void dropOnto(session, p.id, target).then(() => focusTile(p.id));
    } else if ((e.key === 'Enter' || e.key === ' ') && (session.layout === 'focusFilmstrip' || session.layout === 'followActive')) {
      const main = mainWindow(session);
      if (main !== null && main !== p.id) {
        e.preventDefault();
        void dropOnto(session, p.id, main).then(() => focusTile(p.id));
      }
    }
  };

  return (
    <div class={`tile${dimmed ? ' tile-dim' : ''}${isTarget ? ' tile-target' : ''}${drag?.live && drag.source === p.id ? ' tile-dragging' : ''}`}
      style={{ ...boxStyle(shown, W, H), borderRadius: `${radius}px` }}
      data-tile={p.id}
      role={arranging ? 'button' : undefined}
      tabIndex={arranging ? 0 : undefined}
      aria-roledescription={arranging ? 'movable window' : undefined}
      aria-label={arranging ? tileLabel(session, p.id) : undefined}
      aria-describedby={arranging ? 'preview-keys' : undefined}
      onPointerDown={(e) => onPointerDown(e as PointerEvent, p)}
      onPointerEnter={() => onHover(p.id)} onPointerLeave={() => onHover(null)}
      onFocus={() => setKeyFocus(p.id)} onBlur={() => setKeyFocus(null)}
      onClick={onClick}
      onDblClick={() => { if (!blurMode) toggleFocus(); }}
      onKeyDown={onKeyDown}>
      {thumb ? <img class="tile-img" src={thumb} alt="" draggable={false} /> : (
        <div class="tile-placeholder">{icon ? <img src={icon} width={28} height={28} alt="" /> : <span class="app-icon-blank" />}</div>
      )}
      {src.wholeBlur && (
        <div class={`blur-cover ${src.wholeBlur === 'solidFill' ? 'solid' : ''}`}>
          <button type="button" class="btn btn-small" title="Show this window to viewers" onClick={(e) => { e.stopPropagation(); void studio.reveal(src.id); }}>Reveal</button>
        </div>
      )}
      {src.blurRegions.map((r) => (
        <div key={r.id} class={`blur-region ${r.style === 'solidFill' ? 'solid' : ''}`} data-blur-region={r.id}
          style={boxStyle(regionMove?.region === r.id ? regionMove.rect : r.rectNormalized, 1, 1)}
          onPointerDown={(e) => onRegionDown(e as PointerEvent, p, r)}
          onPointerEnter={() => onRegionHover(r.id)} onPointerLeave={() => onRegionHover(null)}>
          <button type="button" class="region-x" aria-label="Remove blur region" title="Remove blur region"
            onClick={(e) => { e.stopPropagation(); void studio.runAction(invokeCommand('remove_blur_region', { region: r.id }), 'Removing blur regions'); }}>×</button>
        </div>
      ))}
      {band && band.source === p.id && (
        <div class="blur-band" data-band style={boxStyle({ ...bandRect(band.a, band.b), x: bandRect(band.a, band.b).x - shown.x, y: bandRect(band.a, band.b).y - shown.y }, shown.w, shown.h)} />
      )}
      <div class="tile-label">{icon && <img src={icon} width={14} height={14} alt="" />}<span>{src.appName}</span></div>
      {mark && <span class="tile-mark">{mark}</span>}
      {showFront && (
        <button type="button" class="icon-btn tile-front" aria-label={`Bring ${src.appName || 'this window'} to front`} title="Bring to front (F)"
          onFocus={() => setFrontFocus(p.id)} onBlur={() => setFrontFocus(null)}
          onClick={(e) => { e.stopPropagation(); void studio.bringToFront(p.id); }}><Icon name="front" /></button>
      )}
      {isTarget && drag && drag.target !== null && <span class="drop-word" data-drop-word>{dropWord(dropOutcome(session, drag.source, drag.target), session.layout)}</span>}
    </div>
  );
}

// Set right after a live drag so the click that follows the release is ignored.
const justDragged = { value: false };

function focusTile(id: number) {
  setTimeout(() => document.querySelector<HTMLElement>(`[data-tile="${id}"]`)?.focus(), 0);
}

export function PreviewStage() {
  const session = studio.session.value!;
  const frame = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  const [drag, setDrag] = useState<Drag | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const [hover, setHover] = useState<number | null>(null);
  const [keyFocus, setKeyFocus] = useState<number | null>(null);
  const [frontFocus, setFrontFocus] = useState<number | null>(null);
  const W = session.canvas?.width || 1920;
  const H = session.canvas?.height || 1080;
  const scale = width / W;
  const tool = studio.toolState.value.tool;
  const arranging = canArrange(session, tool);
  // While dragging, inking or editing a freeform layout the tiles carry no hover chrome.
  const tileChromeOff = !!drag?.live || INK_TOOLS.includes(tool) || session.layout === 'freeform';
  const native = studio.nativePreview.value;
  const blurMode = tool === 'blur';
  const freeformEditing = session.layout === 'freeform' && !INK_TOOLS.includes(tool);
  const drawingPossible = INK_TOOLS.includes(tool) && studio.active.value;

  // Freeform: local cells while a drag or key edit is unsettled, the guides used by the last move.
  const [cells, setCells] = useState<Map<number, Rect>>(new Map());
  const cellsRef = useRef(cells);
  const [cellDrag, setCellDrag] = useState<CellDrag | null>(null);
  const cellDragRef = useRef<CellDrag | null>(null);
  const [guides, setGuides] = useState<{ x: number[]; y: number[] }>({ x: [], y: [] });
  const [cellFocus, setCellFocus] = useState<number | null>(null);
  const keyEdits = useRef(new Map<number, number>());
  const rectFrame = useRef(0);
  const rectPending = useRef<{ source: number; rect: Rect } | null>(null);
  // Blur mode: the band being drawn and the region being moved.
  const [band, setBand] = useState<Band | null>(null);
  const bandRef = useRef<Band | null>(null);
  const [regionMove, setRegionMove] = useState<RegionMove | null>(null);
  const regionMoveRef = useRef<RegionMove | null>(null);
  const [hoverRegion, setHoverRegion] = useState<number | null>(null);
  const [inkHint, setInkHint] = useState<string | null>(null);
  const [penMarker, setPenMarker] = useState<PenMarker | null>(null);

  const putCells = (m: Map<number, Rect>) => {
    cellsRef.current = m;
    setCells(m);
  };
  const putCell = (id: number, r: Rect | null) => {
    const m = new Map(cellsRef.current);
    if (r) m.set(id, r);
    else m.delete(id);
    putCells(m);
  };
  const putCellDrag = (d: CellDrag | null) => {
    cellDragRef.current = d;
    setCellDrag(d);
  };
  const putBand = (b: Band | null) => {
    bandRef.current = b;
    setBand(b);
  };
  const putRegionMove = (r: RegionMove | null) => {
    regionMoveRef.current = r;
    setRegionMove(r);
  };
  const cellOf = (p: Placement) => cellsRef.current.get(p.id) ?? p.cell;
  const shownRect = (p: Placement): Rect => {
    const local = cells.get(p.id);
    if (!local) return p.rect;
    const f = session.sources.find((x) => x.id === p.id)?.frameSize;
    return fitInCell(local, f && f.height > 0 ? f.width / f.height : 1.6);
  };

  useEffect(() => {
    const el = frame.current!;
    const ro = new ResizeObserver(() => setWidth(el.clientWidth));
    ro.observe(el);
    setWidth(el.clientWidth);
    return () => ro.disconnect();
  }, []);

  const update = (d: Drag | null) => {
    dragRef.current = d;
    setDrag(d);
  };

  const toCanvas = (e: PointerEvent) => {
    const b = frame.current!.getBoundingClientRect();
    const s = b.width / W;
    return { x: (e.clientX - b.left) / s, y: (e.clientY - b.top) / s };
  };

  const cancel = () => {
    if (!dragRef.current) return;
    const wasLive = dragRef.current.live;
    update(null);
    if (wasLive) {
      // The release that follows is still the end of a drag, not a click.
      justDragged.value = true;
      studio.announce('Drag cancelled.');
    }
  };

  useEffect(() => {
    if (!drag) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        cancel();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [!!drag]);

  useEffect(() => {
    if (!arranging) update(null);
  }, [arranging]);

  const onPointerDown = (e: PointerEvent, p: Placement) => {
    if (e.button !== 0) return;
    if ((e.target as HTMLElement).closest('button')) return;
    if (blurMode) {
      if ((e.target as HTMLElement).closest('[data-blur-region]')) return;
      (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
      const c = clampToRect(toCanvas(e).x, toCanvas(e).y, p.rect);
      putBand({ source: p.id, pointerId: e.pointerId, a: c, b: c });
      return;
    }
    if (!arranging) return;
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    const c = toCanvas(e);
    update({ source: p.id, pointerId: e.pointerId, startX: e.clientX, startY: e.clientY, grabX: c.x - p.rect.x, grabY: c.y - p.rect.y, live: false, x: c.x, y: c.y, target: null });
  };

  const onRegionDown = (e: PointerEvent, p: Placement, r: BlurRegion) => {
    if (e.button !== 0 || !blurMode || (e.target as HTMLElement).closest('button')) return;
    e.stopPropagation();
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    putRegionMove({ region: r.id, source: p.id, pointerId: e.pointerId, startX: e.clientX, startY: e.clientY, start: r.rectNormalized, rect: r.rectNormalized });
  };

  const sendRectSoon = (source: number, rect: Rect) => {
    rectPending.current = { source, rect };
    if (rectFrame.current) return;
    rectFrame.current = requestAnimationFrame(() => {
      rectFrame.current = 0;
      const r = rectPending.current;
      rectPending.current = null;
      if (r) void studio.quietly(invokeCommand('set_freeform_rect', r));
    });
  };

  const onCellDown = (e: PointerEvent, p: Placement, handle: Handle | null) => {
    if (e.button !== 0 || !freeformEditing || blurMode) return;
    e.stopPropagation();
    e.preventDefault();
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    putCellDrag({ source: p.id, handle, pointerId: e.pointerId, startX: e.clientX, startY: e.clientY, start: cellOf(p) });
  };

  const onCellKey = (e: KeyboardEvent, p: Placement) => {
    const next = keyEdit(cellOf(p), e.key, e.shiftKey, e.altKey, W, H);
    if (!next) return;
    e.preventDefault();
    putCell(p.id, next);
    const n = (keyEdits.current.get(p.id) ?? 0) + 1;
    keyEdits.current.set(p.id, n);
    void studio.runAction(invokeCommand('set_freeform_rect', { source: p.id, rect: next }), 'Freeform layout').then(() => {
      if (keyEdits.current.get(p.id) === n && !cellDragRef.current) putCell(p.id, null);
    });
  };

  const onPointerMove = (e: PointerEvent) => {
    const cd = cellDragRef.current;
    if (cd && e.pointerId === cd.pointerId) {
      const k = frame.current!.getBoundingClientRect().width / W;
      const dx = (e.clientX - cd.startX) / k, dy = (e.clientY - cd.startY) / k;
      const others = session.placements.filter((x) => x.id !== cd.source).map(cellOf);
      const edit = cd.handle ? resizeCell(cd.start, cd.handle, dx, dy, W, H, k, others, e.altKey) : moveCell(cd.start, dx, dy, W, H, k, others, e.altKey);
      putCell(cd.source, edit.rect);
      setGuides({ x: edit.guidesX, y: edit.guidesY });
      sendRectSoon(cd.source, edit.rect);
      return;
    }
    const b = bandRef.current;
    if (b && e.pointerId === b.pointerId) {
      const p = session.placements.find((x) => x.id === b.source);
      if (p) putBand({ ...b, b: clampToRect(toCanvas(e).x, toCanvas(e).y, p.rect) });
      return;
    }
    const rm = regionMoveRef.current;
    if (rm && e.pointerId === rm.pointerId) {
      const p = session.placements.find((x) => x.id === rm.source);
      const k = frame.current!.getBoundingClientRect().width / W;
      if (p) putRegionMove({ ...rm, rect: dragRegion(rm.start, (e.clientX - rm.startX) / k, (e.clientY - rm.startY) / k, p.rect.w, p.rect.h) });
      return;
    }
    const d = dragRef.current;
    if (!d || e.pointerId !== d.pointerId) return;
    const live = d.live || Math.hypot(e.clientX - d.startX, e.clientY - d.startY) >= DRAG_THRESHOLD_PX;
    if (!live) return;
    if (!d.live) setHover(null);
    const c = toCanvas(e);
    update({ ...d, live: true, x: c.x, y: c.y, target: dropTarget(session.placements, d.source, c.x, c.y) });
  };

  const endEdits = (e: PointerEvent, cancelled: boolean): boolean => {
    const cd = cellDragRef.current;
    if (cd && e.pointerId === cd.pointerId) {
      putCellDrag(null);
      setGuides({ x: [], y: [] });
      cancelAnimationFrame(rectFrame.current);
      rectFrame.current = 0;
      rectPending.current = null;
      const rect = cellsRef.current.get(cd.source);
      if (!rect || cancelled) {
        putCell(cd.source, null);
        return true;
      }
      const n = (keyEdits.current.get(cd.source) ?? 0) + 1;
      keyEdits.current.set(cd.source, n);
      void studio.runAction(invokeCommand('set_freeform_rect', { source: cd.source, rect }), 'Freeform layout').then(() => {
        if (keyEdits.current.get(cd.source) === n && !cellDragRef.current) putCell(cd.source, null);
      });
      return true;
    }
    const b = bandRef.current;
    if (b && e.pointerId === b.pointerId) {
      putBand(null);
      const p = session.placements.find((x) => x.id === b.source);
      const region = p && !cancelled ? bandToRegion(bandRect(b.a, b.b), p.rect) : null;
      if (region) {
        void studio.runAction(invokeCommand('add_blur_region', { source: b.source, rect: region, style: studio.toolState.peek().blurStyle }), 'Adding blur regions');
      }
      return true;
    }
    const rm = regionMoveRef.current;
    if (rm && e.pointerId === rm.pointerId) {
      if (!cancelled && (rm.rect.x !== rm.start.x || rm.rect.y !== rm.start.y)) {
        void studio.runAction(invokeCommand('update_blur_region', { region: rm.region, rect: rm.rect, style: null }), 'Moving blur regions')
          .then(() => { if (regionMoveRef.current?.region === rm.region && regionMoveRef.current.pointerId === -1) putRegionMove(null); });
        // The moved region shows where it went until the session says where it is.
        putRegionMove({ ...rm, pointerId: -1 });
      } else putRegionMove(null);
      return true;
    }
    return false;
  };

  const onPointerUp = (e: PointerEvent) => {
    if (endEdits(e, false)) return;
    const d = dragRef.current;
    if (!d && justDragged.value) setTimeout(() => { justDragged.value = false; }, 0);
    if (!d || e.pointerId !== d.pointerId) return;
    update(null);
    if (!d.live) return;
    justDragged.value = true;
    setTimeout(() => { justDragged.value = false; }, 0);
    if (d.target !== null) void dropOnto(session, d.source, d.target);
  };

  usePreviewPlacement(frame, !isMockBackend() || mockScenarioHas('native'));
  const hint = drag?.live
    ? dropHint(drag.target !== null ? dropOutcome(session, drag.source, drag.target) : null, session.sources.find((s) => s.id === drag.target)?.appName ?? '', session.layout)
    : drawingPossible ? inkHint
    : tool === 'blur' ? 'Drag over a window to hide part of it' : null;
  usePreviewChrome(() => ({
    hover: tileChromeOff ? null : hover,
    blurEdit: tool === 'blur',
    hoverRegion: blurMode ? hoverRegion : null,
    regionDraft: regionMove && regionMove.pointerId !== -1 ? { region: regionMove.region, rect: regionMove.rect } : null,
    rubberBand: band ? { source: band.source, rect: bandRect(band.a, band.b) } : null,
    freeform: freeformEditing ? {
      cells: session.placements.map((p) => ({ source: p.id, rect: cells.get(p.id) ?? p.cell })),
      active: cellDrag?.source ?? cellFocus,
      guidesX: guides.x,
      guidesY: guides.y,
      grid: !!cellDrag,
    } : null,
    reorder: studio.reorder.value,
    arrange: drag?.live ? { source: drag.source, target: drag.target, ghost: ghostRect(drag) } : null,
    keyFocus,
    pen: penMarker ? { x: penMarker.x * W, y: penMarker.y * H, drawing: penMarker.drawing } : null,
    front: frontChrome(),
    hint,
    light: studio.resolvedTheme.value === 'light',
  }), native);

  function ghostRect(d: Drag): Rect | null {
    const p = session.placements.find((x) => x.id === d.source);
    if (!p) return null;
    const k = Math.min(1, (0.3 * W) / p.rect.w);
    const w = p.rect.w * k, h = p.rect.h * k;
    const x = Math.max(-w / 2, Math.min(W - w / 2, d.x - d.grabX * k));
    const y = Math.max(-h / 2, Math.min(H - h / 2, d.y - d.grabY * k));
    return { x, y, w, h };
  }

  function frontChrome() {
    if (tileChromeOff) return null;
    const id = frontFocus ?? keyFocus ?? hover;
    if (id === null) return null;
    const src = session.sources.find((s) => s.id === id);
    if (!src || isTestPatternWindow(src.window)) return null;
    return { source: id, hot: hover === id, focused: frontFocus === id };
  }

  const theme = studio.settings.value?.canvasTheme;
  const ghost = drag?.live ? ghostRect(drag) : null;
  const ghostPlacement = drag?.live ? session.placements.find((x) => x.id === drag.source) : null;
  const ghostThumb = ghostPlacement ? studio.thumbs.value[String(session.sources.find((s) => s.id === ghostPlacement.id)?.window)] : undefined;
  const bgImage = theme?.backgroundImage;
  const bgUrl = bgImage ? studio.themeImages.value[bgImage.file] : undefined;
  useEffect(() => {
    if (bgImage?.file) void studio.loadThemeImagePreview(bgImage.file);
  }, [bgImage?.file]);
  const tb = theme?.titleBar;
  const badgeOn = studio.settings.value?.badgeEnabled === true;
  const overlay = theme?.overlay;
  const overlayUrl = overlay ? studio.themeImages.value[overlay.file] : undefined;
  useEffect(() => {
    if (overlay?.file) void studio.loadThemeImagePreview(overlay.file);
  }, [overlay?.file]);
  const overlayImg = overlayUrl && (overlay.opacity ?? 1) > 0 ? <img class="overlay-image" src={overlayUrl} alt="" style={{ opacity: String(overlay.opacity ?? 1) }} /> : null;
  const strip = session.layout === 'followActive' && session.boost === null && session.badge;
  const corner = (studio.settings.value?.badgePosition as string | undefined) ?? 'topRight';

  return (
    <div class="preview-wrap">
      <div ref={frame} class={`preview${native ? ' preview-native' : ''}`} style={{ aspectRatio: `${W} / ${H}`, ...swatchStyle(theme?.background) }}
        data-preview onPointerMove={onPointerMove as any} onPointerUp={onPointerUp as any} onPointerCancel={(e) => { if (!endEdits(e as PointerEvent, true)) cancel(); }}>
        {bgUrl && <img class="bg-image" src={bgUrl} alt="" style={{ objectFit: bgImage.fit === 'fill' ? 'fill' : bgImage.fit === 'contain' ? 'contain' : 'cover', filter: `brightness(${1 - (bgImage.dim ?? 0)})` }} />}
        {overlay?.placement === 'behindWindows' && overlayImg}
        {tb && (
          <div class="title-bar" style={{ height: pct(tb.height * (H / 1080), H), color: tb.textColor }}>
            {tb.trafficLights && <span class="lights" aria-hidden="true"><i /><i /><i /></span>}
            <span>{tb.text}</span>
            {tb.liveIndicator && session.status === 'live' && <span class="live-chip">LIVE</span>}
          </div>
        )}
        {session.placements.map((p) => (
          <Tile key={p.id} p={p} session={session} W={W} H={H} scale={scale} arranging={arranging} drag={drag} hover={hover}
            onPointerDown={onPointerDown} onHover={(id) => { if (!dragRef.current?.live) setHover(id); }}
            keyFocus={keyFocus} setKeyFocus={setKeyFocus} frontFocus={frontFocus} setFrontFocus={setFrontFocus}
            shown={shownRect(p)} band={band} regionMove={regionMove} onRegionDown={onRegionDown} onRegionHover={setHoverRegion} />
        ))}
        {ghost && <div class="ghost" style={boxStyle(ghost, W, H)} data-ghost>{ghostThumb && <img src={ghostThumb} alt="" />}</div>}
        {overlay && overlay.placement !== 'behindWindows' && overlayImg}
        {freeformEditing && (
          <div class={`ff-layer${blurMode ? ' ff-passive' : ''}`} data-freeform>
            {cellDrag && Array.from({ length: 11 }, (_, i) => <i key={`g${i}`} class="ff-grid" style={{ left: pct((i + 1) * W / 12, W) }} />)}
            {guides.x.map((x) => <i key={`x${x}`} class="ff-guide ff-guide-x" data-guide-x={x} style={{ left: pct(x, W) }} />)}
            {guides.y.map((y) => <i key={`y${y}`} class="ff-guide ff-guide-y" data-guide-y={y} style={{ top: pct(y, H) }} />)}
            {session.placements.map((p) => {
              const app = session.sources.find((x) => x.id === p.id)?.appName ?? '';
              return (
                <div key={p.id} class={`ff-cell${cellDrag?.source === p.id ? ' ff-active' : ''}`} data-cell={p.id} tabIndex={0} role="group"
                  aria-label={`${app}: arrow keys move it, Shift and arrow keys resize it`}
                  style={boxStyle(cells.get(p.id) ?? p.cell, W, H)}
                  onPointerDown={(e) => onCellDown(e as PointerEvent, p, null)}
                  onKeyDown={(e) => onCellKey(e as KeyboardEvent, p)}
                  onFocus={() => setCellFocus(p.id)} onBlur={() => setCellFocus(null)}>
                  {HANDLES.map((h) => <span key={h} class={`ff-handle ff-${h}`} data-handle={h} onPointerDown={(e) => onCellDown(e as PointerEvent, p, h)} />)}
                </div>
              );
            })}
          </div>
        )}
        <InkLayer session={session} active={drawingPossible} native={native} width={width} onHint={setInkHint} onPen={setPenMarker} />
        {badgeOn && (strip ? (
          <div class="badge badge-strip" style={{ left: pct(session.badge!.x, W), top: pct(session.badge!.y + session.badge!.h / 2, H) }}><Mark size={14} /><span>Shared with Brelvano</span></div>
        ) : (
          <div class={`badge badge-corner badge-${corner}`}><Mark size={14} /><span>Shared with Brelvano</span></div>
        ))}
        {hint && <div class="preview-hint" data-preview-hint><Icon name="info" />{hint}</div>}
      </div>
      <p id="preview-keys" class="sr-only">{keysDescription(session.layout)}</p>
    </div>
  );
}
