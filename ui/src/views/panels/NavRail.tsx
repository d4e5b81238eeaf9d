import { invokeCommand } from '../../bridge';
import { HELP_URL } from '../../config';
import { studio } from '../../ctx';
import type { PanelSection } from '../../store';
import { Icon, Mark } from '../common';

export const SECTIONS: { id: PanelSection; label: string; hint: string }[] = [
  { id: 'canvas', label: 'Layout', hint: 'Layout and the order of shared windows' },
  { id: 'tools', label: 'Tools', hint: 'Ink tools, colours and blur regions' },
  { id: 'themes', label: 'Themes', hint: 'Theme and badge' },
  { id: 'combos', label: 'Combos', hint: 'Saved sets of apps' },
];

// Arrow keys, Home and End walk the rail's buttons, top to bottom.
function moveFocus(e: KeyboardEvent) {
  const rail = e.currentTarget as HTMLElement;
  const buttons = [...rail.querySelectorAll<HTMLButtonElement>('button:not([disabled])')];
  const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
  let next: number;
  if (e.key === 'ArrowDown' || e.key === 'ArrowRight') next = at < 0 ? 0 : (at + 1) % buttons.length;
  else if (e.key === 'ArrowUp' || e.key === 'ArrowLeft') next = at < 0 ? buttons.length - 1 : (at - 1 + buttons.length) % buttons.length;
  else if (e.key === 'Home') next = 0;
  else if (e.key === 'End') next = buttons.length - 1;
  else return;
  e.preventDefault();
  buttons[next]?.focus();
}

export function NavRail() {
  const onPage = studio.view.value === 'settings';
  return (
    <nav class="rail" aria-label="Studio sections" onKeyDown={moveFocus}>
      <span class="rail-mark" title="Brelvano Studio"><Mark size={30} /></span>
      {SECTIONS.map((s) => {
        const current = !onPage && studio.panelOpen.value && studio.panelSection.value === s.id;
        return (
          <button key={s.id} type="button" class={current ? 'rail-btn on' : 'rail-btn'} aria-current={current ? 'true' : undefined}
            title={s.hint} data-rail={s.id} onClick={() => studio.openPanel(s.id, true)}>{s.label}</button>
        );
      })}
      <span class="rail-gap" />
      <button type="button" class={studio.shortcutsOpen.value ? 'rail-btn on' : 'rail-btn'} title="Keyboard shortcuts" data-rail="shortcuts"
        aria-haspopup="dialog" aria-expanded={studio.shortcutsOpen.value} onClick={studio.toggleShortcuts}>Shortcuts</button>
      {HELP_URL && (
        <button type="button" class="rail-btn" title="Help (opens in your browser)" data-rail="help"
          onClick={() => void studio.runAction(invokeCommand('open_external', { url: HELP_URL }), 'Help')}>Help</button>
      )}
      <button type="button" class={onPage ? 'rail-btn on' : 'rail-btn'} aria-current={onPage ? 'page' : undefined} data-rail="settings"
        onClick={() => (onPage ? studio.showStage() : studio.openSettings())}>
        <Icon name="settings" /> Settings
      </button>
    </nav>
  );
}
