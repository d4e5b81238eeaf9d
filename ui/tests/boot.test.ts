import { beforeEach, describe, expect, it } from 'vitest';
import { BOOT_EVENTS, boot, ONBOARDED_KEY } from '../src/boot';
import { Studio } from '../src/store';
import { effect } from '@preact/signals';
import { fakeBackend, flush, freshStudio, rejectWith, session, type FakeBackend } from './support';

describe('boot', () => {
  let b: FakeBackend;
  let s: Studio;
  beforeEach(() => {
    ({ b, s } = freshStudio());
    b.replies.get_app_info = { version: '0.1.0', platform: 'linux', firstRun: false };
    b.replies.get_settings = { checkForUpdates: false, appTheme: 'dark', accentColor: '#1e8e5a' };
    b.replies.get_session_state = session('idle', 0);
    b.replies.get_permission_state = 'notRequired';
  });

  it('subscribes to all 13 events in order before any request', async () => {
    await boot(s);
    const firstInvoke = b.log.findIndex((l) => l.startsWith('invoke'));
    expect(b.log.slice(0, firstInvoke)).toEqual(BOOT_EVENTS.map((e) => `listen ${e}`));
    expect(BOOT_EVENTS).toHaveLength(13);
    expect(b.log.slice(firstInvoke, firstInvoke + 2)).toEqual(['invoke get_capture_state', 'invoke get_call_state']);
    expect(s.ready.value).toBe(true);
    expect(s.platform.value).toBe('linux');
  });

  it.each([
    ['active session', { status: 'draft' }, { firstRun: true }, null, 'session'],
    ['first run', { status: 'idle' }, { firstRun: true }, null, 'onboarding'],
    ['not first run', { status: 'idle' }, { firstRun: false }, null, 'picker'],
    ['no app info, never onboarded', { status: 'idle' }, 'fail', null, 'onboarding'],
    ['no app info, onboarded before', { status: 'idle' }, 'fail', '1', 'picker'],
  ])('view with %s', async (_name, sess: any, info: any, stored, view) => {
    b.replies.get_session_state = session(sess.status, sess.status === 'idle' ? 0 : 1);
    b.replies.get_app_info = info === 'fail' ? rejectWith('internal', 'no') : { version: '1', platform: 'linux', ...info };
    if (stored) localStorage.setItem(ONBOARDED_KEY, stored);
    await boot(s);
    expect(s.view.value).toBe(view);
  });

  it('checks for updates at launch only when the setting is on', async () => {
    await boot(s);
    expect(b.commands('check_for_updates')).toEqual([]);
    const b2 = fakeBackend();
    b2.replies = { ...b.replies, get_settings: { checkForUpdates: true }, check_for_updates: { currentVersion: '1', available: null } };
    const s2 = new Studio();
    await boot(s2);
    await flush();
    expect(b2.commands('check_for_updates').map((c) => c.args)).toEqual([{ launch: true }]);
    expect(s2.update.value).toEqual({ currentVersion: '1', available: null });
  });

  it('a failing boot request leaves its member at its initial value', async () => {
    b.replies.get_permission_state = rejectWith('internal', 'x');
    b.replies.get_tool_state = rejectWith('internal', 'x');
    await boot(s);
    expect(s.permission.value).toBe('granted');
    expect(s.toolState.value.tool).toBe('move');
    expect(s.toasts.value).toEqual([]);
  });
});

describe('event effects', () => {
  let b: FakeBackend;
  let s: Studio;
  beforeEach(async () => {
    ({ b, s } = freshStudio());
    b.replies.get_app_info = { version: '0.1.0', platform: 'linux', firstRun: false };
    b.replies.get_session_state = session('idle', 0);
    await boot(s);
  });

  it('ui_navigate to session without a session shows the picker', () => {
    b.emit('ui_navigate', { view: 'session' });
    expect(s.view.value).toBe('picker');
    b.emit('session_state_changed', session('draft', 2));
    expect(s.view.value).toBe('session');
    b.emit('ui_navigate', { view: 'settings' });
    expect(s.view.value).toBe('settings');
    b.emit('ui_navigate', { view: 'session', source: 2, blurEdit: true });
    expect([s.view.value, s.selectedSource.value, s.toolState.value.tool]).toEqual(['session', 2, 'blur']);
  });

  it('a session ending leaves the session view, blur mode and the native preview', () => {
    b.emit('session_state_changed', session('live', 2));
    s.toolState.value = { ...s.toolState.value, tool: 'blur' };
    s.nativePreview.value = true;
    s.selectedSource.value = 2;
    b.emit('session_state_changed', session('idle', 0));
    expect([s.view.value, s.toolState.value.tool, s.nativePreview.value, s.selectedSource.value]).toEqual(['picker', 'move', false, null]);
  });

  it.each([
    [{ kind: 'closed' }, 'warn', 'B was closed and taken off.'],
    [{ kind: 'minimized' }, 'info', 'B is minimized. Viewers see its last frame, dimmed.'],
    [{ kind: 'error', message: 'capture backend error: gone' }, 'error', 'B: capture backend error: gone'],
  ])('source_state_changed %j toasts', (status, level, text) => {
    b.emit('session_state_changed', session('live', 2));
    const src = { ...s.session.value!.sources[1], status };
    b.emit('source_state_changed', src);
    expect(s.session.value!.sources[1].status).toEqual(status);
    expect(s.toasts.value.map((t) => [t.level, t.message])).toEqual([[level, text]]);
    b.emit('source_state_changed', src);
    expect(s.toasts.value).toHaveLength(1);
  });

  it('a start reply does not overwrite a newer session event', async () => {
    let release!: (v: unknown) => void;
    b.replies.start_session = () => new Promise((r) => { release = r; });
    const pick = s.pickWindow(100, false);
    await flush();
    const newer = session('draft', 1);
    newer.sources[0].status = { kind: 'live' };
    b.emit('session_state_changed', newer);
    const stale = session('draft', 1);
    stale.sources[0].status = { kind: 'starting' };
    release(stale);
    await pick;
    expect(s.session.value!.sources[0].status.kind).toBe('live');
    expect(s.view.value).toBe('session');
  });

  it('capture_state_changed sets the allowance deadline and copies the mode', () => {
    s.settings.value = { captureMode: 'automatic' };
    b.emit('capture_state_changed', { captureMode: 'never', capturable: true, reason: null, allowanceSecsLeft: 61 });
    expect(s.settings.value.captureMode).toBe('never');
    expect(s.captureUntil.value! - Date.now()).toBeGreaterThan(60000);
    b.emit('capture_state_changed', { captureMode: 'never', capturable: true, reason: null, allowanceSecsLeft: null });
    expect(s.captureUntil.value).toBeNull();
  });

  it('thumbnails of hidden windows are ignored while the Hidden section is closed', () => {
    s.windows.value = [{ id: 7, hidden: true } as any, { id: 8, hidden: false } as any];
    b.emit('thumbnail_updated', { window: 7, width: 1, height: 1, dataUrl: 'data:a' });
    b.emit('thumbnail_updated', { window: 8, width: 1, height: 1, dataUrl: 'data:b' });
    expect(s.thumbs.value).toEqual({ 8: 'data:b' });
    s.hiddenOpen.value = true;
    b.emit('thumbnail_updated', { window: 7, width: 1, height: 1, dataUrl: 'data:a' });
    expect(s.thumbs.value['7']).toBe('data:a');
  });

  it('the same picture of a window again changes nothing the page draws', () => {
    s.windows.value = [{ id: 8, hidden: false } as any];
    let renders = 0;
    const stop = effect(() => { void s.thumbs.value; renders++; });
    b.emit('thumbnail_updated', { window: 8, width: 1, height: 1, dataUrl: 'data:b' });
    const shown = s.thumbs.value;
    for (let i = 0; i < 5; i++) b.emit('thumbnail_updated', { window: 8, width: 1, height: 1, dataUrl: 'data:b' });
    expect(s.thumbs.value).toBe(shown);
    expect(renders).toBe(2);
    b.emit('thumbnail_updated', { window: 8, width: 1, height: 1, dataUrl: 'data:c' });
    expect(s.thumbs.value['8']).toBe('data:c');
    expect(renders).toBe(3);
    stop();
  });
});

describe('window list', () => {
  let b: FakeBackend;
  let s: Studio;
  beforeEach(() => {
    ({ b, s } = freshStudio());
  });

  it('runs one listing at a time and shares its outcome', async () => {
    b.replies.list_windows = () => [{ id: 1, hidden: false }];
    await Promise.all([s.refreshWindows(), s.refreshWindows(), s.refreshWindows()]);
    expect(b.commands('list_windows')).toHaveLength(1);
    await s.refreshWindows();
    expect(b.commands('list_windows')).toHaveLength(2);
  });

  it('permission denied lists test patterns, and lists again once granted', async () => {
    b.replies.list_windows = (a: any) => (a.includeTestPatterns ? [{ id: 9000001 }] : Promise.reject({ code: 'permissionDenied', message: 'screen recording permission not granted' }));
    await s.refreshWindows();
    expect(s.permission.value).toBe('denied');
    expect(s.windows.value.map((w) => w.id)).toEqual([9000001]);
    b.replies.get_permission_state = 'granted';
    b.replies.list_windows = (a: any) => (a.includeTestPatterns ? [{ id: 9000001 }] : [{ id: 5 }]);
    await s.refreshWindows();
    expect(b.commands('list_windows').map((c) => c.args.includeTestPatterns)).toEqual([false, true, true, false]);
    expect(s.windows.value.map((w) => w.id)).toEqual([5]);
  });

  it('any other failure shows its text', async () => {
    b.replies.list_windows = () => Promise.reject({ code: 'capture', message: 'capture backend error: X connection lost' });
    await s.refreshWindows();
    expect(s.windowsError.value).toBe('capture backend error: X connection lost');
  });
});
