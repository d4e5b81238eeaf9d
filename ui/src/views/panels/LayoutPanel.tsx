import { studio } from '../../ctx';
import { MAX_SOURCES } from '../../store';
import { modifierName } from '../../texts';
import { Icon } from '../common';
import { FitBar } from './FitBar';
import { LayoutPicker } from './LayoutPicker';
import { SourceOrderList } from './SourceOrderList';

const AX_TEXTS = {
  resize: {
    title: 'Allow Accessibility to resize windows',
    body: "macOS asks before Brelvano can move or resize other apps' windows. Turn Brelvano on in Privacy & Security > Accessibility, then come back here.",
  },
  front: {
    title: 'Allow Accessibility to bring the exact window forward',
    body: 'Without it, Bring to front switches to the app but not always to that window. Turn Brelvano on in Privacy & Security > Accessibility, then come back here.',
  },
};

// Only after an attempt failed for want of the permission; on Linux it is always granted.
function AccessibilityNote() {
  if (studio.axPermission.value !== 'denied' || !studio.axAttempted.value) return null;
  const t = AX_TEXTS[studio.axFor.value];
  return (
    <div class="notice ax-note" data-ax-note>
      <Icon name="shield" />
      <div>
        <b>{t.title}</b>
        <p>{t.body}</p>
        <button type="button" class="btn btn-small" onClick={() => void studio.openAccessibilitySettings()}>Open Accessibility settings</button>
      </div>
      <button type="button" class="icon-btn" aria-label="Dismiss" title="Dismiss" onClick={studio.dismissAccessibilityNote}><Icon name="close" /></button>
    </div>
  );
}

export function LayoutPanel() {
  const active = studio.active.value;
  const sources = studio.session.value?.sources ?? [];
  const mod = modifierName(studio.platform.value);
  return (
    <>
      <section class="panel-section" aria-label="Layout">
        <h3>Layout</h3>
        <LayoutPicker />
        {active && sources.length > 0 && <FitBar />}
      </section>
      <section class="panel-section" aria-label="Order">
        <h3>Order {active && <span class="fine" data-order-count>{`${sources.length}/${MAX_SOURCES}`}</span>}</h3>
        <AccessibilityNote />
        {sources.length > 0 ? (
          <>
            <SourceOrderList />
            <p class="fine">{`Drag to reorder, or press ${mod} with Up or Down. Double-click a window, or press B, to focus it (unfocus the same way, or press Esc). Press F to bring it to the front.`}</p>
          </>
        ) : (
          <p class="fine" data-order-none>Nothing shared yet. Pick windows in Sources, on the left.</p>
        )}
      </section>
    </>
  );
}
