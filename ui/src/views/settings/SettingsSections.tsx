// The sections' cards: each row of the table drawn with its control.
import { Fragment } from 'preact';
import { studio } from '../../ctx';
import type { SectionId, SettingsRow } from '../../settingsRows';
import { cardFollowers, rowControls } from './rowControls';
import { PlainRow, SwitchRow } from './rowParts';

function RowView({ row }: { row: SettingsRow }) {
  const custom = rowControls[row.id];
  if (custom) return <>{custom(row)}</>;
  const s = studio.settings.value ?? {};
  if (row.setting) {
    const key = row.setting;
    return <SwitchRow row={row} checked={!!s[key]} onChange={(on) => void studio.patchSettings({ [key]: on })} />;
  }
  return <PlainRow row={row} />;
}

export function SectionCards({ section, rows }: { section: SectionId; rows: SettingsRow[]; searching: boolean }) {
  const cards: { title: string; rows: SettingsRow[] }[] = [];
  for (const row of rows) {
    const last = cards[cards.length - 1];
    if (last && last.title === row.card) last.rows.push(row);
    else cards.push({ title: row.card, rows: [row] });
  }
  return (
    <>
      {cards.map((c) => (
        <Fragment key={`${section}-${c.title}`}>
          <div class="settings-card" data-card={c.title}>
            {c.title !== c.rows[0].label && <h3>{c.title}</h3>}
            {c.rows.map((r) => <RowView key={r.id} row={r} />)}
          </div>
          {cardFollowers[c.title]?.()}
        </Fragment>
      ))}
    </>
  );
}
