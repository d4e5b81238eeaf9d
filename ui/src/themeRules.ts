// The custom theme and what each theme control writes into the settings.
import type { Settings } from './types';

export const CUSTOM_ID = 'custom';
export const MAX_IMAGE_BYTES = 20 * 1024 * 1024;

export type Theme = Record<string, any>;

const isCustom = (t: Theme | null | undefined) => !!t && t.id === CUSTOM_ID;

// The theme the custom controls edit: the one in use when it is the custom one, else the saved
// custom theme, else a plain copy of the theme in use.
export function editableCustomTheme(s: Settings): Theme {
  if (isCustom(s.canvasTheme)) return s.canvasTheme;
  if (s.customTheme) return s.customTheme;
  return { ...(s.canvasTheme ?? {}), id: CUSTOM_ID, name: 'Custom', backgroundImage: null, overlay: null };
}

// A preset keeps the custom theme aside, also when that was the one in use.
export function choosePresetPatch(s: Settings, preset: Theme): Settings {
  return { canvasTheme: preset, customTheme: isCustom(s.canvasTheme) ? s.canvasTheme : s.customTheme ?? null };
}

export function chooseCustomPatch(s: Settings): Settings {
  const t = editableCustomTheme(s);
  return { canvasTheme: t, customTheme: t };
}

// Corner radius and shadow change the theme in use; a preset keeps its id.
export function styleChangePatch(s: Settings, change: Theme): Settings {
  const next = { ...(s.canvasTheme ?? {}), ...change };
  return isCustom(s.canvasTheme) ? { canvasTheme: next, customTheme: next } : { canvasTheme: next };
}

// Every custom control switches to the custom theme with its change merged in.
export function customChangePatch(s: Settings, change: Theme): Settings {
  const next = { ...editableCustomTheme(s), ...change, id: CUSTOM_ID, name: 'Custom' };
  return { canvasTheme: next, customTheme: next };
}

export function switchBackground(bg: any, kind: 'solid' | 'linearGradient'): any {
  if (kind === 'solid') {
    if (bg?.kind === 'solid') return bg;
    return { kind: 'solid', color: bg?.kind === 'linearGradient' && bg.from ? bg.from : '#1e8e5a' };
  }
  if (bg?.kind === 'linearGradient') return bg;
  return { kind: 'linearGradient', from: bg?.kind === 'solid' && bg.color ? bg.color : '#0f172a', to: '#1e8e5a', angleDeg: 135 };
}

export function importedBackground(prev: any, file: string): any {
  return { file, fit: prev?.fit ?? 'cover', dim: prev?.dim ?? 0.2 };
}

export function importedOverlay(prev: any, file: string): any {
  return { file, placement: prev?.placement ?? 'aboveWindows', opacity: prev?.opacity ?? 1 };
}
