// The settings page's sections and rows as data: the one table both the page and its search read.
import { settingsTexts } from './texts';

export type SectionId = 'general' | 'presenter' | 'windows' | 'hidden' | 'calls' | 'shortcuts' | 'privacy';

export interface SettingsSection { id: SectionId; label: string; icon: string }

export interface SettingsRow {
  id: string;
  section: SectionId;
  // The card that holds the row; rows of one card stay together in the order of this table.
  card: string;
  label: string;
  // What the search reads.
  description: string;
  // What shows under the label: the description, another text, or nothing.
  shown: string | null;
  keywords: string;
  // A plain switch row over this settings member.
  setting?: string;
}

export const SECTIONS: readonly SettingsSection[] = [
  { id: 'general', label: 'General', icon: 'settings' },
  { id: 'presenter', label: 'Presenter', icon: 'canvas' },
  { id: 'windows', label: 'Windows', icon: 'app' },
  { id: 'hidden', label: 'Apps in Sources', icon: 'eyeoff' },
  { id: 'calls', label: 'Calls', icon: 'call' },
  { id: 'shortcuts', label: 'Shortcuts', icon: 'keyboard' },
  { id: 'privacy', label: 'Privacy & updates', icon: 'shield' },
];

export const isSectionId = (id: unknown): id is SectionId => SECTIONS.some((s) => s.id === id);

export const sectionLabel = (id: SectionId): string => SECTIONS.find((s) => s.id === id)!.label;

type RowSpec = Omit<SettingsRow, 'shown'> & { shown?: string | null };

// The description shows unless `shown` says otherwise (null: searched, not shown).
function rowsFor(platform: string): RowSpec[] {
  const t = settingsTexts(platform);
  return [
    { id: 'launchAtLogin', section: 'general', card: 'Startup', label: 'Launch at login', setting: 'launchAtLogin',
      description: 'Brelvano starts when you log in, so it can notice calls.', keywords: 'startup autostart boot' },
    { id: 'keepRunning', section: 'general', card: 'Startup', label: 'Keep running in the menu bar when Studio is closed', setting: 'keepRunningInMenuBar',
      description: t.keepRunning, shown: t.keepRunningShown,
      keywords: 'tray notification area background quit' },
    { id: 'appTheme', section: 'general', card: 'Studio appearance', label: 'Appearance', shown: null,
      description: 'Brelvano Studio in light, dark, or the system setting.', keywords: 'theme light dark mode system' },
    { id: 'accent', section: 'general', card: 'Studio appearance', label: 'Accent colour', shown: null,
      description: 'The colour of buttons, switches and highlights in Studio.', keywords: 'color accent tint' },

    { id: 'presenterAtLaunch', section: 'presenter', card: 'Opening', label: 'Open Brelvano Presenter at launch', setting: 'openPresenterAtLaunch',
      description: "Brelvano Presenter opens blank behind your windows when Brelvano starts, so it's already in your meeting app's share list. Viewers see only the canvas background until you pick windows and go Live. Ending a share makes it blank again instead of closing it.",
      keywords: 'startup blank empty share list window meeting picker always open' },
    { id: 'resolution', section: 'presenter', card: 'Output', label: 'Resolution', shown: null,
      description: 'The size of the picture viewers get.', keywords: 'output 720p 1080p 1440p size quality' },
    { id: 'frameRate', section: 'presenter', card: 'Output', label: 'Frame rate', shown: null,
      description: 'How smoothly the Presenter moves, in frames per second.', keywords: 'fps 30 60 smooth' },
    { id: 'padding', section: 'presenter', card: 'Output', label: 'Window padding', shown: null,
      description: 'Space around each window on the canvas.', keywords: 'gap margin spacing' },
    { id: 'windowTitles', section: 'presenter', card: 'Output', label: 'Show window titles to viewers', setting: 'showWindowTitles',
      description: 'Off by default for privacy.', keywords: 'names title bar' },
    { id: 'startPaused', section: 'presenter', card: 'Output', label: 'Start Paused', setting: 'startWithSharingOff',
      description: 'For sessions started from a combo, a hotkey or at login: viewers see a holding card until you press Go Live. Go Live from a set-up draft is always Live at once.',
      keywords: 'holding card sharing off' },
    { id: 'badge', section: 'presenter', card: 'Shared with Brelvano badge', label: 'Show the badge to viewers', setting: 'badgeEnabled',
      description: '', keywords: 'shared with brelvano watermark logo branding' },
    { id: 'badgeCorner', section: 'presenter', card: 'Shared with Brelvano badge', label: 'Badge corner', shown: null,
      description: 'Where the badge sits on the canvas.', keywords: 'position top bottom left right' },
    { id: 'drawCursor', section: 'presenter', card: 'Cursor and ink', label: 'Draw cursor', setting: 'drawCursor',
      description: 'Viewers see your pointer over shared windows.', keywords: 'mouse pointer' },
    { id: 'clickHighlight', section: 'presenter', card: 'Cursor and ink', label: 'Click highlight', setting: 'clickHighlight',
      description: 'Viewers see where you click, while the cursor is drawn.', keywords: 'mouse click ripple' },
    { id: 'fadeDelay', section: 'presenter', card: 'Cursor and ink', label: 'Fade delay',
      description: 'How long ink stays before it fades.', keywords: 'ink drawing seconds' },
    { id: 'fadingInk', section: 'presenter', card: 'Cursor and ink', label: 'Fade ink by default', setting: 'fadingInk',
      description: 'Strokes fade out after the delay.', keywords: 'ink drawing pen' },
    { id: 'canvasTheme', section: 'presenter', card: 'Canvas theme', label: 'Canvas theme',
      description: 'The background, frames and corners around your windows. Also in the Themes panel.', keywords: 'theme background colour radius shadow' },

    { id: 'highlight', section: 'windows', card: 'On your desktop', label: 'Highlight shared windows', setting: 'highlightSharedWindows',
      description: 'Outline and tab around each shared window on your desktop. Viewers never see them.', keywords: 'border outline' },
    { id: 'windowTools', section: 'windows', card: 'On your desktop', label: 'Show tools under shared windows', setting: 'showWindowTools',
      description: 'Pen, highlighter, arrow, laser and blur tools attached under each shared window. Viewers never see them.', keywords: 'toolbar ink' },
    { id: 'autoFit', section: 'windows', card: 'Window sizes', label: 'Fit windows to the layout automatically',
      description: 'Runs Fit all windows when the layout or the shared windows change. A window you resize yourself is left alone until the next layout change.',
      keywords: 'resize auto size' },
    { id: 'restoreSizes', section: 'windows', card: 'Window sizes', label: 'Restore window sizes when you are done', setting: 'restoreWindowSizes',
      description: 'Windows resized with Fit to cell or Sharpest go back to their size when you take them off, when you end, or when you quit.', keywords: 'resize size back' },
    { id: 'accessibility', section: 'windows', card: 'Window sizes', label: 'Accessibility permission',
      description: t.accessibility, shown: t.accessibilityShown, keywords: 'permission resize bring to front system settings' },

    { id: 'hideNonWork', section: 'hidden', card: 'By default', label: 'Show only work apps in Sources', setting: 'hideNonWorkApps',
      description: "Browsers, terminals, code editors, and office, docs and design apps. Everything else, like chat, mail, notes, calendar, files, photos, music and password managers, waits in Hidden at the bottom of Sources, so you don't share it by accident. Matched by app, never by window title.",
      keywords: 'hidden apps default work sensitive private oversharing 1password messages slack mail allow' },
    { id: 'appsNow', section: 'hidden', card: 'Apps open now', label: 'Apps open now',
      description: 'Each app with a window open, whether Sources shows it and why. Show one in Sources from now on, or hide it.', keywords: 'allow show hide unhide running' },
    { id: 'hiddenList', section: 'hidden', card: 'Your choices', label: 'Your choices',
      description: 'Apps you hid, and apps you allowed. Reset one to go back to the default.', keywords: 'hidden by you allowed by you reset remove list' },

    { id: 'presenterOnCall', section: 'calls', card: 'During calls', label: 'Open Brelvano Presenter when a call starts', setting: 'openPresenterOnCall',
      description: "When you join a Zoom, Meet, Teams or Slack call, Brelvano Presenter opens behind your windows, ready in the meeting app's share list. Only checks locally whether the mic is in use.",
      keywords: 'meeting zoom meet teams slack' },
    { id: 'floatingRemote', section: 'calls', card: 'During calls', label: "Show floating remote when Studio isn't in front", setting: 'showFloatingRemote',
      description: 'A small palette on your desktop while you share (Live or Paused): Live / Paused, layout, blur, undo. It never takes focus, and viewers never see it.', keywords: 'palette controls' },
    { id: 'liveNudge', section: 'calls', card: 'During calls', label: 'Remind me to go Live', setting: 'liveNudge',
      description: "In a call, Paused for 20 seconds before you first go Live: Studio shows a reminder and the floating remote's Live button pulses.", keywords: 'nudge reminder pulse go live interruption' },

    { id: 'hotkeys', section: 'shortcuts', card: 'Hotkeys', label: 'Hotkeys', shown: null,
      description: 'Global shortcuts: undo stroke, clear all ink, Live / Paused, next layout, show Studio sources, Focus the active window, floating remote, focus source 1 to 6.',
      keywords: 'keyboard shortcut keys' },

    { id: 'captureMode', section: 'privacy', card: 'Screenshots and screen sharing', label: 'Hide Brelvano from screen sharing and screenshots', shown: null,
      description: 'Automatic: Brelvano shows in your screenshots, and hides itself during calls and while you share (Live or Paused), not just because Brelvano Presenter is open. Or always hide it, or never. Brelvano Presenter is always shared.',
      keywords: 'capture screenshot screen recording invisible exclude privacy automatic always never call cmd shift 3 4 bug report' },
    { id: 'screenshotsTemp', section: 'privacy', card: 'Screenshots and screen sharing', label: 'Allow screenshots for 5 minutes', shown: null,
      description: 'While Brelvano is hidden, it can appear in your screenshots for five minutes, then hides again by itself. Also in the menu bar menu.',
      keywords: 'temporary timer capture screenshot hide again' },
    { id: 'checkForUpdates', section: 'privacy', card: 'Network', label: 'Check for updates', setting: 'checkForUpdates',
      description: 'On launch and once a day. It sends no data beyond the request itself.', keywords: 'update network' },
    { id: 'usageStats', section: 'privacy', card: 'Usage stats', label: 'Share anonymous usage stats',
      description: "Which features you use, never what's on your screen. Sent under a random install ID that isn't linked to your account.",
      keywords: 'analytics telemetry usage statistics tracking install id reset' },
    { id: 'sends', section: 'privacy', card: 'What Brelvano sends', label: 'What Brelvano sends', shown: null,
      description: 'The update check and usage statistics, each only when turned on. Never the screen, window titles or ink.',
      keywords: 'privacy network data telemetry analytics' },
  ];
}

export function settingsRows(platform: string): SettingsRow[] {
  return rowsFor(platform).map((r) => ({ ...r, shown: r.shown === undefined ? (r.description || null) : r.shown }));
}

// Accents and case never matter, and any run of punctuation or spacing counts as one gap.
export function normalizeText(text: string): string {
  return text
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, ' ')
    .trim();
}

export const queryWords = (query: string): string[] => {
  const n = normalizeText(query);
  return n ? n.split(' ') : [];
};

function rowWords(row: SettingsRow): string[] {
  return normalizeText([row.label, row.description, row.keywords, sectionLabel(row.section)].join(' ')).split(' ');
}

export function rowMatches(row: SettingsRow, words: string[]): boolean {
  const own = rowWords(row);
  return words.every((w) => own.some((o) => o.startsWith(w)));
}

export interface SearchGroup { section: SettingsSection; rows: SettingsRow[] }

// Null when the query holds no word: no search at all.
export function searchRows(rows: SettingsRow[], query: string): SearchGroup[] | null {
  const words = queryWords(query);
  if (!words.length) return null;
  const hits = rows.filter((r) => rowMatches(r, words));
  return SECTIONS.map((section) => ({ section, rows: hits.filter((r) => r.section === section.id) })).filter((g) => g.rows.length > 0);
}

export function statusLine(groups: SearchGroup[]): string {
  const n = groups.reduce((sum, g) => sum + g.rows.length, 0);
  const count = n === 1 ? '1 setting' : `${n} settings`;
  return groups.length === 1 ? `${count} in ${groups[0].section.label}` : `${count} in ${groups.length} sections`;
}

export const noMatchText = (query: string): string =>
  `No settings match “${query.trim()}”. Try another word, like theme, hotkey or update.`;

// The section list's keys: arrows wrap, Home and End jump; other keys are not ours.
export function sectionAfterKey(current: SectionId, key: string): SectionId | null {
  const i = SECTIONS.findIndex((s) => s.id === current);
  const n = SECTIONS.length;
  switch (key) {
    case 'ArrowDown': case 'ArrowRight': return SECTIONS[(i + 1) % n].id;
    case 'ArrowUp': case 'ArrowLeft': return SECTIONS[(i - 1 + n) % n].id;
    case 'Home': return SECTIONS[0].id;
    case 'End': return SECTIONS[n - 1].id;
    default: return null;
  }
}
