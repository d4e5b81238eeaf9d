import { useEffect } from 'preact/hooks';
import { studio } from '../ctx';
import { Announcer, Icon, Mark, ToastList } from './common';
import { Onboarding } from './Onboarding';
import { SourcesPanel } from './Sources';
import { LayoutPicker, Stage } from './Stage';
import type { PanelSection } from '../store';

const SECTIONS: { id: PanelSection; label: string }[] = [
  { id: 'canvas', label: 'Canvas' },
  { id: 'tools', label: 'Tools' },
  { id: 'themes', label: 'Themes' },
  { id: 'combos', label: 'Combos' },
];

function Rail() {
  const onPage = studio.view.value === 'settings';
  return (
    <nav class="rail" aria-label="Studio">
      <Mark size={28} />
      {SECTIONS.map((s) => (
        <button key={s.id} type="button" class={!onPage && studio.panelOpen.value && studio.panelSection.value === s.id ? 'rail-btn on' : 'rail-btn'}
          aria-pressed={!onPage && studio.panelOpen.value && studio.panelSection.value === s.id} data-rail={s.id}
          onClick={() => studio.openPanel(s.id, true)}>{s.label}</button>
      ))}
      <span class="rail-gap" />
      <button type="button" class={onPage ? 'rail-btn on' : 'rail-btn'} data-rail="settings" onClick={() => (onPage ? studio.showStage() : studio.openSettings())}>
        <Icon name="settings" /> Settings
      </button>
    </nav>
  );
}

// The side panel's sections are filled in by their own views; the column and its open state
// live here.
function SidePanel() {
  const section = studio.panelSection.value;
  const label = SECTIONS.find((s) => s.id === section)?.label ?? '';
  return (
    <aside class="side-panel" aria-label={label} data-side-panel>
      <header class="panel-head">
        <h2>{label}</h2>
        <button type="button" class="icon-btn" aria-label="Close panel" title="Close panel" onClick={() => { studio.panelOpen.value = false; }}><Icon name="close" /></button>
      </header>
      {section === 'canvas' && <LayoutPicker />}
      {section === 'combos' && (
        <ul class="panel-list">
          {studio.combos.value.map((c) => <li key={c.id}>{c.name}</li>)}
          {!studio.combos.value.length && <li class="fine">No combos saved yet.</li>}
        </ul>
      )}
    </aside>
  );
}

function SettingsPage() {
  return (
    <main class="settings-page">
      <button type="button" class="btn btn-quiet" onClick={studio.showStage}>
        {studio.active.value ? 'Back to preview' : 'Back'}
      </button>
      <ToastList />
      <h1>Settings</h1>
      <p class="fine" data-settings-section>{studio.settingsSection.value}</p>
    </main>
  );
}

export function App() {
  const view = studio.view.value;
  useEffect(() => {
    document.documentElement.dataset.view = view;
  }, [view]);
  if (!studio.ready.value) {
    return (
      <div class="splash">
        <Mark size={40} />
        <ToastList overlay />
      </div>
    );
  }
  if (view === 'onboarding') {
    return <><Onboarding /><Announcer /></>;
  }
  if (view === 'settings') {
    return (
      <div class="studio studio-settings">
        <Rail />
        <SettingsPage />
        <Announcer />
      </div>
    );
  }
  const panel = studio.panelOpen.value;
  return (
    <div class={`studio${panel ? ' with-panel' : ''}`}>
      <Rail />
      <SourcesPanel />
      <Stage />
      {panel && <SidePanel />}
      <Announcer />
    </div>
  );
}
