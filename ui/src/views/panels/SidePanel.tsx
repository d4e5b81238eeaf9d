import { studio } from '../../ctx';
import type { PanelSection } from '../../store';
import { Icon } from '../common';
import { FitBar } from './FitBar';
import { LayoutPicker } from './LayoutPicker';
import { ToolPalette } from './ToolPalette';

const HEADERS: Record<Exclude<PanelSection, 'combos'>, { title: string; subtitle: string }> = {
  canvas: { title: 'Layout', subtitle: 'How the shared windows are arranged' },
  tools: { title: 'Tools', subtitle: 'Draw on the preview and hide private parts of windows' },
  themes: { title: 'Themes', subtitle: 'What viewers see around your windows' },
};

function CloseButton() {
  return (
    <button type="button" class="icon-btn" aria-label="Close panel" title="Close panel" onClick={() => { studio.panelOpen.value = false; }}><Icon name="close" /></button>
  );
}

// The Combos section brings its own page in place of the header.
export function SidePanel() {
  const section = studio.panelSection.value;
  if (section === 'combos') {
    return (
      <aside class="side-panel" aria-label="Combos" data-side-panel>
        <header class="panel-head">
          <h2>Combos</h2>
          <CloseButton />
        </header>
        <ul class="panel-list">
          {studio.combos.value.map((c) => <li key={c.id}>{c.name}</li>)}
          {!studio.combos.value.length && <li class="fine">No combos saved yet.</li>}
        </ul>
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
      {section === 'canvas' && (
        <section class="panel-section" aria-label="Layout">
          <h3>Layout</h3>
          <LayoutPicker />
          {studio.active.value && !!studio.session.value?.sources.length && <FitBar />}
        </section>
      )}
      {section === 'tools' && (
        <>
          {!studio.active.value && <p class="fine" data-tools-no-session>Share windows first. Then draw or blur on the preview; viewers see it too.</p>}
          <section class="panel-section" aria-label="Draw">
            <h3>Draw</h3>
            <ToolPalette labels />
          </section>
        </>
      )}
    </aside>
  );
}
