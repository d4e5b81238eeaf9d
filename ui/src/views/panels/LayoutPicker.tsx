import { studio } from '../../ctx';
import { LAYOUT_ORDER } from '../../store';
import type { LayoutKind } from '../../types';
import { HotkeyLabel } from './HotkeyLabel';

export const LAYOUTS: Record<LayoutKind, { label: string; hint: string }> = {
  autoGrid: { label: 'Grid', hint: 'Every window, tiled to fit' },
  focusFilmstrip: { label: 'Focus', hint: 'One large, the rest in a filmstrip' },
  followActive: { label: 'Follow', hint: "The window you're using, with the others in a strip on top" },
  freeform: { label: 'Free', hint: 'Drag and resize on the preview' },
};

// Cells of each diagram in a 40 × 26 box.
const DIAGRAMS: Record<LayoutKind, [number, number, number, number][]> = {
  autoGrid: [[2, 2, 17, 10], [21, 2, 17, 10], [2, 14, 17, 10], [21, 14, 17, 10]],
  focusFilmstrip: [[2, 2, 26, 22], [30, 2, 8, 6.5], [30, 10, 8, 6], [30, 17.5, 8, 6.5]],
  followActive: [[2, 2, 11, 6], [14.5, 2, 11, 6], [27, 2, 11, 6], [2, 10, 36, 14]],
  freeform: [[3, 3, 20, 13], [17, 10, 20, 13]],
};

function Diagram({ layout }: { layout: LayoutKind }) {
  return (
    <svg class="layout-diagram" viewBox="0 0 40 26" aria-hidden="true">
      {DIAGRAMS[layout].map(([x, y, w, h], i) => <rect key={i} x={x} y={y} width={w} height={h} rx="1.5" />)}
    </svg>
  );
}

// The full form sits in the Layout panel; the compact one in the stage's drop-down shows no hints.
export function LayoutPicker({ compact = false, onPick }: { compact?: boolean; onPick?: () => void }) {
  const current = studio.currentLayout();
  const nextKey = studio.settings.value?.hotkeys?.nextLayout;
  return (
    <div class={compact ? 'layout-picker compact' : 'layout-picker'}>
      <div class="layout-cards" role="radiogroup" aria-label="Layout">
        {LAYOUT_ORDER.map((k) => (
          <button key={k} type="button" role="radio" aria-checked={k === current} class={k === current ? 'layout-opt on' : 'layout-opt'}
            title={LAYOUTS[k].hint} data-layout={k} onClick={() => { studio.chooseLayout(k); onPick?.(); }}>
            <Diagram layout={k} />
            <span class="layout-label">{LAYOUTS[k].label}</span>
            {!compact && <small class="layout-hint">{LAYOUTS[k].hint}</small>}
          </button>
        ))}
      </div>
      <div class="layout-next">
        <span>Next layout</span>
        <button type="button" class="btn btn-small btn-quiet" title="Switch to the next layout" data-next-layout
          onClick={() => { studio.nextLayout(); onPick?.(); }}><HotkeyLabel accel={nextKey} /></button>
      </div>
    </div>
  );
}
