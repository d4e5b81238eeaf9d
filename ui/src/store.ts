// StudioStore: the page's one reactive state, with the actions every view shares.
import { batch, computed, signal } from '@preact/signals';
import { ApiError, invokeCommand, toApiError } from './bridge';
import { applyAppearance, DEFAULT_ACCENT_HEX, type Scheme } from './appearance';
import { permissionTexts } from './texts';
import { focusToggleAnnouncement } from './preview/arrange';
import type {
  AppInfo, BlurStyle, CallState, CaptureState, ComboAvailability, LayoutKind, ListedWindow, PermissionState,
  SessionSource, SessionState, SessionTemplate, Settings, Toast, ToastAction, ToastLevel, ToolState,
  UsageStatsState, View, WindowSizeState, WorkApp,
} from './types';
import { isSectionId } from './settingsRows';

export const MAX_SOURCES = 6;
export const MAX_TOASTS = 6;
export const LAYOUT_ORDER: LayoutKind[] = ['autoGrid', 'focusFilmstrip', 'followActive', 'freeform'];
export const INK_TOOLS = ['pen', 'highlighter', 'arrow', 'laser'];

export type PanelSection = 'canvas' | 'tools' | 'themes' | 'combos';

// Application ids compare by their last path component, case-insensitively.
export function appKey(id: string | null | undefined): string {
  if (!id) return '';
  const parts = id.trim().split(/[\\/]/);
  return (parts[parts.length - 1] ?? '').toLowerCase();
}

export function countsAsHidden(w: ListedWindow): boolean {
  return !!w.hidden || !!w.windowHidden;
}

// The program's own test-pattern windows (BRELVANO_CAPTURE=test).
const TEST_PATTERN_IDS = new Set([9000001, 9000002, 9000003]);
export const isTestPatternWindow = (id: number | null | undefined) => id != null && TEST_PATTERN_IDS.has(id);

export function todayString(d = new Date()): string {
  const p = (n: number, len: number) => String(n).padStart(len, '0');
  return `${p(d.getFullYear(), 4)}-${p(d.getMonth() + 1, 2)}-${p(d.getDate(), 2)}`;
}

// A failure the shell or the back end gives when a command is not there (yet).
export function isUnavailable(e: unknown): boolean {
  if (!(e instanceof ApiError)) return false;
  if (e.code === 'notImplemented') return true;
  if (e.code !== 'internal') return false;
  const m = e.message.toLowerCase();
  return /command.*not found/.test(m) || m.includes('unknown command') || m.includes('not allowed');
}

export class Studio {
  // StudioStore members, with their initial values.
  readonly ready = signal(false);
  readonly view = signal<View>('picker');
  readonly platform = signal('linux');
  readonly appInfo = signal<AppInfo | null>(null);
  readonly session = signal<SessionState | null>(null);
  readonly settings = signal<Settings | null>(null);
  readonly windows = signal<ListedWindow[]>([]);
  readonly windowsError = signal<string | null>(null);
  readonly permission = signal<PermissionState>('granted');
  readonly combos = signal<SessionTemplate[]>([]);
  readonly availability = signal<Record<string, ComboAvailability>>({});
  readonly themes = signal<any[]>([]);
  readonly themeImages = signal<Record<string, string>>({});
  readonly update = signal<any>(null);
  readonly toasts = signal<Toast[]>([]);
  readonly thumbs = signal<Record<string, string>>({});
  readonly hiddenOpen = signal(false);
  readonly icons = signal<Record<string, string | null>>({});
  readonly pendingLayout = signal<LayoutKind>('autoGrid');
  readonly toolState = signal<ToolState>({ tool: 'move', color: 'red', fading: true, blurStyle: 'blur' });
  readonly busy = signal(false);
  readonly nativePreview = signal(false);
  readonly reorder = signal<{ source: number; before: number | null } | null>(null);
  readonly resolvedTheme = signal<Scheme>('dark');
  readonly selectedSource = signal<number | null>(null);
  readonly windowSizes = signal<WindowSizeState>({ resized: [], unsupported: [] });
  readonly axPermission = signal<PermissionState>('notRequired');
  readonly axAttempted = signal(false);
  readonly axFor = signal<'resize' | 'front'>('resize');
  readonly resizing = signal<number | null>(null);
  readonly resizingAll = signal(false);
  readonly manualFitDone = signal(false);
  readonly call = signal<CallState | null>(null);
  readonly capture = signal<CaptureState | null>(null);
  readonly captureUntil = signal<number | null>(null);
  readonly settingsSection = signal('general');
  readonly usageStats = signal<UsageStatsState | null>(null);
  readonly workApps = signal<WorkApp[]>([]);

  // PanelState.
  readonly panelSection = signal<PanelSection>('combos');
  readonly panelOpen = signal(true);
  readonly shortcutsOpen = signal(false);
  readonly focusSources = signal(0);
  readonly toolsPart = signal<'draw' | 'blur' | null>(null);

  // Screen-reader announcements (polite live region).
  readonly announcement = signal<{ text: string; n: number }>({ text: '', n: 0 });

  readonly active = computed(() => !!this.session.value && this.session.value.status !== 'idle');
  readonly draft = computed(() => this.session.value?.status === 'draft');
  readonly sharing = computed(() => {
    const s = this.session.value?.status;
    return s === 'live' || s === 'paused';
  });

  private toastSeq = 0;
  private settingsSeq = 0;
  private settingsTail: Promise<unknown> = Promise.resolve();
  private listing: Promise<void> | null = null;
  private startingPick: Promise<void> | null = null;
  private sessionEpoch = 0;
  private iconLoads = new Set<string>();
  private previewLoads = new Set<string>();
  private frontReportedMissingAx = false;
  // Page-lifetime flag of the sources notice: a listed window was hidden by default while sharing.
  private noticeFlag = false;
  readonly navigateHooks: ((p: any) => void)[] = [];

  // ---- bridge helpers ----

  pushToast = (level: ToastLevel, message: string, action?: ToastAction, secondary?: ToastAction): number => {
    const id = ++this.toastSeq;
    const kept = this.toasts.value.filter((t) => t.message !== message);
    const next = [...kept, { id, level, message, action, secondary }];
    while (next.length > MAX_TOASTS) next.shift();
    this.toasts.value = next;
    return id;
  };

  dismissToast = (id: number): void => {
    this.toasts.value = this.toasts.value.filter((t) => t.id !== id);
  };

  announce = (text: string): void => {
    this.announcement.value = { text, n: this.announcement.value.n + 1 };
  };

  runAction = async <T>(promise: Promise<T>, label?: string): Promise<T | undefined> => {
    try {
      return await promise;
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      if (isUnavailable(e)) this.pushToast('info', `${label || 'That action'} isn't available yet.`);
      else this.pushToast('error', message);
      if (e instanceof ApiError) this.trackClientEvent({ event: 'error', code: e.code });
      return undefined;
    }
  };

  quietly = async <T>(promise: Promise<T>): Promise<T | undefined> => {
    try {
      return await promise;
    } catch {
      return undefined;
    }
  };

  trackClientEvent = (event: Record<string, unknown>): void => {
    if (this.settings.value?.usageStats !== true) return;
    void this.quietly(invokeCommand('track_event', { event }));
  };

  // ---- appearance ----

  applyAppearanceFromSettings = (): void => {
    const s = this.settings.value;
    if (!s) return;
    this.resolvedTheme.value = applyAppearance(s.appTheme ?? 'dark', s.accentColor ?? DEFAULT_ACCENT_HEX, () => this.applyAppearanceFromSettings());
  };

  // ---- settings queue ----

  private enqueueSettings(task: () => Promise<void>): Promise<void> {
    const run = this.settingsTail.then(task, task);
    this.settingsTail = run.catch(() => {});
    return run;
  }

  private adoptSettings(next: Settings): void {
    this.settings.value = next;
    this.applyAppearanceFromSettings();
  }

  // The patch goes over what the native side holds now, not over this page's copy.
  private async writeSettings(patch: Settings): Promise<Settings> {
    const current = await invokeCommand<Settings>('get_settings');
    return invokeCommand<Settings>('set_settings', { settings: { ...current, ...patch } });
  }

  patchSettings = (patch: Settings): Promise<void> => {
    const n = ++this.settingsSeq;
    if (this.settings.value) this.adoptSettings({ ...this.settings.value, ...patch });
    return this.enqueueSettings(async () => {
      try {
        const reply = await this.writeSettings(patch);
        if (n === this.settingsSeq) this.adoptSettings(reply);
      } catch (e) {
        this.pushToast('error', toApiError(e).message);
        const again = await this.quietly(invokeCommand<Settings>('get_settings'));
        if (again && n === this.settingsSeq) this.adoptSettings(again);
      }
    });
  };

  patchSettingsQuietly = (patch: Settings): Promise<void> => {
    const n = ++this.settingsSeq;
    return this.enqueueSettings(async () => {
      try {
        const reply = await this.writeSettings(patch);
        if (n === this.settingsSeq) this.settings.value = reply;
      } catch {
        // Bookkeeping members: a failure stays silent.
      }
    });
  };

  // set_app_hidden and reset_app_visibility answer with the settings and share the queue.
  settingsCommand = (cmd: string, args: Record<string, unknown>, label?: string): Promise<Settings | undefined> => {
    const n = ++this.settingsSeq;
    let result: Settings | undefined;
    return this.enqueueSettings(async () => {
      const reply = await this.runAction(invokeCommand<Settings>(cmd, args), label);
      if (reply && n === this.settingsSeq) this.adoptSettings(reply);
      result = reply;
    }).then(() => result);
  };

  // ---- session replies ----

  // A reply must not overwrite a session state that an event delivered after the call began.
  beginSessionCall(): number {
    return this.sessionEpoch;
  }

  storeSessionReply(reply: SessionState | undefined, epoch: number): void {
    if (!reply || epoch !== this.sessionEpoch) return;
    this.applySession(reply);
  }

  // ---- window list ----

  isHiddenByDefault = (w: ListedWindow): boolean => {
    if (!w.hidden) return false;
    const hiddenApps: string[] = this.settings.value?.hiddenApps ?? [];
    const key = appKey(w.appId);
    return !hiddenApps.some((a) => appKey(a) === key && key !== '');
  };

  private onListed(list: ListedWindow[]): void {
    batch(() => {
      this.windows.value = list;
      if (this.sharing.value && list.some(this.isHiddenByDefault)) this.noticeFlag = true;
      this.windowsError.value = null;
      const listed = new Set(list.map((w) => String(w.id)));
      const sourceWindows = new Set((this.session.value?.sources ?? []).map((s) => String(s.window)));
      const hidden = new Set(list.filter(countsAsHidden).map((w) => String(w.id)));
      const keep = (id: string) => (listed.has(id) || sourceWindows.has(id));
      const thumbs: Record<string, string> = {};
      for (const [id, url] of Object.entries(this.thumbs.value)) {
        if (!keep(id)) continue;
        if (hidden.has(id) && !this.hiddenOpen.value) continue;
        thumbs[id] = url;
      }
      this.thumbs.value = thumbs;
      const icons: Record<string, string | null> = {};
      for (const [id, url] of Object.entries(this.icons.value)) if (keep(id)) icons[id] = url;
      this.icons.value = icons;
    });
  }

  refreshWindows = (): Promise<void> => {
    if (this.listing) return this.listing;
    this.listing = this.listOnce().finally(() => {
      this.listing = null;
    });
    return this.listing;
  };

  private async listOnce(): Promise<void> {
    const denied = this.permission.value === 'denied';
    try {
      const list = await invokeCommand<ListedWindow[]>('list_windows', { includeTestPatterns: denied });
      this.onListed(list);
      if (denied) {
        const p = await this.quietly(invokeCommand<PermissionState>('get_permission_state'));
        if (p) this.permission.value = p;
        if (p === 'granted') {
          const again = await this.quietly(invokeCommand<ListedWindow[]>('list_windows', { includeTestPatterns: false }));
          if (again) this.onListed(again);
        }
      }
    } catch (e) {
      const err = toApiError(e);
      if (err.code === 'permissionDenied') {
        this.permission.value = 'denied';
        const patterns = await this.quietly(invokeCommand<ListedWindow[]>('list_windows', { includeTestPatterns: true }));
        if (patterns) this.onListed(patterns);
      } else {
        this.windowsError.value = err.message;
      }
    }
  }

  // ---- store actions ----

  sourceForWindow = (windowId: number): SessionSource | undefined =>
    this.session.value?.sources.find((s) => s.window === windowId);

  pickWindow = async (windowId: number, prepare: boolean): Promise<void> => {
    if (this.startingPick) await this.startingPick;
    if (!this.active.value) {
      if (this.busy.value) return;
      this.busy.value = true;
      const epoch = this.beginSessionCall();
      const start = (async () => {
        const reply = await this.runAction(
          invokeCommand<SessionState>('start_session', {
            request: { windows: [windowId], layout: this.pendingLayout.value, present: false, hidden: prepare ? [windowId] : [] },
          }),
          'Picking windows',
        );
        if (reply) {
          this.storeSessionReply(reply, epoch);
          if (this.active.value) this.view.value = 'session';
        }
      })();
      this.startingPick = start;
      try {
        await start;
      } finally {
        this.startingPick = null;
        this.busy.value = false;
      }
      return;
    }
    const source = this.sourceForWindow(windowId);
    if (source) await this.runAction(invokeCommand('remove_source', { source: source.id }));
    else await this.addWindow(windowId, prepare);
  };

  addWindow = async (windowId: number, prepare: boolean): Promise<void> => {
    if ((this.session.value?.sources.length ?? 0) >= MAX_SOURCES) {
      this.pushToast('warn', `You can share up to ${MAX_SOURCES} windows.`);
      return;
    }
    await this.runAction(invokeCommand('add_source', { window: windowId, hidden: prepare }));
  };

  goLive = async (): Promise<void> => {
    if (!this.draft.value || this.busy.value) return;
    this.busy.value = true;
    const epoch = this.beginSessionCall();
    try {
      const reply = await this.runAction(invokeCommand<SessionState>('open_presenter', { live: true }), 'Go Live');
      this.storeSessionReply(reply, epoch);
    } finally {
      this.busy.value = false;
    }
  };

  startCombo = async (id: string): Promise<void> => {
    if (this.busy.value) return;
    this.busy.value = true;
    const epoch = this.beginSessionCall();
    try {
      const reply = await this.runAction(invokeCommand<SessionState>('start_combo', { id }), 'Starting combos');
      if (reply) {
        this.storeSessionReply(reply, epoch);
        this.view.value = 'session';
      }
    } finally {
      this.busy.value = false;
    }
  };

  endSession = async (): Promise<void> => {
    if (this.busy.value) return;
    this.busy.value = true;
    try {
      await this.runAction(invokeCommand('stop_session'));
    } finally {
      this.busy.value = false;
    }
    this.leaveBlurMode();
    this.nativePreview.value = false;
    this.view.value = 'picker';
  };

  setSharing = (on: boolean): void => {
    const s = this.session.value;
    if (!s || !this.sharing.value) return;
    this.session.value = { ...s, status: on ? 'live' : 'paused', hasShared: on ? true : s.hasShared };
    void this.runAction(invokeCommand('set_sharing', { sharing: on }), on ? 'Go Live' : 'Pause');
  };

  reveal = (source: number): Promise<unknown> =>
    this.runAction(invokeCommand('set_source_blur', { source, style: null }), 'Reveal');

  unshareAll = async (): Promise<void> => {
    const sources = this.session.value?.sources ?? [];
    if (!sources.length || this.busy.value) return;
    this.busy.value = true;
    try {
      for (const s of sources) await this.runAction(invokeCommand('remove_source', { source: s.id }), 'Unsharing');
    } finally {
      this.busy.value = false;
    }
  };

  currentLayout = (): LayoutKind => (this.active.value ? this.session.value!.layout : this.pendingLayout.value);

  chooseLayout = (layout: LayoutKind): void => {
    if (this.active.value) void this.runAction(invokeCommand('set_layout', { layout }));
    else this.pendingLayout.value = layout;
  };

  nextLayout = (): void => {
    const i = LAYOUT_ORDER.indexOf(this.currentLayout());
    this.chooseLayout(LAYOUT_ORDER[(i + 1) % LAYOUT_ORDER.length]);
  };

  setToolState = (next: ToolState): void => {
    this.toolState.value = next;
    void this.runAction(invokeCommand('set_tool_state', { state: next }), 'Ink tools');
  };

  chooseColor = (color: string): void => {
    const t = this.toolState.value;
    const tool = t.tool === 'move' || t.tool === 'blur' || t.tool === 'laser' ? 'pen' : t.tool;
    this.setToolState({ ...t, color, tool });
  };

  setBlurMode = (on: boolean): void => {
    this.setToolState({ ...this.toolState.value, tool: on ? 'blur' : 'move' });
  };

  private leaveBlurMode(): void {
    if (this.toolState.value.tool === 'blur') this.setBlurMode(false);
  }

  fitWindow = async (kind: 'fit_window_to_cell' | 'fit_window_sharp' | 'restore_window_size', source: number): Promise<void> => {
    if (this.resizing.value !== null || this.resizingAll.value) return;
    this.resizing.value = source;
    try {
      const reply: any = await invokeCommand(kind, { source });
      if (reply?.message) this.pushToast(reply.level ?? 'info', reply.message);
      this.axPermission.value = 'granted';
    } catch (e) {
      this.onFitFailure(e);
    } finally {
      this.resizing.value = null;
      void this.refreshWindowSizes();
    }
  };

  fitAll = async (kind: 'fit_all_windows' | 'restore_all_windows'): Promise<void> => {
    if (this.resizing.value !== null || this.resizingAll.value) return;
    this.resizingAll.value = true;
    try {
      const reply: any = await invokeCommand(kind);
      if (reply?.message) this.pushToast(reply.level ?? 'info', reply.message);
      if (Array.isArray(reply?.done) ? reply.done.length > 0 : !!reply?.done) {
        this.axPermission.value = 'granted';
        if (kind === 'fit_all_windows') this.manualFitDone.value = true;
      }
    } catch (e) {
      this.onFitFailure(e);
    } finally {
      this.resizingAll.value = false;
      void this.refreshWindowSizes();
    }
  };

  // Remembered so the page can say so once Accessibility is switched on.
  private accessibilityMissing(wanted: 'resize' | 'front'): void {
    this.axPermission.value = 'denied';
    this.axFor.value = wanted;
    this.axAttempted.value = true;
  }

  private onFitFailure(e: unknown): void {
    const err = toApiError(e);
    if (err.code === 'accessibilityDenied') {
      this.accessibilityMissing('resize');
    } else {
      this.pushToast('error', err.message);
      this.trackClientEvent({ event: 'error', code: err.code });
    }
  }

  bringToFront = async (source: number): Promise<void> => {
    const reply: any = await this.runAction(invokeCommand('bring_window_to_front', { source }));
    if (!reply) return;
    if (reply.needsAccessibility && !this.frontReportedMissingAx) {
      this.frontReportedMissingAx = true;
      this.accessibilityMissing('front');
    }
    if (reply.windowRaised && this.axPermission.value === 'denied') this.axPermission.value = 'granted';
  };

  refreshWorkApps = async (): Promise<void> => {
    const list = await this.quietly(invokeCommand<WorkApp[]>('list_work_apps'));
    if (Array.isArray(list)) this.workApps.value = list;
  };

  refreshWindowSizes = async (): Promise<void> => {
    const s = await this.quietly(invokeCommand<WindowSizeState>('get_window_size_state'));
    if (s) this.windowSizes.value = s;
  };

  refreshAccessibility = async (): Promise<void> => {
    const before = this.axPermission.value;
    const p = await this.quietly(invokeCommand<PermissionState>('get_accessibility_permission'));
    if (!p) return;
    this.axPermission.value = p;
    if (before === 'denied' && p === 'granted' && this.axAttempted.value) {
      this.axAttempted.value = false;
      this.pushToast('info', this.axFor.value === 'front'
        ? 'Accessibility is on. Bring to front can switch to the exact window now.'
        : 'Accessibility is on. Brelvano can resize windows now.');
    }
  };

  openAccessibilitySettings = (): Promise<unknown> =>
    this.runAction(invokeCommand('open_accessibility_settings'), this.platform.value === 'macos' ? 'Opening System Settings' : 'Opening settings');

  requestPermission = async (label?: string): Promise<void> => {
    const reply = await this.runAction(invokeCommand<PermissionState>('request_permission'), label);
    if (reply) this.permission.value = reply;
  };

  openCaptureSettings = (): Promise<unknown> =>
    this.runAction(invokeCommand('open_screen_recording_settings'), permissionTexts(this.platform.value).openingSettings);

  restartApp = (): Promise<unknown> => this.runAction(invokeCommand('restart_app'), 'Restarting');

  refreshCombos = async (): Promise<void> => {
    const list = await this.quietly(invokeCommand<SessionTemplate[]>('list_combos'));
    if (list) this.combos.value = list;
    const avail = await this.quietly(invokeCommand<ComboAvailability[]>('get_combo_availability'));
    if (avail) this.availability.value = Object.fromEntries(avail.map((a) => [a.id, a]));
  };

  allowScreenshots = async (): Promise<void> => {
    const s = await this.runAction(invokeCommand<CaptureState>('allow_screenshots'), 'Allow screenshots');
    if (s) this.applyCaptureState(s);
  };

  hideAgain = async (): Promise<void> => {
    const s = await this.runAction(invokeCommand<CaptureState>('hide_again'), 'Hide again');
    if (s) this.applyCaptureState(s);
  };

  loadIcon = async (windowId: number): Promise<void> => {
    const key = String(windowId);
    if (this.iconLoads.has(key) || key in this.icons.value) return;
    this.iconLoads.add(key);
    try {
      const url = await this.quietly(invokeCommand<string | null>('get_app_icon', { window: windowId }));
      this.icons.value = { ...this.icons.value, [key]: typeof url === 'string' ? url : null };
    } finally {
      this.iconLoads.delete(key);
    }
  };

  loadThemeImagePreview = async (file: string): Promise<void> => {
    if (this.previewLoads.has(file)) return;
    this.previewLoads.add(file);
    const url = await this.quietly(invokeCommand<string>('get_theme_image_preview', { file }));
    if (typeof url === 'string') this.themeImages.value = { ...this.themeImages.value, [file]: url };
  };

  // ---- side panels ----

  selectSource = (source: number | null): void => {
    this.selectedSource.value = source;
  };

  reorderSources = (order: number[]): Promise<unknown> =>
    this.runAction(invokeCommand('reorder_sources', { order }), 'Reordering');

  toggleFocus = (source: number): void => {
    const s = this.session.value;
    if (!s) return;
    this.announce(focusToggleAnnouncement(s, source));
    void this.runAction(invokeCommand('focus_source', { source, toggle: true }));
  };

  focusSource = (source: number): Promise<unknown> =>
    this.runAction(invokeCommand('focus_source', { source, toggle: false }));

  setReorderMark = (mark: { source: number; before: number | null } | null): void => {
    this.reorder.value = mark;
  };

  unfocus = (): Promise<unknown> => this.runAction(invokeCommand('focus_source', { source: null, toggle: false }));

  setWholeBlur = (source: number, style: BlurStyle | null): Promise<unknown> =>
    this.runAction(invokeCommand('set_source_blur', { source, style }), style ? 'Blur' : 'Reveal');

  removeSource = (source: number): Promise<unknown> => this.runAction(invokeCommand('remove_source', { source }));

  dismissAccessibilityNote = (): void => {
    this.axAttempted.value = false;
  };

  clearToolsPart = (): void => {
    this.toolsPart.value = null;
  };

  rememberThemeImage = (file: string, preview: string): void => {
    this.themeImages.value = { ...this.themeImages.value, [file]: preview };
  };

  // ---- combos ----

  // Whether the command went through; a failure has left its toast.
  private async succeeded(promise: Promise<unknown>, label: string): Promise<boolean> {
    let ok = true;
    await this.runAction(promise.catch((e) => { ok = false; throw e; }), label);
    return ok;
  }

  saveCombo = async (name: string, id: string | null): Promise<void> => {
    if (await this.succeeded(invokeCommand('save_combo', { name, id }), 'Saving combos')) await this.refreshCombos();
  };

  renameCombo = async (id: string, name: string): Promise<void> => {
    if (await this.succeeded(invokeCommand('rename_combo', { id, name }), 'Renaming')) await this.refreshCombos();
  };

  deleteCombo = async (id: string): Promise<void> => {
    if (await this.succeeded(invokeCommand('delete_combo', { id }), 'Deleting combos')) await this.refreshCombos();
  };

  // The list shows the new order at once and goes back to the old one if the program refuses it.
  reorderCombos = async (order: string[]): Promise<void> => {
    const before = this.combos.value;
    const byId = new Map(before.map((c) => [c.id, c]));
    this.combos.value = order.map((id) => byId.get(id)).filter((c): c is SessionTemplate => !!c);
    if (!(await this.succeeded(invokeCommand('reorder_combos', { order }), 'Reordering combos'))) this.combos.value = before;
  };

  setComboHotkey = async (id: string, hotkey: string | null): Promise<void> => {
    if (await this.succeeded(invokeCommand('set_combo_hotkey', { id, hotkey }), 'Combo hotkeys')) await this.refreshCombos();
  };

  // The program holds its own hot keys, which would never reach a recorder (they would run
  // instead): it lets go of them while any recorder records, and takes them again after.
  private recorders = 0;
  recorderStarted = (): void => {
    if (this.recorders++ === 0) void this.quietly(invokeCommand('set_hotkey_recording', { recording: true }));
  };
  recorderStopped = (): void => {
    if (this.recorders > 0 && --this.recorders === 0) void this.quietly(invokeCommand('set_hotkey_recording', { recording: false }));
  };

  // ---- panel ----

  // Leaves a page (Settings) for what the stage shows now.
  showStage = (): void => {
    this.view.value = this.active.value ? 'session' : 'picker';
  };


  openPanel = (section: PanelSection, toggle = false): void => {
    const onPage = this.view.value === 'settings' || this.view.value === 'combos';
    if (toggle && !onPage && this.panelOpen.value && this.panelSection.value === section) {
      this.panelOpen.value = false;
      return;
    }
    batch(() => {
      this.panelSection.value = section;
      this.panelOpen.value = true;
      if (onPage) this.showStage();
    });
  };

  closePanel = (): void => {
    this.panelOpen.value = false;
  };

  toggleShortcuts = (): void => {
    this.shortcutsOpen.value = !this.shortcutsOpen.value;
  };

  closeShortcuts = (): void => {
    this.shortcutsOpen.value = false;
  };

  openToolsPart = (part: 'draw' | 'blur'): void => {
    this.openPanel('tools');
    this.toolsPart.value = part;
  };

  focusSourcesSearch = (): void => {
    if (this.view.value === 'settings' || this.view.value === 'combos') this.showStage();
    this.focusSources.value++;
  };

  openSettings = (section?: string): void => {
    batch(() => {
      if (isSectionId(section)) this.settingsSection.value = section;
      this.view.value = 'settings';
    });
  };

  // ---- event effects ----

  applySession(next: SessionState): void {
    const wasActive = this.active.value;
    const prev = this.session.value;
    batch(() => {
      this.session.value = next;
      this.sourcesNotice(prev?.status ?? 'idle', next.status);
      const ids = (s: SessionState | null) => (s?.sources ?? []).map((x) => x.id).join(',');
      if (ids(prev) !== ids(next)) void this.refreshWindowSizes();
      if (next.status === 'idle') {
        this.leaveBlurMode();
        this.nativePreview.value = false;
        if (this.view.value === 'session') this.view.value = 'picker';
      }
      const sel = this.selectedSource.value;
      if (sel !== null && !next.sources.some((s) => s.id === sel)) this.selectedSource.value = null;
      if (!wasActive && this.active.value && this.view.value === 'picker') this.view.value = 'session';
    });
  }

  onSessionStateChanged = (payload: SessionState): void => {
    this.sessionEpoch++;
    this.applySession(payload);
  };

  private sourcesNotice(oldStatus: string, newStatus: string): void {
    if (oldStatus === newStatus) return;
    const isSharing = (s: string) => s === 'live' || s === 'paused';
    if (isSharing(newStatus) && !isSharing(oldStatus)) {
      this.noticeFlag = this.windows.value.some(this.isHiddenByDefault);
      return;
    }
    if (!isSharing(oldStatus) || isSharing(newStatus)) return;
    const flag = this.noticeFlag || this.windows.value.some(this.isHiddenByDefault);
    this.noticeFlag = false;
    const s = this.settings.value;
    if (!flag || !s || !s.hideNonWorkApps || s.sourcesNoticeDone || s.sourcesNoticeShownOn === todayString()) return;
    void this.patchSettingsQuietly({ sourcesNoticeShownOn: todayString() });
    this.pushToast('info', 'We hide applications by default to prevent accidental oversharing. Change which windows are available in Settings',
      { label: 'Change in Settings', run: () => this.openSettings('hidden') },
      { label: "Don't show again", run: () => void this.patchSettingsQuietly({ sourcesNoticeDone: true }) });
  }

  onSourceStateChanged = (src: SessionSource): void => {
    const s = this.session.value;
    if (!s) return;
    const old = s.sources.find((x) => x.id === src.id);
    if (!old) return;
    this.session.value = { ...s, sources: s.sources.map((x) => (x.id === src.id ? src : x)) };
    if (old.status.kind === src.status.kind) return;
    const name = src.appName || 'A source';
    switch (src.status.kind) {
      case 'closed': this.pushToast('warn', `${name} was closed and taken off.`); break;
      case 'minimized': this.pushToast('info', `${name} is minimized. Viewers see its last frame, dimmed.`); break;
      case 'permissionDenied':
        this.pushToast('error', this.platform.value === 'macos'
          ? `Screen Recording permission was lost. ${name} can't be captured.`
          : `Window capture permission was lost. ${name} can't be captured.`);
        break;
      case 'error': this.pushToast('error', `${name}: ${src.status.message}`); break;
    }
  };

  onThumbnail = (p: { window: number; dataUrl: string }): void => {
    const w = this.windows.value.find((x) => x.id === p.window);
    if (w && w.hidden && !this.hiddenOpen.value) return;
    // The same picture again changes nothing on the page: nothing is drawn again for it.
    if (this.thumbs.peek()[String(p.window)] === p.dataUrl) return;
    this.thumbs.value = { ...this.thumbs.value, [String(p.window)]: p.dataUrl };
  };

  onNavigate = (p: any): void => {
    const v = p?.view;
    if (v === 'picker' || v === 'session') this.view.value = v === 'session' && this.active.value ? 'session' : 'picker';
    else if (v === 'settings') this.openSettings(typeof p.section === 'string' ? p.section : undefined);
    else if (typeof v === 'string') this.view.value = v as View;
    const src = p?.source;
    if (typeof src === 'number' && this.session.value?.sources.some((s) => s.id === src)) {
      this.selectedSource.value = src;
      if (p.blurEdit) this.setBlurMode(true);
    }
    for (const hook of this.navigateHooks) hook(p);
  };

  onWindowsResized = (r: any): void => {
    if (Array.isArray(r?.skipped) && r.skipped.some((s: any) => s?.reason === 'accessibility')) {
      this.accessibilityMissing('resize');
    }
    if (r?.automatic && typeof r.message === 'string' && r.message.trim() !== '') this.pushToast(r.level ?? 'info', r.message);
  };

  applyCaptureState = (c: CaptureState): void => {
    batch(() => {
      this.capture.value = c;
      this.captureUntil.value = c.allowanceSecsLeft == null ? null : Date.now() + c.allowanceSecsLeft * 1000;
      const s = this.settings.value;
      if (s && s.captureMode !== c.captureMode) this.settings.value = { ...s, captureMode: c.captureMode };
    });
  };
}
