// Reordering lists of ids: the shared-window order and the saved combos.

// The id moved to just before `before` (to the end for null). Null when nothing changes.
export function moveBefore<T>(ids: T[], moved: T, before: T | null): T[] | null {
  if (!ids.includes(moved) || before === moved) return null;
  const rest = ids.filter((i) => i !== moved);
  const at = before === null ? rest.length : rest.indexOf(before);
  if (at < 0) return null;
  const next = [...rest.slice(0, at), moved, ...rest.slice(at)];
  return next.every((v, i) => v === ids[i]) ? null : next;
}

// One place up (-1) or down (+1); null at the ends.
export function moveByOne<T>(ids: T[], moved: T, delta: -1 | 1): T[] | null {
  const at = ids.indexOf(moved);
  const to = at + delta;
  if (at < 0 || to < 0 || to >= ids.length) return null;
  const next = [...ids];
  next[at] = ids[to];
  next[to] = moved;
  return next;
}

// A hover over row `row` in its upper or lower half puts the insertion point before that row or
// the next one; the id there (null past the end) is what the drop goes before.
export function insertionBefore<T>(ids: T[], row: number, lowerHalf: boolean): T | null {
  const at = row + (lowerHalf ? 1 : 0);
  return at < ids.length ? ids[at] : null;
}
