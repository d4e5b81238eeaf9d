import { signal } from '@preact/signals';
import { useRef, useState } from 'preact/hooks';
import { studio } from '../../ctx';
import { fitBarButtons } from '../../fitBar';
import { Icon } from '../common';
import { ConfirmDialog } from './ConfirmDialog';

const HINT_KEY = 'brelvano.autoFitHintDismissed';

function readDismissed(): boolean {
  try {
    return localStorage.getItem(HINT_KEY) === '1';
  } catch {
    return false;
  }
}

const hintDismissed = signal(readDismissed());

function dismissHint() {
  hintDismissed.value = true;
  try {
    localStorage.setItem(HINT_KEY, '1');
  } catch {
    // Private storage may refuse; the hint stays away for this page's life.
  }
}

function AutoFitHint() {
  const [asking, setAsking] = useState(false);
  const opener = useRef<HTMLButtonElement>(null);
  return (
    <div class="notice auto-fit-hint" data-auto-fit-hint>
      <span>Fit windows like this every time the layout changes?</span>
      <button type="button" ref={opener} class="btn btn-small" onClick={() => setAsking(true)}>Do this automatically</button>
      <button type="button" class="icon-btn" aria-label="Dismiss" title="Dismiss" onClick={dismissHint}><Icon name="close" /></button>
      {asking && (
        <ConfirmDialog title="Fit windows to the layout automatically?" confirmLabel="Turn on" returnFocus={opener.current}
          body="Brelvano will resize and move your shared windows whenever the layout changes. You can restore them anytime with Restore all, and they go back when you're done."
          onCancel={() => setAsking(false)}
          onConfirm={() => {
            setAsking(false);
            dismissHint();
            void studio.patchSettings({ autoFitWindows: true });
          }} />
      )}
    </div>
  );
}

// The full form, in the Layout panel, also says when fitting follows every layout change.
export function FitBar({ compact = false, onRun }: { compact?: boolean; onRun?: () => void }) {
  const sources = studio.session.value?.sources ?? [];
  const busy = studio.resizing.value !== null || studio.resizingAll.value;
  const { fitAll, restoreAll } = fitBarButtons(sources.map((s) => s.window), studio.windowSizes.value.resized.length, busy);
  const auto = !!studio.settings.value?.autoFitWindows;
  const hint = !compact && studio.manualFitDone.value && !auto && !hintDismissed.value;
  return (
    <div class={compact ? 'fit-bar compact' : 'fit-bar'} data-fit-bar>
      <button type="button" class="btn btn-small" disabled={!fitAll.enabled} title={fitAll.title} data-fit-all
        onClick={() => { onRun?.(); void studio.fitAll('fit_all_windows'); }}>Fit all windows</button>
      <button type="button" class="btn btn-small btn-quiet" disabled={!restoreAll.enabled} title={restoreAll.title} data-restore-all
        onClick={() => { onRun?.(); void studio.fitAll('restore_all_windows'); }}>Restore all</button>
      {!compact && auto && <span class="tag" data-auto-fit-tag>Fitting automatically</span>}
      {hint && <AutoFitHint />}
    </div>
  );
}
