// Which windows get live thumbnails, and keeping the native subscription in step with it.
import { effect } from '@preact/signals';
import { invokeCommand } from './bridge';
import { countsAsHidden, type Studio } from './store';
import type { ListedWindow, SessionState, View } from './types';

export const OTHER_PREVIEWS_IN_SESSION = 8;

export function thumbnailWindows(view: View, windows: ListedWindow[], hiddenOpen: boolean, session: SessionState | null): number[] {
  if (view === 'settings' || view === 'onboarding') return [];
  const candidates = hiddenOpen ? windows : windows.filter((w) => !countsAsHidden(w));
  let chosen: ListedWindow[];
  if (session && session.status !== 'idle') {
    const shared = new Set(session.sources.map((s) => s.window));
    chosen = [...candidates.filter((w) => shared.has(w.id)), ...candidates.filter((w) => !shared.has(w.id)).slice(0, OTHER_PREVIEWS_IN_SESSION)];
  } else {
    chosen = candidates;
  }
  return [...new Set(chosen.map((w) => w.id))].sort((a, b) => a - b);
}

export function installThumbnailSubscription(studio: Studio): () => void {
  let last = '';
  const stop = effect(() => {
    if (!studio.ready.value) return;
    const ids = thumbnailWindows(studio.view.value, studio.windows.value, studio.hiddenOpen.value, studio.session.value);
    const key = ids.join(',');
    if (key === last) return;
    last = key;
    if (ids.length) void studio.quietly(invokeCommand('subscribe_thumbnails', { windows: ids, includeHidden: studio.hiddenOpen.peek() }));
    else void studio.quietly(invokeCommand('unsubscribe_thumbnails'));
  });
  window.addEventListener('pagehide', () => void studio.quietly(invokeCommand('unsubscribe_thumbnails')));
  return stop;
}
