// Texts that differ by platform. The Mac form is the one the product was written with; on
// Linux a text that names a macOS place or key gets its Linux wording.

export const isMac = (platform: string) => platform === 'macos';

export const modifierName = (platform: string) => (isMac(platform) ? 'Option' : 'Alt');

export function permissionTexts(platform: string) {
  if (isMac(platform)) {
    return {
      heading: 'Allow Screen Recording',
      lead: 'macOS asks before an app can see other windows. Brelvano only captures the windows you choose, and what it captures never leaves your Mac.',
      on: 'Screen Recording is on.',
      restartLine: 'macOS needs Brelvano to restart once so the new permission takes effect.',
      afterRequest: 'Switch Brelvano on in System Settings > Privacy & Security > Screen Recording.',
      fine: "After you switch it on, macOS may say Brelvano needs to quit and reopen. That's expected.",
      allow: 'Allow Screen Recording',
      openSettings: 'Open System Settings',
      openingSettings: 'Opening System Settings',
      bannerDenied: 'Screen Recording permission needed.',
      bannerRestart: 'Restart Brelvano to finish enabling Screen Recording.',
      bannerRestartLine: 'macOS needs the app to reopen once.',
    };
  }
  return {
    heading: 'Window capture',
    lead: 'Brelvano only captures the windows you choose, and what it captures never leaves your computer.',
    on: 'No permission is needed on this system: Brelvano can capture the windows you pick.',
    restartLine: 'Brelvano needs to restart once so the new permission takes effect.',
    afterRequest: "Allow Brelvano to capture windows in your system's privacy settings.",
    fine: 'After you allow it, Brelvano may need to quit and reopen. That\'s expected.',
    allow: 'Allow window capture',
    openSettings: 'Open system settings',
    openingSettings: 'Opening system settings',
    bannerDenied: 'Window capture permission needed.',
    bannerRestart: 'Restart Brelvano to finish enabling window capture.',
    bannerRestartLine: 'Brelvano needs to reopen once.',
  };
}

// Accelerators are stored as "Ctrl+Alt+Shift+Cmd+Key". The Mac shows modifier symbols run
// together; elsewhere the parts stay joined by "+", with the Super key for Cmd, as the X11 key
// grabs read it.
const MODIFIERS = ['Ctrl', 'Alt', 'Shift', 'Cmd'] as const;
const MAC_SYMBOLS: Record<string, string> = { Ctrl: '⌃', Alt: '⌥', Shift: '⇧', Cmd: '⌘' };
const MAC_WORDS: Record<string, string> = { Ctrl: 'Control', Alt: 'Option', Shift: 'Shift', Cmd: 'Command' };
const LINUX_WORDS: Record<string, string> = { Ctrl: 'Control', Alt: 'Alt', Shift: 'Shift', Cmd: 'Super' };
const LINUX_NAMES: Record<string, string> = { Ctrl: 'Ctrl', Alt: 'Alt', Shift: 'Shift', Cmd: 'Super' };

function hotkeyParts(accel: string | null | undefined): { mods: string[]; key: string } | null {
  const text = (accel ?? '').trim();
  if (!text) return null;
  // The key itself may be "+", so only the parts before the last separator are modifiers.
  const cut = text.length > 1 && text.endsWith('+') ? text.length - 1 : text.lastIndexOf('+');
  const key = cut < 0 ? text : text.slice(cut + 1) || '+';
  const head = cut < 0 ? [] : text.slice(0, cut).split('+').filter(Boolean);
  const mods = MODIFIERS.filter((m) => head.includes(m));
  return { mods, key };
}

export function hotkeyLabel(accel: string | null | undefined, platform: string): string {
  const p = hotkeyParts(accel);
  if (!p) return 'Not set';
  if (isMac(platform)) return p.mods.map((m) => MAC_SYMBOLS[m]).join('') + p.key;
  return [...p.mods.map((m) => LINUX_NAMES[m]), p.key].join('+');
}

export function hotkeyTitle(accel: string | null | undefined, platform: string): string {
  const p = hotkeyParts(accel);
  if (!p) return 'Not set';
  const words = isMac(platform) ? MAC_WORDS : LINUX_WORDS;
  return [...p.mods.map((m) => words[m]), p.key].join(' ');
}

// Keys named in the shortcuts dialog: the Mac shows the Option symbol, elsewhere its Alt key.
export function shortcutKeyTexts(platform: string) {
  if (isMac(platform)) {
    return { hold: 'Hold ⌥', order: '⌥ + ↑ ↓', arrows: '⌥ + arrows', defaults: '⌃⌥ (Ctrl+Option)' };
  }
  return { hold: 'Hold Alt', order: 'Alt + ↑ ↓', arrows: 'Alt + arrows', defaults: 'Ctrl+Alt' };
}

// The settings page's texts that name a macOS place, key or ability. The search reads the
// keep-running row's short form on every platform; the Mac shows it with ⌘Q.
export function settingsTexts(platform: string) {
  const keepRunning = 'Brelvano stays in the menu bar so it can notice calls. Quit from its menu.';
  if (isMac(platform)) {
    return {
      keepRunning,
      keepRunningShown: 'Brelvano stays in the menu bar so it can notice calls. Quit from its menu or with ⌘Q.',
      accessibility: "macOS asks before Brelvano can move or resize other apps' windows.",
      accessibilityShown: "macOS asks before Brelvano can move or resize other apps' windows. Turn Brelvano on in Privacy & Security > Accessibility, then come back here.",
      // Shown when the capture modes cannot apply here; the Mac can hide its windows.
      captureNote: null,
      hotkeyModifiers: 'Ctrl+Option',
    };
  }
  const accessibility = "Brelvano can move and resize other apps' windows on this system without a permission.";
  return {
    keepRunning,
    keepRunningShown: keepRunning,
    accessibility,
    accessibilityShown: accessibility,
    captureNote: "This system can't hide windows from screenshots or screen sharing, so Brelvano always shows in them. Brelvano Presenter is always shared.",
    hotkeyModifiers: shortcutKeyTexts(platform).defaults,
  };
}
