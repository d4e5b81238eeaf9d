// The two row shapes of the settings page.
import type { ComponentChildren } from 'preact';
import type { SettingsRow } from '../../settingsRows';

export function SwitchRow({ row, checked, disabled, onChange, children }: {
  row: SettingsRow; checked: boolean; disabled?: boolean; onChange: (on: boolean) => void; children?: ComponentChildren;
}) {
  const id = `setting-${row.id}`;
  return (
    <div class="settings-row" data-row={row.id}>
      <div class="settings-row-text">
        <label for={id}>{row.label}</label>
        {(row.shown || children) && <small id={`${id}-d`}>{row.shown}{children}</small>}
      </div>
      <input id={id} type="checkbox" role="switch" class="switch" checked={checked} disabled={disabled}
        aria-describedby={row.shown || children ? `${id}-d` : undefined}
        onChange={(e) => onChange((e.currentTarget as HTMLInputElement).checked)} />
    </div>
  );
}

export function PlainRow({ row, children, labelFor }: { row: SettingsRow; children?: ComponentChildren; labelFor?: string }) {
  return (
    <div class="settings-row" data-row={row.id}>
      <div class="settings-row-text">
        {labelFor ? <label for={labelFor}>{row.label}</label> : <span class="settings-row-label">{row.label}</span>}
        {row.shown && <small>{row.shown}</small>}
      </div>
      {children}
    </div>
  );
}

