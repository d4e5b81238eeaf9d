import type { JSX } from 'preact';
import { useRef, useState } from 'preact/hooks';
import { studio } from '../../ctx';
import { insertionBefore, moveBefore, moveByOne } from '../../orderMoves';
import { focusedMark } from '../../preview/arrange';
import { isTestPatternWindow } from '../../store';
import type { SessionSource, SessionState } from '../../types';
import { Icon } from '../common';
import type { MenuAnchor } from '../RowMenu';
import { SourceIcon } from './SourceIcon';
import { WindowSizeMenu, windowSizeButtonTitle } from './WindowSizeMenu';

const DRAG_TYPE = 'application/x-brelvano-source';

const PILLS: Partial<Record<SessionSource['status']['kind'], { text: string; level: 'warn' | 'alert' }>> = {
  minimized: { text: 'Minimized', level: 'warn' },
  starting: { text: 'Starting', level: 'warn' },
  closed: { text: 'Closed', level: 'alert' },
  permissionDenied: { text: 'No permission', level: 'alert' },
  error: { text: 'Error', level: 'alert' },
};

const focusRow = (id: number) => setTimeout(() => document.querySelector<HTMLElement>(`[data-order-row="${id}"] [data-order-button]`)?.focus(), 0);

function OrderRow({ src, index, session, drag, setDrag, openSizeMenu }: {
  src: SessionSource; index: number; session: SessionState;
  drag: { source: number; before: number | null } | null;
  setDrag: (d: { source: number; before: number | null } | null) => void;
  openSizeMenu: (src: SessionSource, button: HTMLElement) => void;
}) {
  const ids = session.sources.map((s) => s.id);
  const total = ids.length;
  const pattern = isTestPatternWindow(src.window);
  const resized = studio.windowSizes.value.resized.includes(src.id);
  const resizing = studio.resizing.value === src.id;
  const focused = focusedMark(session) === src.id;
  const sizeButton = useRef<HTMLButtonElement>(null);
  const pill = PILLS[src.status.kind];
  const detail = src.status.kind === 'error' ? src.status.message : src.title;
  const marks = [
    'order-row',
    session.boost === src.id && 'boosted',
    session.layout === 'focusFilmstrip' && session.focus === src.id && 'main',
    studio.selectedSource.value === src.id && 'selected',
    drag?.source === src.id && 'dragging',
    src.status.kind === 'closed' && 'dimmed',
  ].filter(Boolean).join(' ');

  const move = async (delta: -1 | 1) => {
    const order = moveByOne(ids, src.id, delta);
    if (!order) return;
    await studio.reorderSources(order);
    studio.announce(`${src.appName} moved to position ${order.indexOf(src.id) + 1} of ${total}.`);
    focusRow(src.id);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    const plain = !e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey;
    if (e.altKey && !e.ctrlKey && !e.metaKey && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) {
      e.preventDefault();
      void move(e.key === 'ArrowUp' ? -1 : 1);
    } else if (plain && (e.key === 'b' || e.key === 'B')) {
      e.preventDefault();
      studio.toggleFocus(src.id);
    } else if (plain && (e.key === 'f' || e.key === 'F')) {
      e.preventDefault();
      if (pattern) return;
      studio.announce(`Bringing ${src.appName} to the front.`);
      void studio.bringToFront(src.id);
    } else if (plain && e.key === 'Escape' && session.boost !== null) {
      e.preventDefault();
      void studio.unfocus();
    }
  };

  const onDragOver = (e: DragEvent) => {
    if (!drag) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'move';
    const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
    const before = insertionBefore(ids, index, e.clientY > box.top + box.height / 2);
    if (before !== drag.before) setDrag({ source: drag.source, before });
  };

  return (
    <li class={marks} draggable data-order-row={src.id}
      onDragStart={(e) => {
        e.dataTransfer?.setData(DRAG_TYPE, String(src.id));
        if (e.dataTransfer) e.dataTransfer.effectAllowed = 'move';
        setDrag({ source: src.id, before: src.id });
      }}
      onDragOver={onDragOver}>
      <button type="button" class="order-btn" data-order-button aria-describedby="order-keys"
        title="Double-click (or press B) to focus this window, again to unfocus"
        onClick={() => {
          studio.selectSource(src.id);
          if (session.layout === 'focusFilmstrip') void studio.focusSource(src.id);
        }}
        onDblClick={() => studio.toggleFocus(src.id)} onKeyDown={onKeyDown}>
        <span class="grip" aria-hidden="true">⋮⋮</span>
        <span class="order-pos" aria-label={`Position ${index + 1}`}>{index + 1}</span>
        <SourceIcon window={src.window} />
        <span class="order-text">
          <span class="order-app">{src.appName}</span>
          <span class="order-detail">{detail}</span>
        </span>
        {pill && <span class={`tag tag-${pill.level}`}>{pill.text}</span>}
        {focused && <span class="tag tag-focus">Focused</span>}
      </button>
      <span class="row-actions">
        {src.wholeBlur ? (
          <button type="button" class="btn btn-small" title="Blurred for viewers. Reveal removes the whole-window blur." onClick={() => void studio.reveal(src.id)}>Reveal</button>
        ) : (
          <button type="button" class="icon-btn" aria-label={`Blur all of ${src.appName}`} title="Blur whole window"
            onClick={() => void studio.setWholeBlur(src.id, studio.toolState.value.blurStyle)}><Icon name="eyeoff" /></button>
        )}
        <button type="button" class="icon-btn" disabled={pattern} aria-label={`Bring ${src.appName} to front`}
          title={pattern ? 'Test patterns are part of Brelvano: there is no app window to bring to the front.' : "Bring to front (F): switch to this app with this window in front. The canvas doesn't change."}
          onClick={() => void studio.bringToFront(src.id)}><Icon name="front" /></button>
        <button type="button" ref={sizeButton} class={resized ? 'icon-btn on' : 'icon-btn'} disabled={pattern} aria-busy={resizing}
          aria-haspopup="menu" aria-label={`Window size: ${src.appName}`} title={windowSizeButtonTitle(src, resized, resizing)} data-window-size
          onClick={() => openSizeMenu(src, sizeButton.current!)}>
          <Icon name="layout" />
        </button>
        <button type="button" class="icon-btn" aria-label={`Unshare ${src.appName}`} title="Unshare" onClick={() => void studio.removeSource(src.id)}><Icon name="close" /></button>
      </span>
    </li>
  );
}

// The shared windows in session order: drag a row, or Alt with Up or Down, to reorder.
export function SourceOrderList() {
  const session = studio.session.value;
  const [drag, setDragState] = useState<{ source: number; before: number | null } | null>(null);
  const [menu, setMenu] = useState<{ src: SessionSource; anchor: MenuAnchor } | null>(null);
  if (!session || !session.sources.length) return <p class="fine" data-order-empty>No sources yet. Use Add apps.</p>;
  const ids = session.sources.map((s) => s.id);

  // The native preview draws the same insertion point from the store's reorder member.
  const setDrag = (d: { source: number; before: number | null } | null) => {
    setDragState(d);
    studio.setReorderMark(d);
  };
  const drop = (e: DragEvent) => {
    e.preventDefault();
    const d = drag;
    setDrag(null);
    if (!d) return;
    const order = moveBefore(ids, d.source, d.before);
    if (order) void studio.reorderSources(order);
  };
  const slotAt = drag && drag.before !== drag.source ? (drag.before === null ? ids.length : ids.indexOf(drag.before)) : -1;
  const rows: JSX.Element[] = [];
  session.sources.forEach((src, i) => {
    if (i === slotAt) rows.push(<li key="slot" class="order-slot" aria-hidden="true" />);
    rows.push(<OrderRow key={src.id} src={src} index={i} session={session} drag={drag} setDrag={setDrag}
      openSizeMenu={(s, button) => setMenu((m) => (m?.src.id === s.id ? null : { src: s, anchor: { button, at: null, focus: 'first' } }))} />);
  });
  if (slotAt === ids.length) rows.push(<li key="slot" class="order-slot" aria-hidden="true" />);
  const menuSrc = menu && session.sources.find((s) => s.id === menu.src.id);
  return (
    <>
      <ul class="order-list" data-order-list onDrop={drop} onDragOver={(e) => drag && e.preventDefault()} onDragEnd={() => drag && setDrag(null)}>
        {rows}
      </ul>
      <p id="order-keys" class="sr-only">Alt or Option with Up or Down arrow moves it. B focuses or unfocuses it. F brings its window to the front.</p>
      {menu && menuSrc && (
        <WindowSizeMenu src={menuSrc} anchor={menu.anchor}
          onClose={(refocus) => { const b = menu.anchor.button; setMenu(null); if (refocus) setTimeout(() => b.focus(), 0); }} />
      )}
    </>
  );
}
