import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { studio } from '../../ctx';
import { shortcutKeyTexts } from '../../texts';
import { Icon } from '../common';
import { useFocusTrap } from './focusTrap';
import { HotkeyLabel } from './HotkeyLabel';

const GLOBAL: [string, string][] = [
  ['pause', 'Live / Paused'],
  ['nextLayout', 'Next layout'],
  ['focusActive', 'Focus or unfocus the active window'],
  ['undo', 'Undo stroke'],
  ['clearInk', 'Clear all ink'],
  ['openPicker', 'Show Studio and search sources'],
  ['toggleRemote', 'Show or hide the floating remote'],
];

const isSet = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';

function Row({ action, keys }: { action: string; keys: ComponentChildren }) {
  return <li class="shortcut-row"><span>{action}</span><span class="shortcut-keys">{keys}</span></li>;
}

export function ShortcutsDialog() {
  const ref = useRef<HTMLDivElement>(null);
  const close = studio.closeShortcuts;
  useFocusTrap(ref, close);
  const hk = studio.settings.value?.hotkeys ?? {};
  const k = shortcutKeyTexts(studio.platform.value);
  const focusKeys: unknown[] = Array.isArray(hk.focusSource) ? hk.focusSource : [];
  const comboKeys = studio.combos.value.filter((c) => isSet(c.hotkey));
  const fixed: [string, string][] = [
    ['Swap, or make a window the big one', 'Drag it onto another'],
    ['Focus or unfocus a window', 'Double-click'],
    ["Bring a window's app to the front", 'Hover, then its top-right button'],
    ['Unfocus (back to the layout)', 'Esc'],
    ['Place freely (Free layout)', k.hold],
    ['Remove a blur region', 'Hover, then ×'],
  ];
  const keyboard: [string, string][] = [
    ['Move a window in the order (Layout)', k.order],
    ['Focus or unfocus a window (Layout, preview)', 'B'],
    ['Bring a window to the front (Layout, preview)', 'F'],
    ['Move a window on the preview', k.arrows],
    ['Make it the big window (Focus, Follow)', 'Enter'],
    ['Draw on the preview', 'Arrows, then Space'],
    ['Move a Free layout window', 'Arrows'],
    ['Resize it', 'Shift + arrows'],
    ['Add a blur region', 'Tools, then Add'],
    ['Move or resize a region (Tools)', 'Arrows; Shift + arrows'],
    ['Remove a region (Tools)', 'Delete'],
  ];
  return (
    <div class="modal-backdrop" data-overlay onPointerDown={(e) => { if (e.target !== e.currentTarget) return; e.preventDefault(); close(); }}>
      <div ref={ref} class="modal shortcuts" role="dialog" aria-modal="true" aria-labelledby="shortcuts-title" data-shortcuts>
        <header class="panel-head">
          <h2 id="shortcuts-title">Keyboard shortcuts</h2>
          <button type="button" class="icon-btn" aria-label="Close" title="Close" onClick={close}><Icon name="close" /></button>
        </header>
        <div class="shortcut-cols">
          <section>
            <h3>Global</h3>
            <p class="fine">Work in any app, even while Studio is behind it.</p>
            <ul>{GLOBAL.filter(([key]) => isSet(hk[key])).map(([key, action]) => <Row key={key} action={action} keys={<HotkeyLabel accel={hk[key]} />} />)}</ul>
          </section>
          <section>
            <h3>Focus a window</h3>
            <ul>{[0, 1, 2, 3, 4, 5].map((i) => isSet(focusKeys[i]) && <Row key={i} action={`Window ${i + 1}`} keys={<HotkeyLabel accel={focusKeys[i] as string} />} />)}</ul>
            {comboKeys.length > 0 && (
              <>
                <h3>Combos</h3>
                <ul>{comboKeys.map((c) => <Row key={c.id} action={c.name} keys={<HotkeyLabel accel={c.hotkey} />} />)}</ul>
              </>
            )}
          </section>
          <section>
            <h3>On the preview</h3>
            <ul>{fixed.map(([a, keys]) => <Row key={a} action={a} keys={keys} />)}</ul>
            <h3>Without a mouse</h3>
            <ul>{keyboard.map(([a, keys]) => <Row key={a} action={a} keys={keys} />)}</ul>
          </section>
        </div>
        <footer class="modal-foot">
          <span>{`Defaults use ${k.defaults}.`}</span>
          <button type="button" class="btn btn-small" onClick={() => { close(); studio.openSettings('shortcuts'); }}>Change in Settings</button>
        </footer>
      </div>
    </div>
  );
}
