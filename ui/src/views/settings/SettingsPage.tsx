import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { studio } from '../../ctx';
import {
  isSectionId, noMatchText, searchRows, sectionAfterKey, SECTIONS, settingsRows, statusLine,
  type SectionId, type SettingsRow,
} from '../../settingsRows';
import { Icon, ToastList } from '../common';
import { SectionCards } from './SettingsSections';

function SectionList({ current, marked, onSelect }: { current: SectionId; marked: boolean; onSelect: (id: SectionId, focus: boolean) => void }) {
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    list.current?.querySelector<HTMLElement>(`[data-section-entry="${current}"]`)?.scrollIntoView?.({ block: 'nearest' });
  }, [current]);
  const onKeyDown = (e: KeyboardEvent) => {
    const next = sectionAfterKey(current, e.key);
    if (!next) return;
    e.preventDefault();
    onSelect(next, true);
  };
  return (
    <div ref={list} class="settings-sections" role="tablist" aria-orientation="vertical" aria-label="Settings sections" onKeyDown={onKeyDown}>
      {SECTIONS.map((s) => (
        <button key={s.id} type="button" role="tab" data-section-entry={s.id} tabIndex={s.id === current ? 0 : -1}
          aria-selected={marked && s.id === current} class={marked && s.id === current ? 'settings-section on' : 'settings-section'}
          onClick={() => onSelect(s.id, false)}>
          <Icon name={s.icon} />
          <span>{s.label}</span>
        </button>
      ))}
    </div>
  );
}

export function SettingsPage() {
  const platform = studio.platform.value;
  const rows = useMemo(() => settingsRows(platform), [platform]);
  const [query, setQuery] = useState('');
  const field = useRef<HTMLInputElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const stored = studio.settingsSection.value;
  const current: SectionId = isSectionId(stored) ? stored : 'general';
  const groups = searchRows(rows, query);

  useEffect(() => {
    void studio.refreshWindows();
    void studio.refreshAccessibility();
    void studio.refreshWorkApps();
  }, []);

  const noticeDone = !!studio.settings.value?.sourcesNoticeDone;
  useEffect(() => {
    if (!groups && current === 'hidden' && studio.settings.value && !noticeDone) void studio.patchSettingsQuietly({ sourcesNoticeDone: true });
  }, [!groups, current, noticeDone]);

  const select = (id: SectionId, focus: boolean) => {
    setQuery('');
    studio.settingsSection.value = id;
    if (content.current) content.current.scrollTop = 0;
    if (focus) requestAnimationFrame(() => document.querySelector<HTMLElement>(`[data-section-entry="${id}"]`)?.focus());
  };
  const clear = () => {
    setQuery('');
    field.current?.focus();
  };

  const shown: { section: SectionId; rows: SettingsRow[] }[] = groups
    ? groups.map((g) => ({ section: g.section.id, rows: g.rows }))
    : [{ section: current, rows: rows.filter((r) => r.section === current) }];

  return (
    <main class="settings-page" data-settings-page>
      <button type="button" class="btn btn-quiet" onClick={studio.showStage}>
        {studio.active.value ? 'Back to preview' : 'Back'}
      </button>
      <header class="settings-head">
        <h1>Settings</h1>
        <small class="fine">Saved automatically</small>
        <input ref={field} type="search" class="settings-search" placeholder="Search settings" aria-label="Search settings"
          value={query} data-settings-search
          onInput={(e) => setQuery((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape' && query !== '') {
              e.preventDefault();
              e.stopPropagation();
              setQuery('');
            }
          }} />
      </header>
      <ToastList />
      <div class="settings-body">
        <SectionList current={current} marked={!groups} onSelect={select} />
        <div ref={content} class="settings-content" data-settings-content>
          {groups && groups.length > 0 && <p class="settings-status" role="status" data-settings-status>{statusLine(groups)}</p>}
          {groups && groups.length === 0 && (
            <div class="settings-empty" data-settings-empty>
              <Icon name="search" />
              <p>{noMatchText(query)}</p>
              <button type="button" class="btn" onClick={clear}>Clear search</button>
            </div>
          )}
          {shown.map((g) => (
            <section key={g.section} class="settings-section-body" data-section={g.section} aria-labelledby={`settings-h-${g.section}`}>
              <h2 id={`settings-h-${g.section}`}>{SECTIONS.find((s) => s.id === g.section)!.label}</h2>
              <SectionCards section={g.section} rows={g.rows} searching={!!groups} />
            </section>
          ))}
        </div>
      </div>
    </main>
  );
}
