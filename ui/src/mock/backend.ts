// The mock back end: used only outside the application shell (a plain browser). It keeps sample
// state in memory, answers in the native reply forms and sends the same events. Scenario words
// come from the query parameter `mock`, comma-separated:
//   sessions: draft, paused, live (with n<k> sources, 2 by default), layouts freeform, filmstrip,
//     follow; blur (the first source whole-blurred, a region on the second)
//   windows: hidden (a window hidden on its own), xss (a window titled as markup),
//     windows<k> (k extra windows), combos (one saved combo), noalpha (an imported overlay without alpha)
//   permissions: denied, restart, axdenied; first run: onboarding; macos (the Mac texts)
//   settings: usagenotice, usagestats, optin, light, customtheme, nonudge, guide<k>
//   others: call (a Zoom call; app:<name> renames it), update, toast, fitdone (fitting all windows succeeds)
//   settings page: reason:<always|call|presenter> (hidden for that reason), allowance:<secs> (a running
//     allowance), hide:<appId> and allow:<appId> (seeds of hiddenApps and shownApps), workapps (a catalogue)
//   native preview: native (set_preview_placement answers true, so the page sends placement and chrome)
//   failures: fail-<command> (fails with "internal"), na-<command> (answers "notImplemented")
import type { LayoutKind, ListedWindow, Placement, Rect, SessionSource, SessionState } from '../types';
import { defaultSettings, iconDataUrl, isTestPattern, sampleWindows, testPatternWindows, themePresets, thumbnailDataUrl } from './data';

type Handler = (payload: any) => void;

class CommandError extends Error {
  constructor(readonly code: string, message: string) {
    super(message);
  }
}

const listeners = new Map<string, Set<Handler>>();
const calls: { cmd: string; args: any }[] = [];

function readScenario(): Set<string> {
  try {
    const raw = new URLSearchParams(window.location.search).get('mock') ?? '';
    return new Set(raw.split(',').map((w) => w.trim()).filter(Boolean));
  } catch {
    return new Set();
  }
}

const scenario = readScenario();
const has = (w: string) => scenario.has(w);
const wordValue = (prefix: string): string | null => {
  for (const w of scenario) if (w.startsWith(prefix)) return w.slice(prefix.length);
  return null;
};

const settings: Record<string, any> = defaultSettings();
if (has('customtheme')) {
  settings.customTheme = { ...themePresets()[1], id: 'custom', name: 'Custom', background: { kind: 'solid', color: '#7c3aed' } };
}
if (has('light')) settings.appTheme = 'light';
if (has('usagenotice')) settings.usageStats = null;
if (has('nonudge')) settings.liveNudge = false;
const wordValues = (prefix: string): string[] => [...scenario].filter((w) => w.startsWith(prefix)).map((w) => w.slice(prefix.length));
settings.hiddenApps = wordValues('hide:');
settings.shownApps = wordValues('allow:');
const guide = wordValue('guide');
if (guide !== null) settings.shareGuideShown = Number(guide) || 0;
if (has('usagestats')) settings.usageStats = true;

let windows: ListedWindow[] = sampleWindows();
if (has('xss')) {
  windows.unshift({ ...windows[2], id: 20971526, pid: 2999, appName: '<b>Evil</b> app', appId: 'evil', title: '<img src=x onerror=alert(1)>', zOrder: -1 });
}
if (has('hidden')) {
  windows = windows.map((w) => (w.id === 12582918 ? { ...w, windowHidden: true } : w));
}
const many = wordValue('windows');
if (many !== null) {
  const n = Number(many) || 0;
  for (let i = 0; i < n; i++) {
    windows.push({ ...windows[0], id: 30000000 + i, title: `Extra window ${i + 1}`, appName: `App ${i + 1}`, appId: `app${i + 1}`, zOrder: 100 + i });
  }
}
const testPatterns = testPatternWindows();

let permission: string = has('denied') ? 'denied' : has('restart') ? 'restartRequired' : 'notRequired';
let axPermission = has('axdenied') ? 'denied' : 'granted';
const firstRun = has('onboarding');
const platform = has('macos') ? 'macos' : 'linux';
const hiddenWindows = new Set<number>();
let toolState = { tool: 'move', color: 'red', fading: true, blurStyle: 'blur' };
const callState = has('call')
  ? { inCall: true, app: { name: wordValue('app:') ?? 'Zoom', bundleId: null, exe: null }, source: 'mic', presenterReady: true }
  : { inCall: false, app: null, source: null, presenterReady: false };

const canvasFor = (res: string) => (res === '720p' ? { width: 1280, height: 720 } : res === '1440p' ? { width: 2560, height: 1440 } : { width: 1920, height: 1080 });

interface MockSession {
  status: SessionState['status'];
  sources: SessionSource[];
  layout: LayoutKind;
  focus: number | null;
  boost: number | null;
  freeform: { source: number; rect: Rect }[];
  hasShared: boolean;
  nextSource: number;
  nextRegion: number;
  nextStroke: number;
}

let session: MockSession | null = null;

let combos: any[] = has('combos') ? [{
  version: 2, id: 'c1', name: 'Planning', layout: 'autoGrid', focusIndex: null, hotkey: null,
  sources: [
    { app: { bundleId: 'firefox', exePath: null, appName: 'Firefox' }, title: 'Quarterly plan - Google Docs', titlePattern: null, blurRegions: [], wholeWindowBlur: null },
    { app: { bundleId: 'org.gnome.Terminal', exePath: null, appName: 'Terminal' }, title: '~/src/brelvano', titlePattern: null, blurRegions: [], wholeWindowBlur: null },
  ],
}] : [];
let comboSeq = 1;

function emit(event: string, payload: unknown): void {
  const set = listeners.get(event);
  if (!set) return;
  const copy = JSON.parse(JSON.stringify(payload ?? null));
  for (const h of [...set]) {
    try {
      h(copy);
    } catch (e) {
      console.error(e);
    }
  }
}

function findWindow(id: number): ListedWindow | undefined {
  return windows.find((w) => w.id === id) ?? testPatterns.find((w) => w.id === id);
}

function fit(cell: Rect, aspect: number): Rect {
  let w = cell.w, h = cell.w / aspect;
  if (h > cell.h) {
    h = cell.h;
    w = h * aspect;
  }
  return { x: cell.x + (cell.w - w) / 2, y: cell.y + (cell.h - h) / 2, w, h };
}

function aspectOf(s: SessionSource): number {
  if (s.frameSize && s.frameSize.height > 0) return s.frameSize.width / s.frameSize.height;
  return 1.6;
}

function mainSource(s: MockSession): number | null {
  if (!s.sources.length) return null;
  if (s.layout === 'focusFilmstrip') return s.focus ?? s.sources[0].id;
  if (s.layout === 'followActive') return s.sources[0].id;
  return null;
}

function plan(s: MockSession): Placement[] {
  const canvas = canvasFor(settings.outputResolution);
  const pad = (settings.padding ?? 16) * (canvas.height / 1080);
  const top = (settings.canvasTheme?.frameInsets?.top ?? 0) * (canvas.height / 1080);
  const area: Rect = { x: pad, y: top + pad, w: canvas.width - 2 * pad, h: canvas.height - top - 2 * pad };
  const n = s.sources.length;
  if (!n) return [];
  const cells = new Map<number, Rect>();
  const grid = (ids: number[], r: Rect) => {
    const cols = Math.ceil(Math.sqrt(ids.length));
    const rows = Math.ceil(ids.length / cols);
    const cw = (r.w - pad * (cols - 1)) / cols;
    const ch = (r.h - pad * (rows - 1)) / rows;
    ids.forEach((id, i) => {
      const c = i % cols, row = Math.floor(i / cols);
      cells.set(id, { x: r.x + c * (cw + pad), y: r.y + row * (ch + pad), w: cw, h: ch });
    });
  };
  const ids = s.sources.map((x) => x.id);
  if (s.boost !== null && ids.includes(s.boost)) {
    cells.set(s.boost, area);
  } else if (s.layout === 'focusFilmstrip' || s.layout === 'followActive') {
    const main = mainSource(s)!;
    const rest = ids.filter((i) => i !== main);
    if (!rest.length) cells.set(main, area);
    else if (s.layout === 'focusFilmstrip') {
      const stripH = area.h * 0.22;
      cells.set(main, { x: area.x, y: area.y, w: area.w, h: area.h - stripH - pad });
      const w = (area.w - pad * (rest.length - 1)) / rest.length;
      rest.forEach((id, i) => cells.set(id, { x: area.x + i * (w + pad), y: area.y + area.h - stripH, w, h: stripH }));
    } else {
      const sideW = area.w * 0.25;
      cells.set(main, { x: area.x, y: area.y, w: area.w - sideW - pad, h: area.h });
      const h = (area.h - pad * (rest.length - 1)) / rest.length;
      rest.forEach((id, i) => cells.set(id, { x: area.x + area.w - sideW, y: area.y + i * (h + pad), w: sideW, h }));
    }
  } else if (s.layout === 'freeform') {
    grid(ids, area);
    for (const f of s.freeform) if (cells.has(f.source)) cells.set(f.source, f.rect);
  } else {
    grid(ids, area);
  }
  return s.sources.filter((x) => cells.has(x.id)).map((x) => ({ id: x.id, cell: cells.get(x.id)!, rect: fit(cells.get(x.id)!, aspectOf(x)) }));
}

function snapshot(): SessionState {
  const canvas = canvasFor(settings.outputResolution);
  const inkTool = { tool: 'pen', color: 'red', width: 4, fading: true };
  if (!session) {
    return { status: 'idle', canvas, sources: [], layout: 'autoGrid', focus: null, boost: null, inkTool, freeform: [], placements: [], badge: null, hasShared: false };
  }
  const badge = settings.badgeEnabled ? { x: canvas.width - 260, y: 24, w: 236, h: 44 } : null;
  return {
    status: session.status, canvas, sources: session.sources, layout: session.layout, focus: session.focus,
    boost: session.boost, inkTool, freeform: session.freeform, placements: plan(session), badge, hasShared: session.hasShared,
  };
}

function publish(): SessionState {
  const s = snapshot();
  emit('session_state_changed', s);
  return s;
}

function requireSession(): MockSession {
  if (!session) throw new CommandError('noSession', "Brelvano Presenter isn't open");
  return session;
}

function findSource(id: number): SessionSource {
  const s = requireSession();
  const src = s.sources.find((x) => x.id === id);
  if (!src) throw new CommandError('notFound', `unknown source ${id}`);
  return src;
}

function newSource(s: MockSession, windowId: number, hidden: boolean): SessionSource {
  const w = findWindow(windowId);
  if (!w) throw new CommandError('notFound', `window ${windowId} not found or no longer shareable`);
  if (s.sources.length >= 6) throw new CommandError('invalidArgument', 'you can share at most 6 windows at once');
  if (s.sources.some((x) => x.window === windowId)) throw new CommandError('invalidArgument', `window ${windowId} is already a source`);
  const src: SessionSource = {
    id: s.nextSource++, kind: 'window', window: windowId, appName: w.appName, title: w.title,
    status: { kind: 'starting' }, frameSize: null, wholeBlur: hidden ? 'blur' : null, blurRegions: [],
  };
  s.sources.push(src);
  const id = src.id;
  setTimeout(() => {
    const live = session?.sources.find((x) => x.id === id);
    if (!live || live.status.kind !== 'starting') return;
    live.status = w.isMinimized ? { kind: 'minimized' } : { kind: 'live' };
    live.frameSize = { width: Math.round(w.frame.w), height: Math.round(w.frame.h) };
    emit('source_state_changed', live);
    publish();
  }, 40);
  return src;
}

function startSession(windowIds: number[], present: boolean, layout: LayoutKind | null, hidden: number[]): SessionState {
  if (!present && windowIds.length === 0) throw new CommandError('invalidArgument', 'pick a window to start a draft');
  if (session) throw new CommandError('sessionActive', 'Brelvano Presenter is already open');
  session = {
    status: present ? (settings.startWithSharingOff ? 'paused' : 'live') : 'draft',
    sources: [], layout: layout ?? 'autoGrid', focus: null, boost: null, freeform: [],
    hasShared: present && !settings.startWithSharingOff, nextSource: 1, nextRegion: 1, nextStroke: 1,
  };
  for (const id of windowIds.slice(0, 6)) newSource(session, id, hidden.includes(id));
  return publish();
}

function dropSource(sourceId: number, targetId: number): string | null {
  const s = requireSession();
  findSource(sourceId);
  findSource(targetId);
  if (sourceId === targetId || s.boost !== null) return null;
  const order = s.sources.map((x) => x.id);
  const from = order.indexOf(sourceId), to = order.indexOf(targetId);
  const swap = () => {
    const a = s.sources[from];
    s.sources[from] = s.sources[to];
    s.sources[to] = a;
  };
  if (s.layout === 'focusFilmstrip' || s.layout === 'followActive') {
    const main = mainSource(s);
    if (main === sourceId || main === targetId) {
      swap();
      if (s.layout === 'focusFilmstrip') s.focus = main === sourceId ? targetId : sourceId;
      publish();
      return 'promote';
    }
    const [moved] = s.sources.splice(from, 1);
    s.sources.splice(to, 0, moved);
    publish();
    return 'move';
  }
  swap();
  publish();
  return 'swap';
}

function listedWindows(includeTestPatterns: boolean): ListedWindow[] {
  const marked = windows.map((w) => ({ ...w, windowHidden: w.windowHidden || hiddenWindows.has(w.id), hidden: w.hidden || isHiddenApp(w.appId) }));
  return includeTestPatterns ? [...marked, ...testPatterns] : marked;
}

function isHiddenApp(appId: string | null): boolean {
  if (!appId) return false;
  const key = appId.toLowerCase();
  return (settings.hiddenApps as string[]).some((a) => a.toLowerCase() === key);
}

function usageState() {
  const configured = has('usagenotice') || has('usagestats');
  const choice = settings.usageStats ?? null;
  return {
    choice, sending: choice === true && configured, optInRegion: has('optin'), noticeDefault: !has('optin'),
    noticeDue: choice === null, configured,
    events: [
      { name: 'app_launched', description: 'Brelvano started.' },
      { name: 'onboarding_step / onboarding_completed', description: 'Which first-run step you reached.' },
      { name: 'draft_started / went_live / paused', description: 'You started a draft, went Live, or paused.' },
    ],
    common: 'Every event also carries the app version, the system version and a random install id.',
  };
}

// Linux: always capturable, with no reason. The macOS states come from scenario words.
const captureReason: string | null = wordValue('reason:');
// A scenario's allowance starts with the first question about it, so that a slow start takes none of it.
let allowanceUntil: number | null = null;
let allowanceSeed: number | null = wordValue('allowance:') !== null ? Number(wordValue('allowance:')) : null;

function captureState() {
  if (allowanceSeed !== null) {
    allowanceUntil = Date.now() + allowanceSeed * 1000;
    allowanceSeed = null;
  }
  const left = allowanceUntil === null ? null : Math.max(0, Math.ceil((allowanceUntil - Date.now()) / 1000));
  if (left !== null && left > 0) return { captureMode: settings.captureMode, capturable: true, reason: null, allowanceSecsLeft: left };
  return { captureMode: settings.captureMode, capturable: captureReason === null, reason: captureReason, allowanceSecsLeft: null };
}

let subscribed: number[] = [];
let thumbTimer: ReturnType<typeof setTimeout> | null = null;

function sendThumbnails(): void {
  thumbTimer = null;
  for (const id of subscribed) {
    const w = findWindow(id);
    if (!w) continue;
    const width = 320, height = Math.max(16, Math.round((320 * w.frame.h) / Math.max(1, w.frame.w)));
    emit('thumbnail_updated', { window: id, width, height, dataUrl: thumbnailDataUrl(id, width, height) });
  }
}

const failing = new Set([...scenario].filter((w) => w.startsWith('fail-')).map((w) => w.slice(5)));
const missing = new Set([...scenario].filter((w) => w.startsWith('na-')).map((w) => w.slice(3)));

const handlers: Record<string, (a: any) => unknown> = {
  get_app_info: () => ({ version: '0.1.0', platform, firstRun }),
  complete_onboarding: () => null,
  get_settings: () => settings,
  set_settings: (a) => {
    if (!a || typeof a.settings !== 'object' || a.settings === null) throw 'invalid args `settings` for command `set_settings`: command set_settings missing required key settings';
    if (a.settings.frameRate !== 30 && a.settings.frameRate !== 60) throw new CommandError('invalidArgument', `frameRate must be 30 or 60, got ${a.settings.frameRate}`);
    const keepUsage = settings.usageStats;
    Object.assign(settings, a.settings, { usageStats: keepUsage });
    if (session) publish();
    return settings;
  },
  get_session_state: () => snapshot(),
  get_permission_state: () => permission,
  request_permission: () => permission,
  open_screen_recording_settings: () => null,
  restart_app: () => null,
  list_themes: () => themePresets(),
  get_tool_state: () => toolState,
  set_tool_state: (a) => {
    toolState = { ...a.state };
    emit('tool_state_changed', toolState);
    return toolState;
  },
  get_usage_stats: () => usageState(),
  set_usage_stats: (a) => {
    settings.usageStats = !!a.enabled;
    return usageState();
  },
  track_event: () => null,
  get_capture_state: () => captureState(),
  allow_screenshots: () => {
    if (captureReason !== null) allowanceUntil = Date.now() + 300_000;
    return captureState();
  },
  hide_again: () => {
    allowanceUntil = null;
    return captureState();
  },
  get_call_state: () => callState,
  get_window_size_state: () => ({ resized: [], unsupported: [] }),
  get_accessibility_permission: () => axPermission,
  open_accessibility_settings: () => null,
  check_for_updates: () => ({ currentVersion: '0.1.0', available: has('update') ? { version: '0.2.0', notes: 'Faster previews.' } : null }),
  install_update: () => null,
  list_windows: (a) => {
    if (permission === 'denied' && !a.includeTestPatterns) throw new CommandError('permissionDenied', 'screen recording permission not granted');
    if (permission === 'denied') return [...testPatterns];
    return listedWindows(!!a.includeTestPatterns);
  },
  get_app_icon: (a) => {
    const w = findWindow(a.window);
    return w && !isTestPattern(w.id) ? iconDataUrl(w.pid) : null;
  },
  subscribe_thumbnails: (a) => {
    subscribed = [...new Set<number>(a.windows ?? [])].slice(0, 64);
    if (!thumbTimer) thumbTimer = setTimeout(sendThumbnails, 20);
    return null;
  },
  unsubscribe_thumbnails: () => {
    subscribed = [];
    return null;
  },
  list_combos: () => combos,
  get_combo_availability: () => combos.map((c) => ({
    id: c.id,
    sources: c.sources.map((src: any) => {
      const w = windows.find((x) => x.appName === src.app.appName && !x.isMinimized);
      return { app: src.app, title: src.title, matched: w?.id ?? null, running: !!w };
    }),
  })),
  start_combo: (a) => {
    const c = combos.find((x) => x.id === a.id);
    if (!c) throw new CommandError('notFound', `combo ${a.id} not found`);
    const ids = c.sources.map((src: any) => windows.find((w) => w.appName === src.app.appName)?.id).filter((id: number | undefined) => id !== undefined);
    return startSession(ids, false, c.layout, []);
  },
  save_combo: (a) => {
    const s = requireSession();
    const saved = {
      version: 2, id: a.id ?? `c${++comboSeq}`, name: String(a.name).trim(), layout: s.layout, focusIndex: null,
      sources: s.sources.map((src) => ({
        app: { bundleId: findWindow(src.window!)?.appId ?? null, exePath: null, appName: src.appName }, title: src.title, titlePattern: null,
        blurRegions: src.blurRegions.map((r) => ({ rectNormalized: r.rectNormalized, style: r.style })), wholeWindowBlur: src.wholeBlur,
      })),
      hotkey: null as string | null,
    };
    const at = combos.findIndex((x) => x.id === saved.id);
    if (at >= 0) combos[at] = { ...saved, name: combos[at].name, hotkey: combos[at].hotkey };
    else combos.push(saved);
    return combos.find((x) => x.id === saved.id);
  },
  rename_combo: (a) => {
    const c = combos.find((x) => x.id === a.id);
    if (!c) throw new CommandError('notFound', `combo ${a.id} not found`);
    c.name = String(a.name).trim();
    return c;
  },
  reorder_combos: (a) => {
    const order: string[] = a.order ?? [];
    if (order.length !== combos.length || !combos.every((c) => order.includes(c.id))) throw new CommandError('invalidArgument', 'order must list every combo once');
    combos = order.map((id) => combos.find((c) => c.id === id));
    return null;
  },
  delete_combo: (a) => {
    combos = combos.filter((c) => c.id !== a.id);
    return null;
  },
  set_hotkey_recording: () => null,
  set_combo_hotkey: (a) => {
    const c = combos.find((x) => x.id === a.id);
    if (!c) throw new CommandError('notFound', `combo ${a.id} not found`);
    c.hotkey = a.hotkey ?? null;
    return c;
  },
  set_app_hidden: (a) => {
    if (!a.appId) throw new CommandError('invalidArgument', 'appId must not be empty');
    const list: string[] = settings.hiddenApps.filter((x: string) => x.toLowerCase() !== String(a.appId).toLowerCase());
    if (a.hidden) list.push(a.appId);
    settings.hiddenApps = list;
    return settings;
  },
  set_window_hidden: (a) => {
    if (a.hidden) hiddenWindows.add(a.windowId);
    else hiddenWindows.delete(a.windowId);
    return !!a.hidden;
  },
  reset_app_visibility: (a) => {
    const other = (x: string) => x.toLowerCase() !== String(a.appId).toLowerCase();
    settings.hiddenApps = settings.hiddenApps.filter(other);
    settings.shownApps = settings.shownApps.filter(other);
    return settings;
  },
  start_session: (a) => {
    const r = a.request;
    if (!r || !Array.isArray(r.windows)) throw 'invalid args `request` for command `start_session`: missing field `windows`';
    return startSession(r.windows, r.present !== false, r.layout ?? null, r.hidden ?? []);
  },
  add_source: (a) => {
    const s = requireSession();
    const src = newSource(s, a.window, !!a.hidden);
    publish();
    return src;
  },
  remove_source: (a) => {
    const s = requireSession();
    findSource(a.source);
    s.sources = s.sources.filter((x) => x.id !== a.source);
    s.freeform = s.freeform.filter((f) => f.source !== a.source);
    if (s.focus === a.source) s.focus = null;
    if (s.boost === a.source) s.boost = null;
    if (s.status === 'draft' && s.sources.length === 0) session = null;
    publish();
    return null;
  },
  stop_session: () => {
    session = null;
    publish();
    return null;
  },
  open_presenter: (a) => {
    const s = requireSession();
    s.status = a.live ? 'live' : settings.startWithSharingOff ? 'paused' : 'live';
    if (s.status === 'live') s.hasShared = true;
    return publish();
  },
  set_sharing: (a) => {
    const s = requireSession();
    if (s.status === 'draft') throw new CommandError('noSession', 'Nothing is shared yet: Go Live first');
    s.status = a.sharing ? 'live' : 'paused';
    if (a.sharing) s.hasShared = true;
    publish();
    return null;
  },
  set_layout: (a) => {
    const s = requireSession();
    s.layout = a.layout;
    s.boost = null;
    if (a.layout === 'focusFilmstrip' && s.focus === null && s.sources.length) s.focus = s.sources[0].id;
    if (a.layout === 'freeform' && !s.freeform.length) s.freeform = plan(s).map((p) => ({ source: p.id, rect: p.cell }));
    publish();
    return null;
  },
  reorder_sources: (a) => {
    const s = requireSession();
    const ids = s.sources.map((x) => x.id);
    const order: number[] = a.order ?? [];
    if (order.length !== ids.length || !ids.every((i) => order.includes(i))) throw new CommandError('invalidArgument', 'reorder list must be a permutation of the current sources');
    s.sources = order.map((id) => s.sources.find((x) => x.id === id)!);
    publish();
    return null;
  },
  drop_source: (a) => dropSource(a.source, a.target),
  focus_source: (a) => {
    const s = requireSession();
    if (a.source === null || a.source === undefined) {
      s.boost = null;
      publish();
      return mainSource(s);
    }
    findSource(a.source);
    if (a.toggle) s.boost = s.boost === a.source ? null : a.source;
    else if (s.layout === 'focusFilmstrip') s.focus = a.source;
    else s.boost = s.boost === a.source ? null : a.source;
    publish();
    return s.boost ?? mainSource(s);
  },
  set_freeform_rect: (a) => {
    const s = requireSession();
    findSource(a.source);
    s.freeform = [...s.freeform.filter((f) => f.source !== a.source), { source: a.source, rect: a.rect }];
    publish();
    return null;
  },
  set_source_blur: (a) => {
    const src = findSource(a.source);
    src.wholeBlur = a.style ?? null;
    publish();
    return null;
  },
  add_blur_region: (a) => {
    const s = requireSession();
    const src = findSource(a.source);
    const id = s.nextRegion++;
    src.blurRegions.push({ id, source: src.id, rectNormalized: a.rect, style: a.style ?? 'blur' });
    publish();
    return id;
  },
  update_blur_region: (a) => {
    const s = requireSession();
    for (const src of s.sources) {
      const r = src.blurRegions.find((x) => x.id === a.region);
      if (r) {
        r.rectNormalized = a.rect;
        if (a.style) r.style = a.style;
        publish();
        return null;
      }
    }
    throw new CommandError('notFound', `unknown blur region ${a.region}`);
  },
  remove_blur_region: (a) => {
    const s = requireSession();
    for (const src of s.sources) src.blurRegions = src.blurRegions.filter((x) => x.id !== a.region);
    publish();
    return null;
  },
  ink_begin: () => requireSession().nextStroke++,
  ink_points: () => null,
  ink_end: () => null,
  undo_ink: () => {
    requireSession();
    emit('ink_command', { op: 'undo', scope: 'all' });
    return null;
  },
  clear_ink: () => {
    requireSession();
    emit('ink_command', { op: 'clear', scope: 'all' });
    return null;
  },
  bring_window_to_front: (a) => ({ source: a.source, windowRaised: axPermission === 'granted', needsAccessibility: axPermission !== 'granted' }),
  // Under `native` the mock takes the placement as the shell does, so the page sends its chrome.
  set_preview_placement: () => has('native'),
  set_preview_chrome: () => null,
  fit_window_to_cell: (a) => ({ source: a.source, action: 'fit', level: 'info', message: 'Fitted the window to its cell.' }),
  fit_window_sharp: (a) => ({ source: a.source, action: 'sharp', level: 'info', message: 'Sized the window 1:1.' }),
  restore_window_size: (a) => ({ source: a.source, action: 'restore', level: 'info', message: 'Restored the window size.' }),
  fit_all_windows: () => (has('fitdone') && session
    ? { action: 'fit', automatic: false, done: session.sources.map((x) => x.id), partial: [], skipped: [], level: 'info', message: 'Fitted the windows to their cells.' }
    : { action: 'fit', automatic: false, done: [], partial: [], skipped: [], level: 'info', message: 'Nothing to fit.' }),
  restore_all_windows: () => ({ action: 'restore', automatic: false, done: [], partial: [], skipped: [], level: 'info', message: 'Nothing to restore.' }),
  list_work_apps: () => (has('workapps') ? [
    { name: 'Firefox', kind: 'browser' }, { name: 'Google Chrome', kind: 'browser' }, { name: 'GNOME Terminal', kind: 'terminal' },
    { name: 'Visual Studio Code', kind: 'code' }, { name: 'LibreOffice', kind: 'office' }, { name: 'Inkscape', kind: 'design' },
  ] : []),
  get_theme_image_preview: () => null,
  open_external: () => null,
};

export async function mockCall(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
  await new Promise((r) => setTimeout(r, 1));
  if (missing.has(cmd)) throw new CommandError('notImplemented', `unsupported: ${cmd}`);
  if (failing.has(cmd)) throw new CommandError('internal', `${cmd} failed in the mock`);
  const h = handlers[cmd];
  if (!h) throw `Command ${cmd} not found`;
  try {
    return JSON.parse(JSON.stringify(h(args ?? {}) ?? null));
  } catch (e) {
    if (e instanceof CommandError) throw { code: e.code, message: e.message };
    throw e;
  }
}

export function mockListen(event: string, handler: Handler): () => void {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(handler);
  return () => set!.delete(handler);
}

// Imports answer as the program does, with a fixed name per kind; `noalpha` makes an overlay
// opaque. `fail-import_theme_image` and `na-import_theme_image` fail it as for any command.
export async function mockImportImage(bytes: ArrayBuffer, kind: string): Promise<unknown> {
  calls.push({ cmd: 'import_theme_image', args: { kind, size: bytes.byteLength } });
  await new Promise((r) => setTimeout(r, 1));
  if (kind !== 'background' && kind !== 'overlay') throw { code: 'invalidArgument', message: `brelvano-image-kind must be background or overlay, got Some("${kind}")` };
  if (missing.has('import_theme_image')) throw { code: 'notImplemented', message: 'unsupported: import_theme_image' };
  if (failing.has('import_theme_image')) throw { code: 'internal', message: 'import_theme_image failed in the mock' };
  const file = `${(kind === 'background' ? 'b' : 'c').repeat(64)}.png`;
  const preview = thumbnailDataUrl(kind === 'background' ? 1 : 2, 64, 36);
  return { file, width: 1920, height: 1080, hasAlpha: kind === 'background' || !has('noalpha'), preview };
}

// Scenario sessions exist before the page asks for anything.
(function seed() {
  const n = Math.min(6, Math.max(1, Number(wordValue('n')) || 2));
  const ids = [...windows.filter((w) => !w.hidden && !w.windowHidden).map((w) => w.id)].slice(0, n);
  if (has('draft') || has('live') || has('paused')) {
    startSession(ids, !has('draft'), has('freeform') ? 'freeform' : has('filmstrip') ? 'focusFilmstrip' : has('follow') ? 'followActive' : 'autoGrid', has('blur') ? [ids[0]] : []);
    const s = session!;
    if (has('live')) {
      s.status = 'live';
      s.hasShared = true;
    }
    if (has('filmstrip')) s.focus = s.sources[0]?.id ?? null;
    if (has('blur') && s.sources[1]) s.sources[1].blurRegions.push({ id: s.nextRegion++, source: s.sources[1].id, rectNormalized: { x: 0.1, y: 0.1, w: 0.3, h: 0.2 }, style: 'blur' });
    if (has('freeform')) s.freeform = plan(s).map((p) => ({ source: p.id, rect: p.cell }));
    for (const src of s.sources) {
      src.status = { kind: 'live' };
      const w = findWindow(src.window!)!;
      src.frameSize = { width: w.frame.w, height: w.frame.h };
    }
  }
  if (has('toast')) setTimeout(() => emit('toast', { level: 'warn', message: 'Firefox is minimized. Viewers see its last frame, dimmed.' }), 200);
})();

// Test hooks: only the mock exposes them, never the shell.
(window as any).__BRELVANO_MOCK__ = {
  calls,
  emit,
  setPermission: (p: string) => {
    permission = p;
  },
  setAccessibility: (p: string) => {
    axPermission = p;
  },
  setCall: (c: any) => {
    Object.assign(callState, c);
    emit('call_state_changed', callState);
  },
  session: () => snapshot(),
  settings: () => settings,
  closeWindow: (id: number) => {
    const src = session?.sources.find((x) => x.window === id);
    if (src) {
      src.status = { kind: 'closed' };
      emit('source_state_changed', src);
    }
  },
};
