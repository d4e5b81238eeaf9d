import { describe, expect, it } from 'vitest';
import { dropAnnouncement, dropHint, dropOutcome, dropTarget, dropWord, mainWindow, nearestTile, newOrderText, noNeighbourText, orderAfterDrop, tileLabel } from '../src/preview/arrange';
import { session } from './support';

const cell = (x: number, y: number, w: number, h: number) => ({ x, y, w, h });
function withPlacements(layout: string, rects: [number, number, number, number][], extra: Record<string, unknown> = {}) {
  const s = session('live', rects.length, { layout, ...extra });
  s.placements = rects.map((r, i) => ({ id: i + 1, cell: cell(...r), rect: cell(...r) }));
  return s;
}

describe('drop outcome', () => {
  const grid = withPlacements('autoGrid', [[0, 0, 960, 540], [960, 0, 960, 540], [0, 540, 960, 540]]);
  const focus = withPlacements('focusFilmstrip', [[0, 0, 1920, 800], [0, 820, 600, 260], [620, 820, 600, 260]], { focus: 1 });
  const follow = withPlacements('followActive', [[0, 0, 1400, 1080], [1420, 0, 500, 520], [1420, 540, 500, 520]]);
  it.each([
    ['grid', grid, 3, 1, 'swap', 'Swap', 'Drop to swap with A'],
    ['focus: small onto main', focus, 2, 1, 'promote', 'Focus', 'Drop to make A the focused window'],
    ['focus: main onto small', focus, 1, 3, 'promote', 'Focus', 'Drop to make C the focused window'],
    ['focus: small onto small', focus, 2, 3, 'move', 'Move here', "Drop to move to C's place"],
    ['follow: small onto main', follow, 3, 1, 'promote', 'Follow', 'Drop to make A the followed window'],
    ['follow: small onto small', follow, 3, 2, 'move', 'Move here', "Drop to move to B's place"],
  ] as const)('%s', (_n, s, source, target, kind, word, hint) => {
    expect(dropOutcome(s, source, target)).toBe(kind);
    expect(dropWord(kind, s.layout)).toBe(word);
    expect(dropHint(kind, s.sources.find((x: any) => x.id === target)!.appName, s.layout)).toBe(hint);
  });

  it('names the main window by layout', () => {
    expect(mainWindow(focus)).toBe(1);
    expect(mainWindow({ ...focus, focus: null })).toBe(1);
    expect(mainWindow({ ...focus, focus: 3 })).toBe(3);
    expect(mainWindow(follow)).toBe(1);
    expect(mainWindow(grid)).toBeNull();
  });

  it('announces the new order', () => {
    const two = withPlacements('autoGrid', [[0, 0, 960, 1080], [960, 0, 960, 1080]]);
    const after = orderAfterDrop(two.sources, 1, 2, 'swap');
    expect(newOrderText(after)).toBe('New order: 1 B, 2 A.');
    expect(dropAnnouncement(two, 1, 2, 'swap', after)).toBe('A swapped with B. New order: 1 B, 2 A.');
    const moved = orderAfterDrop(focus.sources, 3, 2, 'move');
    expect(dropAnnouncement(focus, 3, 2, 'move', moved)).toBe('C moved to position 2. New order: 1 A, 2 C, 3 B.');
    const promoted = orderAfterDrop(follow.sources, 2, 1, 'promote');
    expect(dropAnnouncement(follow, 2, 1, 'promote', promoted)).toBe('B is now the followed window until you switch to another shared window. New order: 1 B, 2 A, 3 C.');
    const f2 = withPlacements('focusFilmstrip', [[0, 0, 1920, 800], [0, 820, 600, 260]], { focus: 1 });
    expect(dropAnnouncement(f2, 2, 1, 'promote', orderAfterDrop(f2.sources, 2, 1, 'promote'))).toBe('B is now the focused window. New order: 1 B, 2 A.');
  });

  it('targets the topmost tile under the pointer, then the cell', () => {
    const s = withPlacements('autoGrid', [[0, 0, 960, 540], [960, 0, 960, 540]]);
    s.placements[1].rect = cell(1000, 100, 800, 300);
    expect(dropTarget(s.placements, 1, 1100, 200)).toBe(2);
    expect(dropTarget(s.placements, 1, 970, 10)).toBe(2);
    expect(dropTarget(s.placements, 1, 100, 100)).toBeNull();
  });
});

describe('keyboard neighbours', () => {
  const s = withPlacements('autoGrid', [[0, 0, 960, 540], [960, 0, 960, 540], [0, 540, 960, 540], [960, 540, 960, 540]]);
  it.each([
    [1, 'right', 2], [1, 'down', 3], [4, 'up', 2], [4, 'left', 3], [1, 'up', null], [2, 'right', null],
  ] as const)('from %i %s', (from, dir, to) => {
    expect(nearestTile(s.placements, from, dir)).toBe(to);
  });
  it('says where no window is', () => {
    expect(noNeighbourText('up', 'A')).toBe('No window above A.');
    expect(noNeighbourText('left', 'A')).toBe('No window to the left of A.');
  });
  it('labels tiles with their place and role', () => {
    const f = withPlacements('focusFilmstrip', [[0, 0, 1920, 800], [0, 820, 600, 260]], { focus: 1 });
    expect(tileLabel(f, 1)).toBe('A, 1 of 2, focused window');
    expect(tileLabel(f, 2)).toBe('B, 2 of 2');
  });
});
