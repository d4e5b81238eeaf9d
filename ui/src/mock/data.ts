// Sample records for the mock back end, in the native reply forms.
import type { ListedWindow, Rect } from '../types';

const rgba = (hex: string) => hex;

export function themePresets(): any[] {
  const base = (id: string, name: string, background: any, cornerRadius: number, shadow: boolean, accent: string, titleBar: any = null, top = 0) => ({
    id, name, background, cornerRadius, shadow,
    frameInsets: { top, right: 0, bottom: 0, left: 0 },
    titleBar, accent: rgba(accent), cellFill: null, backgroundImage: null, overlay: null,
  });
  return [
    base('meet-green', 'Meet Green', { kind: 'solid', color: '#1e8e5a' }, 8, false, '#5ad1e6',
      { height: 56, text: 'Currently Sharing', trafficLights: true, liveIndicator: true, textColor: '#ffffff' }, 56),
    base('graphite', 'Graphite', { kind: 'solid', color: '#2b2d31' }, 12, true, '#8ab4f8'),
    base('paper', 'Paper', { kind: 'solid', color: '#f4f1ea' }, 8, true, '#d97706'),
    base('midnight', 'Midnight', { kind: 'linearGradient', from: '#0f172a', to: '#1e1b4b', angleDeg: 180 }, 12, true, '#818cf8'),
    base('studio-gradient', 'Forest', { kind: 'linearGradient', from: '#0b3d27', to: '#1a7a4e', angleDeg: 135 }, 12, true, '#a7f3d0'),
  ];
}

export function defaultSettings(): Record<string, any> {
  return {
    schemaVersion: 1,
    outputResolution: '1080p',
    frameRate: 30,
    canvasTheme: themePresets()[0],
    customTheme: null,
    badgeEnabled: true,
    badgePosition: 'topRight',
    padding: 16,
    showWindowTitles: false,
    drawCursor: true,
    clickHighlight: true,
    fadeDelaySecs: 3.0,
    fadingInk: true,
    hotkeys: {
      undo: 'Ctrl+Alt+Z', clearInk: 'Ctrl+Alt+C', pause: 'Ctrl+Alt+P',
      focusSource: [1, 2, 3, 4, 5, 6].map((n) => `Ctrl+Alt+${n}`),
      nextLayout: 'Ctrl+Alt+]', openPicker: 'Ctrl+Alt+S', focusActive: 'Ctrl+Alt+F', toggleRemote: 'Ctrl+Alt+R',
    },
    launchAtLogin: false,
    appTheme: 'dark',
    accentColor: '#1e8e5a',
    checkForUpdates: true,
    usageStats: null,
    startWithSharingOff: true,
    highlightSharedWindows: true,
    restoreWindowSizes: true,
    autoFitWindows: false,
    showWindowTools: true,
    openPresenterOnCall: true,
    keepRunningInMenuBar: true,
    showFloatingRemote: true,
    liveNudge: true,
    shareGuideShown: 0,
    hiddenApps: [],
    hideNonWorkApps: true,
    shownApps: [],
    openPresenterAtLaunch: true,
    sourcesNoticeDone: false,
    sourcesNoticeShownOn: '',
    captureMode: 'automatic',
  };
}

function win(id: number, pid: number, appName: string, appId: string | null, title: string, frame: Rect, z: number,
  flags: Partial<Pick<ListedWindow, 'hidden' | 'workApp' | 'windowHidden' | 'isMinimized'>> = {}): ListedWindow {
  return {
    id, pid, appName, appId, title, frame, zOrder: z,
    isMinimized: flags.isMinimized ?? false, isOnScreen: !(flags.isMinimized ?? false), owner: null,
    hidden: flags.hidden ?? false, workApp: flags.workApp ?? true, windowHidden: flags.windowHidden ?? false,
  };
}

export function sampleWindows(): ListedWindow[] {
  return [
    win(4194311, 2101, 'Firefox', 'firefox', 'Quarterly plan - Google Docs', { x: 0, y: 0, w: 1440, h: 900 }, 0),
    win(6291462, 2230, 'Terminal', 'org.gnome.Terminal', '~/src/brelvano', { x: 80, y: 60, w: 960, h: 600 }, 1),
    win(8388614, 2311, 'Code', 'code', 'store.ts - brelvano - Visual Studio Code', { x: 0, y: 0, w: 1600, h: 1000 }, 2),
    win(4194400, 2101, 'Firefox', 'firefox', 'Roadmap board', { x: 40, y: 40, w: 1280, h: 800 }, 3),
    win(10485766, 2420, 'LibreOffice Calc', 'libreoffice-calc', 'budget.ods', { x: 120, y: 80, w: 1200, h: 800 }, 4),
    win(12582918, 2533, 'Inkscape', 'org.inkscape.Inkscape', 'logo.svg', { x: 60, y: 30, w: 1280, h: 720 }, 5),
    win(14680070, 2601, 'Files', 'org.gnome.Nautilus', 'Downloads', { x: 10, y: 10, w: 900, h: 600 }, 6, { hidden: true, workApp: false }),
    win(16777222, 2702, 'Rhythmbox', 'org.gnome.Rhythmbox3', 'Now playing', { x: 10, y: 10, w: 800, h: 600 }, 7, { hidden: true, workApp: false }),
  ];
}

export function testPatternWindows(): ListedWindow[] {
  return [
    win(9000001, 0, 'Brelvano', null, 'Test pattern 1', { x: 0, y: 0, w: 1600, h: 1000 }, 9000001),
    win(9000002, 0, 'Brelvano', null, 'Test pattern 2', { x: 0, y: 0, w: 1280, h: 960 }, 9000002),
    win(9000003, 0, 'Brelvano', null, 'Test pattern 3', { x: 0, y: 0, w: 720, h: 1280 }, 9000003),
  ];
}

export function isTestPattern(id: number | null | undefined): boolean {
  return id === 9000001 || id === 9000002 || id === 9000003;
}

const PALETTE = ['#3b82f6', '#f97316', '#10b981', '#a855f7', '#ef4444', '#eab308', '#14b8a6', '#64748b'];

function b64(text: string): string {
  return btoa(unescape(encodeURIComponent(text)));
}

export function thumbnailDataUrl(id: number, w: number, h: number): string {
  const c = PALETTE[id % PALETTE.length];
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">` +
    `<rect width="${w}" height="${h}" fill="#f3f4f6"/><rect width="${w}" height="${Math.round(h * 0.08)}" fill="${c}"/>` +
    `<rect x="${w * 0.08}" y="${h * 0.2}" width="${w * 0.5}" height="${h * 0.06}" fill="#cbd5e1"/>` +
    `<rect x="${w * 0.08}" y="${h * 0.32}" width="${w * 0.8}" height="${h * 0.04}" fill="#e2e8f0"/>` +
    `<rect x="${w * 0.08}" y="${h * 0.4}" width="${w * 0.7}" height="${h * 0.04}" fill="#e2e8f0"/></svg>`;
  return `data:image/svg+xml;base64,${b64(svg)}`;
}

export function iconDataUrl(seed: number): string {
  const c = PALETTE[seed % PALETTE.length];
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32"><rect width="32" height="32" rx="7" fill="${c}"/>` +
    `<rect x="8" y="8" width="16" height="16" rx="3" fill="#ffffff" fill-opacity="0.85"/></svg>`;
  return `data:image/svg+xml;base64,${b64(svg)}`;
}
