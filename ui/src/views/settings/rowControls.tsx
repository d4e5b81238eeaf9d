// Rows whose control is more than a switch over one member, keyed by row id.
import type { ComponentChildren } from 'preact';
import { useRef, useState } from 'preact/hooks';
import { studio } from '../../ctx';
import type { SettingsRow } from '../../settingsRows';
import { ConfirmDialog } from '../panels/ConfirmDialog';
import { ThemePicker } from '../panels/ThemePicker';
import { AppsNowRow, ChoicesRow, HideNonWorkRow } from './appsRows';
import { HotkeysRow } from './hotkeyRows';
import { CaptureModeRow, ScreenshotsRow, SendsRow, UpdatesCard, UsageRow } from './privacyRows';
import { PlainRow, SwitchRow } from './rowParts';

const settingsNow = () => studio.settings.value ?? {};

export const ACCENTS: readonly { color: string; name: string }[] = [
  { color: '#1e8e5a', name: 'Green' },
  { color: '#2f81f7', name: 'Blue' },
  { color: '#8b5cf6', name: 'Violet' },
  { color: '#e5484d', name: 'Red' },
  { color: '#f59e0b', name: 'Amber' },
  { color: '#14b8a6', name: 'Teal' },
  { color: '#ec4899', name: 'Pink' },
];

function Choice<T extends string | number>({ row, member, options, suffix = '' }: {
  row: SettingsRow; member: string; options: readonly { value: T; label: string }[]; suffix?: string;
}) {
  const id = `setting-${row.id}`;
  const value = settingsNow()[member];
  return (
    <PlainRow row={row} labelFor={id}>
      <select id={id} value={String(value)} onChange={(e) => {
        const raw = (e.currentTarget as HTMLSelectElement).value;
        const chosen = options.find((o) => String(o.value) === raw);
        if (chosen) void studio.patchSettings({ [member]: chosen.value });
      }}>
        {options.map((o) => <option key={String(o.value)} value={String(o.value)}>{o.label}{suffix}</option>)}
      </select>
    </PlainRow>
  );
}

function Segmented({ row, member, options }: { row: SettingsRow; member: string; options: readonly { value: string; label: string }[] }) {
  const value = settingsNow()[member];
  return (
    <PlainRow row={row}>
      <div class="seg" role="radiogroup" aria-label={row.label}>
        {options.map((o) => (
          <button key={o.value} type="button" role="radio" aria-checked={value === o.value} class={value === o.value ? 'on' : ''}
            onClick={() => void studio.patchSettings({ [member]: o.value })}>{o.label}</button>
        ))}
      </div>
    </PlainRow>
  );
}

function AccentRow({ row }: { row: SettingsRow }) {
  const current = String(settingsNow().accentColor ?? '').toLowerCase();
  return (
    <PlainRow row={row}>
      <div class="accent-swatches" role="group" aria-label={row.label}>
        {ACCENTS.map((a) => (
          <button key={a.color} type="button" class={current === a.color ? 'swatch on' : 'swatch'} style={{ background: a.color }}
            aria-label={a.name} title={a.name} aria-pressed={current === a.color}
            onClick={() => void studio.patchSettings({ accentColor: a.color })} />
        ))}
        <input type="color" aria-label="Custom accent colour" value={current || '#1e8e5a'}
          onInput={(e) => void studio.patchSettings({ accentColor: (e.currentTarget as HTMLInputElement).value })} />
      </div>
    </PlainRow>
  );
}

function FadeDelayRow({ row }: { row: SettingsRow }) {
  const id = `setting-${row.id}`;
  const value = Number(settingsNow().fadeDelaySecs ?? 3);
  return (
    <PlainRow row={row} labelFor={id}>
      <input id={id} type="range" min="1" max="10" step="0.5" value={value}
        onInput={(e) => void studio.patchSettings({ fadeDelaySecs: Number((e.currentTarget as HTMLInputElement).value) })} />
      <output for={id}>{`${value}s`}</output>
    </PlainRow>
  );
}

// Turning it on asks first; only "Turn on" changes the setting.
function AutoFitRow({ row }: { row: SettingsRow }) {
  const [asking, setAsking] = useState(false);
  const opener = useRef<HTMLDivElement>(null);
  const on = !!settingsNow().autoFitWindows;
  return (
    <div ref={opener}>
      <SwitchRow row={row} checked={on} onChange={(next) => {
        if (!next) void studio.patchSettings({ autoFitWindows: false });
        else setAsking(true);
      }} />
      {asking && (
        <ConfirmDialog title="Fit windows to the layout automatically?" confirmLabel="Turn on"
          returnFocus={opener.current?.querySelector('input')}
          body="Brelvano will resize and move your shared windows whenever the layout changes. You can restore them anytime with Restore all, and they go back when you're done."
          onCancel={() => setAsking(false)}
          onConfirm={() => {
            setAsking(false);
            void studio.patchSettings({ autoFitWindows: true });
          }} />
      )}
    </div>
  );
}

function AccessibilityRow({ row }: { row: SettingsRow }) {
  const p = studio.axPermission.value;
  const pill = p === 'granted' ? { text: 'Allowed', cls: 'tag tag-good' }
    : p === 'notRequired' ? { text: 'Not needed', cls: 'tag tag-good' }
      : { text: 'Not allowed', cls: 'tag tag-warn' };
  return (
    <PlainRow row={row}>
      <span class={pill.cls} data-ax-pill>{pill.text}</span>
      {p !== 'granted' && p !== 'notRequired' && (
        <button type="button" class="btn btn-link" onClick={() => void studio.openAccessibilitySettings()}>Open Accessibility settings</button>
      )}
    </PlainRow>
  );
}

export const rowControls: Record<string, (row: SettingsRow) => ComponentChildren> = {
  appTheme: (row) => <Segmented row={row} member="appTheme" options={[
    { value: 'light', label: 'Light' }, { value: 'dark', label: 'Dark' }, { value: 'system', label: 'System' }]} />,
  accent: (row) => <AccentRow row={row} />,
  resolution: (row) => <Choice row={row} member="outputResolution" options={[
    { value: '720p', label: '1280×720' }, { value: '1080p', label: '1920×1080' }, { value: '1440p', label: '2560×1440' }]} />,
  frameRate: (row) => <Choice row={row} member="frameRate" suffix=" fps" options={[{ value: 30, label: '30' }, { value: 60, label: '60' }]} />,
  padding: (row) => <Choice row={row} member="padding" suffix=" px" options={[0, 8, 16, 32].map((v) => ({ value: v, label: String(v) }))} />,
  badgeCorner: (row) => <Choice row={{ ...row, label: 'Corner' }} member="badgePosition" options={[
    { value: 'topLeft', label: 'Top left' }, { value: 'topRight', label: 'Top right' },
    { value: 'bottomLeft', label: 'Bottom left' }, { value: 'bottomRight', label: 'Bottom right' }]} />,
  clickHighlight: (row) => <SwitchRow row={row} checked={!!settingsNow().clickHighlight} disabled={!settingsNow().drawCursor}
    onChange={(on) => void studio.patchSettings({ clickHighlight: on })} />,
  fadeDelay: (row) => <FadeDelayRow row={row} />,
  canvasTheme: (row) => <PlainRow row={row}><ThemePicker /></PlainRow>,
  autoFit: (row) => <AutoFitRow row={row} />,
  accessibility: (row) => <AccessibilityRow row={row} />,
  hideNonWork: (row) => <HideNonWorkRow row={row} />,
  appsNow: (row) => <AppsNowRow row={row} />,
  hiddenList: (row) => <ChoicesRow row={row} />,
  hotkeys: (row) => <HotkeysRow row={row} />,
  captureMode: (row) => <CaptureModeRow row={row} />,
  screenshotsTemp: (row) => <ScreenshotsRow row={row} />,
  usageStats: (row) => <UsageRow row={row} />,
  sends: (row) => <SendsRow row={row} />,
};

// The Updates card sits right under the Network card whenever that one shows.
export const cardFollowers: Record<string, () => ComponentChildren> = {
  Network: () => <UpdatesCard />,
};
