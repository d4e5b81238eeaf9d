import { describe, expect, it } from 'vitest';
import { regionKeyStart, regionKeyStep, regionPlace, type RegionArrow } from '../src/regionKeys';
import { insertionBefore, moveBefore, moveByOne } from '../src/orderMoves';
import {
  chooseCustomPatch, choosePresetPatch, customChangePatch, editableCustomTheme, importedBackground, importedOverlay,
  styleChangePatch, switchBackground,
} from '../src/themeRules';
import { acceleratorFromKey, sameAccelerator } from '../src/hotkeyRecord';

const R = (x: number, y: number, w: number, h: number) => ({ x, y, w, h });

describe('region keys', () => {
  it('five presses within 1.5 s move five steps while the session still shows the first rect', () => {
    const session = R(0.3, 0.35, 0.4, 0.3);
    let sent: { rect: ReturnType<typeof R>; at: number } | undefined;
    for (let i = 0; i < 5; i++) {
      const now = 1000 + i * 200;
      const next = regionKeyStep(regionKeyStart(session, sent, now), 'ArrowRight', { shift: false, alt: false });
      sent = { rect: next, at: now };
    }
    expect(sent!.rect).toEqual(R(0.55, 0.35, 0.4, 0.3));
  });

  it('a press 1.5 s or more after the last one starts from the session', () => {
    const session = R(0.1, 0.1, 0.2, 0.2);
    const sent = { rect: R(0.5, 0.1, 0.2, 0.2), at: 1000 };
    expect(regionKeyStart(session, sent, 2499)).toEqual(sent.rect);
    expect(regionKeyStart(session, sent, 2500)).toEqual(session);
    expect(regionKeyStart(session, undefined, 2500)).toEqual(session);
  });

  it.each<[string, ReturnType<typeof R>, RegionArrow, boolean, boolean, ReturnType<typeof R>]>([
    ['x 0.97 with width 0.03 moves no further right', R(0.97, 0.5, 0.03, 0.1), 'ArrowRight', false, false, R(0.97, 0.5, 0.03, 0.1)],
    ['a move left stops at 0', R(0.02, 0.5, 0.1, 0.1), 'ArrowLeft', false, false, R(0, 0.5, 0.1, 0.1)],
    ['a move down stops at 1 - h', R(0.1, 0.68, 0.1, 0.3), 'ArrowDown', false, false, R(0.1, 0.7, 0.1, 0.3)],
    ['Alt moves by 0.01', R(0.1, 0.1, 0.1, 0.1), 'ArrowUp', false, true, R(0.1, 0.09, 0.1, 0.1)],
    ['Shift+Left shrinks the width, never below 0.02', R(0.1, 0.1, 0.04, 0.1), 'ArrowLeft', true, false, R(0.1, 0.1, 0.02, 0.1)],
    ['Shift+Up keeps the height at 0.02', R(0.1, 0.1, 0.1, 0.02), 'ArrowUp', true, true, R(0.1, 0.1, 0.1, 0.02)],
    ['Shift+Right grows up to the right edge', R(0.7, 0.1, 0.28, 0.1), 'ArrowRight', true, false, R(0.7, 0.1, 0.3, 0.1)],
    ['Shift+Down grows up to the bottom edge', R(0.1, 0.5, 0.1, 0.49), 'ArrowDown', true, true, R(0.1, 0.5, 0.1, 0.5)],
    ['values keep 4 decimals', R(0.12345, 0.1, 0.1, 0.1), 'ArrowRight', false, true, R(0.1335, 0.1, 0.1, 0.1)],
  ])('%s', (_case, from, key, shift, alt, want) => {
    expect(regionKeyStep(from, key, { shift, alt })).toEqual(want);
  });

  it('spells the place in whole percentages', () => {
    expect(regionPlace(R(0.05, 0.4, 0.25, 0.1))).toBe('25% × 10% at 5%, 40%');
    expect(regionPlace(R(0.3333, 0.005, 0.4, 0.3))).toBe('40% × 30% at 33%, 1%');
  });
});

describe('order moves', () => {
  const ids = [1, 2, 3, 4];
  it.each<[string, number, number | null, number[] | null]>([
    ['onto its own slot (before itself)', 2, 2, null],
    ['onto its own slot (before the next one)', 2, 3, null],
    ['the last to the end', 4, null, null],
    ['the first before the third', 1, 3, [2, 1, 3, 4]],
    ['the first to the end', 1, null, [2, 3, 4, 1]],
    ['the last to the front', 4, 1, [4, 1, 2, 3]],
    ['an unknown id', 9, 1, null],
  ])('a drop of %s', (_case, moved, before, want) => {
    expect(moveBefore(ids, moved, before)).toEqual(want);
  });

  it.each<[number, -1 | 1, number[] | null]>([
    [1, -1, null],
    [4, 1, null],
    [1, 1, [2, 1, 3, 4]],
    [3, -1, [1, 3, 2, 4]],
  ])('moving %i by %i', (moved, delta, want) => {
    expect(moveByOne(ids, moved, delta)).toEqual(want);
  });

  it('a hover puts the insertion point above or below the row', () => {
    expect(insertionBefore(ids, 1, false)).toBe(2);
    expect(insertionBefore(ids, 1, true)).toBe(3);
    expect(insertionBefore(ids, 3, true)).toBe(null);
  });
});

describe('custom theme rules', () => {
  const preset = { id: 'graphite', name: 'Graphite', background: { kind: 'solid', color: '#2b2d31' }, cornerRadius: 12, shadow: true,
    backgroundImage: { file: 'a.png', fit: 'cover', dim: 0.2 }, overlay: { file: 'b.png', placement: 'aboveWindows', opacity: 1 } };
  const custom = { ...preset, id: 'custom', name: 'Custom', background: { kind: 'solid', color: '#7c3aed' }, backgroundImage: null, overlay: null };

  it('edits the custom theme in use, else the saved one, else a copy of the theme in use without images', () => {
    expect(editableCustomTheme({ canvasTheme: custom, customTheme: null })).toBe(custom);
    expect(editableCustomTheme({ canvasTheme: preset, customTheme: custom })).toBe(custom);
    expect(editableCustomTheme({ canvasTheme: preset, customTheme: null }))
      .toEqual({ ...preset, id: 'custom', name: 'Custom', backgroundImage: null, overlay: null });
  });

  it('a preset keeps the custom theme aside; Custom and custom controls write both', () => {
    expect(choosePresetPatch({ canvasTheme: custom, customTheme: null }, preset)).toEqual({ canvasTheme: preset, customTheme: custom });
    expect(choosePresetPatch({ canvasTheme: preset, customTheme: null }, preset)).toEqual({ canvasTheme: preset, customTheme: null });
    expect(chooseCustomPatch({ canvasTheme: preset, customTheme: custom })).toEqual({ canvasTheme: custom, customTheme: custom });
    const changed = customChangePatch({ canvasTheme: preset, customTheme: custom }, { shadow: false });
    expect(changed.canvasTheme).toEqual({ ...custom, shadow: false });
    expect(changed.customTheme).toBe(changed.canvasTheme);
  });

  it('corner and shadow change only the theme in use, which keeps its id', () => {
    expect(styleChangePatch({ canvasTheme: preset, customTheme: custom }, { cornerRadius: 0 })).toEqual({ canvasTheme: { ...preset, cornerRadius: 0 } });
    const both = styleChangePatch({ canvasTheme: custom }, { cornerRadius: 8 });
    expect(both).toEqual({ canvasTheme: { ...custom, cornerRadius: 8 }, customTheme: { ...custom, cornerRadius: 8 } });
  });

  it.each([
    ['a gradient to Colour keeps its first colour', { kind: 'linearGradient', from: '#111111', to: '#222222', angleDeg: 90 }, 'solid', { kind: 'solid', color: '#111111' }],
    ['no background to Colour', null, 'solid', { kind: 'solid', color: '#1e8e5a' }],
    ['a colour to Gradient starts from it', { kind: 'solid', color: '#abcdef' }, 'linearGradient', { kind: 'linearGradient', from: '#abcdef', to: '#1e8e5a', angleDeg: 135 }],
    ['no background to Gradient', null, 'linearGradient', { kind: 'linearGradient', from: '#0f172a', to: '#1e8e5a', angleDeg: 135 }],
  ] as const)('the background switch: %s', (_case, bg, kind, want) => {
    expect(switchBackground(bg, kind)).toEqual(want);
  });

  it('imports keep the previous fit, dim, placement and opacity, else cover/0.2 and aboveWindows/1', () => {
    expect(importedBackground(null, 'n.png')).toEqual({ file: 'n.png', fit: 'cover', dim: 0.2 });
    expect(importedBackground({ file: 'o.png', fit: 'fill', dim: 0 }, 'n.png')).toEqual({ file: 'n.png', fit: 'fill', dim: 0 });
    expect(importedOverlay(null, 'n.png')).toEqual({ file: 'n.png', placement: 'aboveWindows', opacity: 1 });
    expect(importedOverlay({ file: 'o.png', placement: 'behindWindows', opacity: 0.4 }, 'n.png')).toEqual({ file: 'n.png', placement: 'behindWindows', opacity: 0.4 });
  });
});

describe('hot-key recorder keys', () => {
  const press = (code: string, mods = '') => ({ code, ctrlKey: mods.includes('c'), altKey: mods.includes('a'), shiftKey: mods.includes('s'), metaKey: mods.includes('m') });
  it.each([
    ['KeyA', '', null],
    ['KeyA', 's', 'Shift+A'],
    ['KeyZ', 'ca', 'Ctrl+Alt+Z'],
    ['Digit7', 'ca', 'Ctrl+Alt+7'],
    ['F5', '', 'F5'],
    ['F24', 'm', 'Cmd+F24'],
    ['BracketRight', 'ca', 'Ctrl+Alt+]'],
    ['ArrowUp', 'casm', 'Ctrl+Alt+Shift+Cmd+Up'],
    ['Space', 'c', 'Ctrl+Space'],
    ['ControlLeft', 'c', null],
    ['Numpad1', 'c', null],
    ['Escape', 'c', null],
  ])('%s with %s gives %s', (code, mods, want) => {
    expect(acceleratorFromKey(press(code, mods))).toBe(want);
  });

  it('compares keys whatever their order or case', () => {
    expect(sameAccelerator('Alt+Ctrl+z', 'Ctrl+Alt+Z')).toBe(true);
    expect(sameAccelerator('Ctrl+Alt+Z', 'Ctrl+Z')).toBe(false);
    expect(sameAccelerator('', '')).toBe(false);
  });
});
