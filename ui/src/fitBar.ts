import { isTestPatternWindow } from './store';

export interface FitButton { enabled: boolean; title: string }

// What the fit bar's two buttons offer, from the sources shown, the windows Brelvano resized and
// whether any fitting runs.
export function fitBarButtons(windows: (number | null)[], resized: number, busy: boolean): { fitAll: FitButton; restoreAll: FitButton } {
  const real = windows.some((w) => !isTestPatternWindow(w));
  let fitTitle = 'Give every shared window the shape of its cell, at about the same size. Persistent ink on resized windows is cleared.';
  if (!windows.length) fitTitle = 'Share a window first.';
  else if (!real) fitTitle = 'Test patterns have no real window to resize.';
  const restoreTitle = resized === 0
    ? 'Available once Brelvano has resized a window.'
    : resized === 1
      ? 'Put the window Brelvano resized back to its size and position from before.'
      : `Put the ${resized} windows Brelvano resized back to their size and position from before.`;
  return {
    fitAll: { enabled: !busy && real, title: fitTitle },
    restoreAll: { enabled: !busy && resized > 0, title: restoreTitle },
  };
}
