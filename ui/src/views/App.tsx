import { useEffect } from 'preact/hooks';
import { studio } from '../ctx';
import { Announcer, Mark, ToastList } from './common';
import { Onboarding } from './Onboarding';
import { SourcesPanel } from './Sources';
import { NavRail } from './panels/NavRail';
import { ShortcutsDialog } from './panels/ShortcutsDialog';
import { SidePanel } from './panels/SidePanel';
import { SettingsPage } from './settings/SettingsPage';
import { Stage } from './Stage';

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
        <NavRail />
        <SettingsPage />
        {studio.shortcutsOpen.value && <ShortcutsDialog />}
        <Announcer />
      </div>
    );
  }
  const panel = studio.panelOpen.value;
  return (
    <div class={`studio${panel ? ' with-panel' : ''}`}>
      <NavRail />
      <SourcesPanel />
      <Stage />
      {panel && <SidePanel />}
      {studio.shortcutsOpen.value && <ShortcutsDialog />}
      <Announcer />
    </div>
  );
}
