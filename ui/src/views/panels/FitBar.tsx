import { studio } from '../../ctx';
import { fitBarButtons } from '../../fitBar';

// The full form, in the Layout panel, also says when fitting follows every layout change.
export function FitBar({ compact = false }: { compact?: boolean }) {
  const sources = studio.session.value?.sources ?? [];
  const busy = studio.resizing.value !== null || studio.resizingAll.value;
  const { fitAll, restoreAll } = fitBarButtons(sources.map((s) => s.window), studio.windowSizes.value.resized.length, busy);
  const auto = !!studio.settings.value?.autoFitWindows;
  return (
    <div class={compact ? 'fit-bar compact' : 'fit-bar'} data-fit-bar>
      <button type="button" class="btn btn-small" disabled={!fitAll.enabled} title={fitAll.title} data-fit-all
        onClick={() => void studio.fitAll('fit_all_windows')}>Fit all windows</button>
      <button type="button" class="btn btn-small btn-quiet" disabled={!restoreAll.enabled} title={restoreAll.title} data-restore-all
        onClick={() => void studio.fitAll('restore_all_windows')}>Restore all</button>
      {!compact && auto && <span class="tag" data-auto-fit-tag>Fitting automatically</span>}
    </div>
  );
}
