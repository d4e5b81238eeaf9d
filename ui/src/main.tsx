import { render } from 'preact';
import { boot, installRouting, restoreAppearance } from './boot';
import { nudge, studio } from './ctx';
import { installPanelReactions } from './stageWatch';
import { installThumbnailSubscription } from './thumbs';
import { App } from './views/App';

restoreAppearance(studio);
installRouting(studio);
nudge.install();
installPanelReactions(studio, () => document.querySelector<HTMLElement>('[data-live-button]')?.focus());
installThumbnailSubscription(studio);
studio.navigateHooks.push((p) => {
  if (p?.view === 'picker') studio.focusSourcesSearch();
  if (typeof p?.source === 'number' && studio.session.value?.sources.some((s) => s.id === p.source)) {
    if (p.blurEdit) studio.openToolsPart('blur');
    else studio.openPanel('canvas');
  }
});
render(<App />, document.getElementById('app')!);
void boot(studio);
