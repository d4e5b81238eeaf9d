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
