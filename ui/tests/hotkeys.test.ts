import { describe, expect, it } from 'vitest';
import { hotkeyLabel, hotkeyTitle } from '../src/texts';

describe('hot-key label', () => {
  it.each([
    ['Ctrl+Alt+]', 'linux', 'Ctrl+Alt+]', 'Control Alt ]'],
    ['Cmd+Shift+S', 'linux', 'Shift+Super+S', 'Shift Super S'],
    ['Ctrl+Alt+Shift+Cmd+F5', 'linux', 'Ctrl+Alt+Shift+Super+F5', 'Control Alt Shift Super F5'],
    ['Ctrl+Alt++', 'linux', 'Ctrl+Alt++', 'Control Alt +'],
    ['F5', 'linux', 'F5', 'F5'],
    ['Ctrl+Alt+]', 'macos', '⌃⌥]', 'Control Option ]'],
    ['Cmd+Shift+S', 'macos', '⇧⌘S', 'Shift Command S'],
    ['', 'linux', 'Not set', 'Not set'],
    ['  ', 'macos', 'Not set', 'Not set'],
    [null, 'linux', 'Not set', 'Not set'],
  ])('%s on %s reads %s', (accel, platform, label, title) => {
    expect(hotkeyLabel(accel, platform)).toBe(label);
    expect(hotkeyTitle(accel, platform)).toBe(title);
  });
});
