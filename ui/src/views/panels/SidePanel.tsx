import { studio } from '../../ctx';
import type { PanelSection } from '../../store';
import { Icon } from '../common';
import { CombosPanel } from './CombosPanel';
import { LayoutPanel } from './LayoutPanel';
import { ThemesPanel } from './ThemesPanel';
import { ToolsPanel } from './ToolsPanel';

const HEADERS: Record<Exclude<PanelSection, 'combos'>, { title: string; subtitle: string }> = {
  canvas: { title: 'Layout', subtitle: 'How the shared windows are arranged' },
  tools: { title: 'Tools', subtitle: 'Draw on the preview and hide private parts of windows' },
  themes: { title: 'Themes', subtitle: 'What viewers see around your windows' },
};

function CloseButton() {
  return (
    <button type="button" class="icon-btn panel-close" aria-label="Close panel" title="Close panel" onClick={studio.closePanel}><Icon name="close" /></button>
  );
}

// The Combos section brings its own page in place of the header.
export function SidePanel() {
  const section = studio.panelSection.value;
  if (section === 'combos') {
    return (
      <aside class="side-panel" aria-label="Combos" data-side-panel>
        <CloseButton />
        <CombosPanel />
      </aside>
    );
  }
  const head = HEADERS[section];
  return (
    <aside class="side-panel" aria-label={head.title} data-side-panel>
      <header class="panel-head">
        <div>
          <h2>{head.title}</h2>
          <p class="panel-sub" data-panel-subtitle>{head.subtitle}</p>
        </div>
        <CloseButton />
      </header>
      {section === 'canvas' && <LayoutPanel />}
      {section === 'tools' && <ToolsPanel />}
      {section === 'themes' && <ThemesPanel />}
    </aside>
  );
}
