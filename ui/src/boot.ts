// Boot order, event subscriptions and view routing.
import { effect } from '@preact/signals';
import { invokeCommand, listenEvent } from './bridge';
import { applyAppearance, DEFAULT_ACCENT_HEX, readStoredAppearance } from './appearance';
import { Studio } from './store';
import type { AppInfo, SessionState, Settings, ToolState, UsageStatsState } from './types';

export const ONBOARDED_KEY = 'brelvano.onboarded';

export const BOOT_EVENTS = [
  'session_state_changed', 'source_state_changed', 'permission_state_changed', 'thumbnail_updated',
  'toast', 'ui_navigate', 'ink_command',
  'tool_state_changed', 'window_size_state_changed', 'accessibility_state_changed', 'windows_resized',
  'call_state_changed', 'capture_state_changed',
] as const;

// Listeners of ink_command below the store level (the preview's ink echo).
export const inkCommandListeners = new Set<(p: any) => void>();

export function restoreAppearance(studio: Studio): void {
  const stored = readStoredAppearance();
  studio.resolvedTheme.value = applyAppearance(stored?.pref ?? 'dark', stored?.accent ?? DEFAULT_ACCENT_HEX);
}

function readOnboardedFlag(): boolean {
  try {
    return localStorage.getItem(ONBOARDED_KEY) === '1';
  } catch {
    return false;
  }
}

export function subscribe(studio: Studio): void {
  const handlers: Record<(typeof BOOT_EVENTS)[number], (p: any) => void> = {
    session_state_changed: (p) => studio.onSessionStateChanged(p),
    source_state_changed: (p) => studio.onSourceStateChanged(p),
    permission_state_changed: (p) => { if (p?.state) studio.permission.value = p.state; },
    thumbnail_updated: (p) => studio.onThumbnail(p),
    toast: (p) => { if (p && typeof p.message === 'string') studio.pushToast(p.level ?? 'info', p.message); },
    ui_navigate: (p) => studio.onNavigate(p),
    ink_command: (p) => { for (const l of inkCommandListeners) l(p); },
    tool_state_changed: (p) => { if (p) studio.toolState.value = p; },
    window_size_state_changed: (p) => { if (p) studio.windowSizes.value = p; },
    accessibility_state_changed: (p) => { if (p?.state) studio.axPermission.value = p.state; },
    windows_resized: (p) => studio.onWindowsResized(p),
    call_state_changed: (p) => { studio.call.value = p; },
    capture_state_changed: (p) => { if (p) studio.applyCaptureState(p); },
  };
  for (const name of BOOT_EVENTS) listenEvent(name, handlers[name]);
}

export async function boot(studio: Studio): Promise<void> {
  subscribe(studio);
  void studio.quietly(invokeCommand('get_capture_state')).then((c: any) => { if (c) studio.applyCaptureState(c); });
  void studio.quietly(invokeCommand('get_call_state')).then((c: any) => { if (c) studio.call.value = c; });

  const epoch = studio.beginSessionCall();
  const [info, settings, session, permission, themes, tools, usage] = await Promise.all([
    studio.quietly(invokeCommand<AppInfo>('get_app_info')),
    studio.quietly(invokeCommand<Settings>('get_settings')),
    studio.quietly(invokeCommand<SessionState>('get_session_state')),
    studio.quietly(invokeCommand<string>('get_permission_state')),
    studio.quietly(invokeCommand<any[]>('list_themes')),
    studio.quietly(invokeCommand<ToolState>('get_tool_state')),
    studio.quietly(invokeCommand<UsageStatsState>('get_usage_stats')),
  ]);
  if (info) {
    studio.appInfo.value = info;
    if (typeof info.platform === 'string') studio.platform.value = info.platform;
  }
  if (settings) studio.settings.value = settings;
  if (session) studio.storeSessionReply(session, epoch);
  if (permission) studio.permission.value = permission as any;
  if (Array.isArray(themes)) studio.themes.value = themes;
  if (tools) studio.toolState.value = tools;
  if (usage) studio.usageStats.value = usage;
  studio.applyAppearanceFromSettings();

  await studio.refreshCombos();
  window.addEventListener('focus', () => void studio.refreshAccessibility());
  await studio.refreshAccessibility();
  await studio.refreshWindowSizes();

  const firstRun = info ? !!info.firstRun : !readOnboardedFlag();
  studio.view.value = studio.active.value ? 'session' : firstRun ? 'onboarding' : 'picker';
  studio.ready.value = true;

  if (studio.settings.value?.checkForUpdates === true) {
    void studio.quietly(invokeCommand('check_for_updates', { launch: true })).then((u) => { if (u) studio.update.value = u; });
  }
}

function typingInField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  const tag = el.tagName.toLowerCase();
  return tag === 'input' || tag === 'textarea' || tag === 'select' || el.isContentEditable;
}

export function installRouting(studio: Studio): void {
  effect(() => {
    const v = studio.view.value;
    if (v === 'picker' && studio.active.value) {
      studio.view.value = 'session';
      studio.focusSources.value = studio.focusSources.peek() + 1;
    } else if (v === 'combos') {
      studio.panelSection.value = 'combos';
      studio.panelOpen.value = true;
      studio.view.value = studio.active.peek() ? 'session' : 'picker';
    }
  });

  window.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || e.defaultPrevented || typingInField(e.target)) return;
    if (studio.session.value?.boost != null) {
      void studio.quietly(invokeCommand('focus_source', { source: null, toggle: false }));
    }
  });

  // The side panel gives way in narrow windows and comes back when there is room again.
  let wide = window.innerWidth > 1100;
  if (!wide) studio.panelOpen.value = false;
  window.addEventListener('resize', () => {
    const nowWide = window.innerWidth > 1100;
    if (nowWide !== wide) {
      wide = nowWide;
      studio.panelOpen.value = nowWide;
    }
  });
}
