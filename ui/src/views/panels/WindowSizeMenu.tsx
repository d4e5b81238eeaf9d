import { studio } from '../../ctx';
import { isTestPatternWindow } from '../../store';
import type { SessionSource } from '../../types';
import { Icon } from '../common';
import { RowMenu, type MenuAnchor } from '../RowMenu';

const INK = 'Persistent ink on it is cleared.';
const TEST_PATTERN = 'Test patterns have no real window to resize.';

export function windowSizeButtonTitle(src: SessionSource, resized: boolean, resizing: boolean): string {
  if (isTestPatternWindow(src.window)) return TEST_PATTERN;
  if (resizing) return 'Resizing the window…';
  return resized ? 'Window size (Brelvano resized this window)' : 'Window size: fit the real window to its cell';
}

export function WindowSizeMenu({ src, anchor, onClose }: { src: SessionSource; anchor: MenuAnchor; onClose: (refocus: boolean) => void }) {
  const resized = studio.windowSizes.value.resized.includes(src.id);
  const pattern = isTestPatternWindow(src.window);
  const busy = studio.resizing.value !== null || studio.resizingAll.value;
  const off = pattern || busy;
  const titled = (t: string) => (pattern ? TEST_PATTERN : t);
  const items = [
    { label: 'Fit to cell', hint: "Match the cell's shape, no letterboxing", icon: <Icon name="layout" />, disabled: off,
      title: titled(`Resize the real window to the shape of its cell, at about the same size. ${INK}`),
      run: () => void studio.fitWindow('fit_window_to_cell', src.id) },
    { label: 'Sharpest (1:1)', hint: 'One window pixel per shared pixel', icon: <Icon name="search" />, disabled: off,
      title: titled(`Resize the real window so it isn't scaled for viewers: the sharpest text. ${INK}`),
      run: () => void studio.fitWindow('fit_window_sharp', src.id) },
    { label: 'Restore size', hint: resized ? 'Back to its size before Brelvano' : 'Only after Brelvano resized it', icon: <Icon name="refresh" />,
      disabled: off || !resized,
      title: titled(resized ? 'Put the window back to its size and position from before Brelvano resized it.' : 'Available once Brelvano has resized this window.'),
      run: () => void studio.fitWindow('restore_window_size', src.id) },
  ];
  const denied = studio.axPermission.value === 'denied';
  return (
    <RowMenu app={src.appName} label={`Window size: ${src.appName}`} items={items} anchor={anchor} onClose={onClose} refocusOnPick
      header={<div class="menu-head"><b>Window size</b><span>{src.appName}</span></div>}
      footer={(
        <div class="menu-foot">
          <span>Resizes the real window. Persistent ink on it is cleared.</span>
          {denied && (
            <span>Needs Accessibility permission. <button type="button" class="btn-link" onClick={() => { onClose(false); void studio.openAccessibilitySettings(); }}>Settings…</button></span>
          )}
        </div>
      )} />
  );
}
