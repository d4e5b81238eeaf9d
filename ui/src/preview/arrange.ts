// Arranging tiles on the preview: the main window, drop outcomes and their words, keyboard
// neighbours and the announcements that follow a drop.
import type { LayoutKind, Placement, Rect, SessionSource, SessionState } from '../types';

export type DropKind = 'swap' | 'move' | 'promote';

export const DRAG_THRESHOLD_PX = 4;

export function mainWindow(session: SessionState): number | null {
  const p = session.placements;
  if (!p.length) return null;
  if (session.layout === 'followActive') return p[0].id;
  if (session.layout === 'focusFilmstrip') {
    if (session.focus !== null && p.some((x) => x.id === session.focus)) return session.focus;
    let best = p[0];
    for (const x of p) if (x.rect.w * x.rect.h > best.rect.w * best.rect.h) best = x;
    return best.id;
  }
  return null;
}

export function focusedMark(session: SessionState): number | null {
  if (session.boost !== null) return session.boost;
  if (session.layout === 'focusFilmstrip') return session.focus ?? session.sources[0]?.id ?? null;
  return null;
}

export function dropOutcome(session: SessionState, source: number, target: number): DropKind {
  if (session.layout === 'focusFilmstrip' || session.layout === 'followActive') {
    const main = mainWindow(session);
    return main === source || main === target ? 'promote' : 'move';
  }
  return 'swap';
}

export function roleWord(layout: LayoutKind): string {
  return layout === 'focusFilmstrip' ? 'focused' : layout === 'followActive' ? 'followed' : 'main';
}

export const NO_TARGET_HINT = 'Drop on another window to rearrange. Esc cancels.';

export function dropHint(kind: DropKind | null, targetApp: string, layout: LayoutKind): string {
  if (!kind) return NO_TARGET_HINT;
  if (kind === 'swap') return `Drop to swap with ${targetApp}`;
  if (kind === 'move') return `Drop to move to ${targetApp}'s place`;
  return `Drop to make ${targetApp} the ${roleWord(layout)} window`;
}

export function dropWord(kind: DropKind, layout: LayoutKind): string {
  if (kind === 'swap') return 'Swap';
  if (kind === 'move') return 'Move here';
  return layout === 'followActive' ? 'Follow' : 'Focus';
}

// The order the native side will hold after the drop, to announce it.
export function orderAfterDrop(sources: SessionSource[], source: number, target: number, kind: DropKind): SessionSource[] {
  const list = [...sources];
  const from = list.findIndex((s) => s.id === source);
  const to = list.findIndex((s) => s.id === target);
  if (from < 0 || to < 0) return list;
  if (kind === 'move') {
    const [moved] = list.splice(from, 1);
    list.splice(to, 0, moved);
  } else {
    [list[from], list[to]] = [list[to], list[from]];
  }
  return list;
}

export function newOrderText(sources: SessionSource[]): string {
  return 'New order: ' + sources.map((s, i) => `${i + 1} ${s.appName}`).join(', ') + '.';
}

export function dropAnnouncement(before: SessionState, source: number, target: number, kind: DropKind, after: SessionSource[]): string {
  const name = (id: number) => before.sources.find((s) => s.id === id)?.appName ?? '';
  let lead: string;
  if (kind === 'swap') lead = `${name(source)} swapped with ${name(target)}.`;
  else if (kind === 'move') lead = `${name(source)} moved to position ${after.findIndex((s) => s.id === source) + 1}.`;
  else {
    const main = mainWindow(before);
    const newMain = main === source ? target : source;
    const until = before.layout === 'followActive' ? ' until you switch to another shared window' : '';
    lead = `${name(newMain)} is now the ${roleWord(before.layout)} window${until}.`;
  }
  return `${lead} ${newOrderText(after)}`;
}

export type Direction = 'up' | 'down' | 'left' | 'right';

export function nearestTile(placements: Placement[], from: number, dir: Direction): number | null {
  const me = placements.find((p) => p.id === from);
  if (!me) return null;
  const c = centre(me.cell);
  let best: number | null = null;
  let bestScore = Infinity;
  for (const p of placements) {
    if (p.id === from) continue;
    const o = centre(p.cell);
    const dx = o.x - c.x, dy = o.y - c.y;
    const forward = dir === 'up' ? -dy : dir === 'down' ? dy : dir === 'left' ? -dx : dx;
    const side = dir === 'up' || dir === 'down' ? Math.abs(dx) : Math.abs(dy);
    if (forward <= 1) continue;
    const score = forward + 2 * side;
    if (score < bestScore) {
      bestScore = score;
      best = p.id;
    }
  }
  return best;
}

export function noNeighbourText(dir: Direction, app: string): string {
  const where = dir === 'up' ? 'above' : dir === 'down' ? 'below' : dir === 'left' ? 'to the left of' : 'to the right of';
  return `No window ${where} ${app}.`;
}

function centre(r: Rect) {
  return { x: r.x + r.w / 2, y: r.y + r.h / 2 };
}

export function contains(r: Rect, x: number, y: number): boolean {
  return x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h;
}

// Topmost other tile whose rect holds the point, else the topmost whose cell does.
export function dropTarget(placements: Placement[], dragged: number, x: number, y: number): number | null {
  const others = placements.filter((p) => p.id !== dragged).reverse();
  return others.find((p) => contains(p.rect, x, y))?.id ?? others.find((p) => contains(p.cell, x, y))?.id ?? null;
}

export function tileLabel(session: SessionState, id: number): string {
  const i = session.sources.findIndex((s) => s.id === id);
  const src = session.sources[i];
  let label = `${src?.appName ?? ''}, ${i + 1} of ${session.sources.length}`;
  if (mainWindow(session) === id) {
    if (session.layout === 'focusFilmstrip') label += ', focused window';
    else if (session.layout === 'followActive') label += ', followed window';
  }
  return label;
}

export function keysDescription(layout: LayoutKind): string {
  return layout === 'focusFilmstrip' || layout === 'followActive'
    ? 'Drag onto another window to rearrange. Alt or Option with an arrow key moves it, Enter makes it the big window.'
    : 'Drag onto another window to swap them. Alt or Option with an arrow key swaps it with its neighbour.';
}

export function focusToggleAnnouncement(session: SessionState, id: number): string {
  const app = session.sources.find((s) => s.id === id)?.appName ?? '';
  if (session.boost === id) return `${app} unfocused. Back to the layout.`;
  if (session.layout === 'focusFilmstrip') return `${app} is now the main window.`;
  return `${app} focused to fill the view.`;
}
