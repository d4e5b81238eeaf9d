import { studio } from '../../ctx';
import { chooseCustomPatch, choosePresetPatch, CUSTOM_ID, styleChangePatch } from '../../themeRules';
import { ThemePreview } from './ThemePreview';

const RADII = [0, 8, 12];

// Shared by the Themes panel and the settings page.
export function ThemePicker() {
  const s = studio.settings.value ?? {};
  const current = s.canvasTheme;
  const customShown = current?.id === CUSTOM_ID ? current : s.customTheme;
  const patch = (p: Record<string, unknown>) => void studio.patchSettings(p);
  return (
    <div class="theme-picker">
      <div class="theme-cards" role="radiogroup" aria-label="Theme">
        {studio.themes.value.map((t) => (
          <button key={t.id} type="button" role="radio" aria-checked={current?.id === t.id} class={current?.id === t.id ? 'theme-card on' : 'theme-card'}
            data-theme-card={t.id} onClick={() => patch(choosePresetPatch(s, t))}>
            <ThemePreview theme={t} />
            <span>{t.name}</span>
          </button>
        ))}
        <button type="button" role="radio" aria-checked={current?.id === CUSTOM_ID} class={current?.id === CUSTOM_ID ? 'theme-card on' : 'theme-card'}
          data-theme-card="custom" onClick={() => patch(chooseCustomPatch(s))}>
          <ThemePreview theme={customShown ?? null} />
          <span>Custom</span>
        </button>
      </div>
      <div class="field-row">
        <span id="corner-radius-label">Corner radius</span>
        <div class="seg" role="radiogroup" aria-labelledby="corner-radius-label">
          {RADII.map((r) => (
            <button key={r} type="button" role="radio" aria-checked={current?.cornerRadius === r} class={current?.cornerRadius === r ? 'on' : ''}
              data-corner={r} onClick={() => patch(styleChangePatch(s, { cornerRadius: r }))}>{`${r} px`}</button>
          ))}
        </div>
      </div>
      <label class="switch-row">
        <input type="checkbox" role="switch" checked={!!current?.shadow} data-shadow
          onChange={(e) => patch(styleChangePatch(s, { shadow: (e.currentTarget as HTMLInputElement).checked }))} /> Drop shadow
      </label>
    </div>
  );
}
