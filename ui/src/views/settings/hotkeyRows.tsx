// The Shortcuts section: one recorder per global action and per focus slot.
import { studio } from '../../ctx';
import type { SettingsRow } from '../../settingsRows';
import { settingsTexts } from '../../texts';
import { HotkeyRecorder } from '../panels/HotkeyRecorder';
import { PlainRow } from './rowParts';

const ACTIONS: readonly { key: string; label: string }[] = [
  { key: 'undo', label: 'Undo stroke' },
  { key: 'clearInk', label: 'Clear all ink' },
  { key: 'pause', label: 'Live / Paused' },
  { key: 'nextLayout', label: 'Next layout' },
  { key: 'openPicker', label: 'Show Studio sources' },
  { key: 'focusActive', label: 'Focus or unfocus the active window' },
  { key: 'toggleRemote', label: 'Show or hide the floating remote' },
];

type Slot = { key: string } | { focus: number };

function allKeys(hotkeys: Record<string, any>): { slot: Slot; accel: string | null }[] {
  const focus: unknown[] = Array.isArray(hotkeys.focusSource) ? hotkeys.focusSource : [];
  return [
    ...ACTIONS.map((a) => ({ slot: { key: a.key } as Slot, accel: typeof hotkeys[a.key] === 'string' ? hotkeys[a.key] : null })),
    ...[0, 1, 2, 3, 4, 5].map((i) => ({ slot: { focus: i } as Slot, accel: typeof focus[i] === 'string' ? (focus[i] as string) : null })),
  ];
}

const sameSlot = (a: Slot, b: Slot) => ('key' in a && 'key' in b ? a.key === b.key : 'focus' in a && 'focus' in b && a.focus === b.focus);

function record(slot: Slot, accel: string | null): void {
  if (!accel) return;
  const hotkeys = { ...(studio.settings.value?.hotkeys ?? {}) };
  if ('key' in slot) hotkeys[slot.key] = accel;
  else {
    const focus = Array.isArray(hotkeys.focusSource) ? [...hotkeys.focusSource] : [];
    while (focus.length < 6) focus.push(null);
    focus[slot.focus] = accel;
    hotkeys.focusSource = focus;
  }
  void studio.patchSettings({ hotkeys });
}

export function HotkeysRow({ row }: { row: SettingsRow }) {
  const hotkeys = studio.settings.value?.hotkeys ?? {};
  const keys = allKeys(hotkeys);
  const comboKeys = studio.combos.value.map((c) => c.hotkey ?? null);
  const taken = (slot: Slot) => [...keys.filter((k) => !sameSlot(k.slot, slot)).map((k) => k.accel), ...comboKeys];
  const modifiers = settingsTexts(studio.platform.value).hotkeyModifiers;
  const line = (label: string, recorderLabel: string, slot: Slot, accel: string | null) => (
    <li key={label} data-hotkey={'key' in slot ? slot.key : `focus${slot.focus + 1}`}>
      <span>{label}</span>
      <HotkeyRecorder label={recorderLabel} value={accel} taken={taken(slot)} onChange={(a) => record(slot, a)} />
    </li>
  );
  return (
    <PlainRow row={{ ...row, shown: null }}>
      <p class="fine">{`Global shortcuts. Defaults use ${modifiers}. Click a shortcut, then press the new keys.`}</p>
      <ul class="settings-list hotkey-list">
        {ACTIONS.map((a, i) => line(a.label, a.label, keys[i].slot, keys[i].accel))}
        {[1, 2, 3, 4, 5, 6].map((n) => line(`Focus source ${n}`, `Focus window ${n}`, keys[ACTIONS.length + n - 1].slot, keys[ACTIONS.length + n - 1].accel))}
      </ul>
    </PlainRow>
  );
}
