import { beforeEach, describe, expect, it } from 'vitest';
import { Studio } from '../src/store';
import { flush, freshStudio, session, type FakeBackend } from './support';

describe('store actions', () => {
  let b: FakeBackend;
  let s: Studio;
  beforeEach(() => {
    ({ b, s } = freshStudio());
  });

  it('the first pick starts a draft; Prepare hides that window', async () => {
    b.replies.start_session = () => session('draft', 1);
    s.pendingLayout.value = 'followActive';
    await s.pickWindow(100, true);
    expect(b.commands('start_session')[0].args).toEqual({ request: { windows: [100], layout: 'followActive', present: false, hidden: [100] } });
    expect([s.view.value, s.busy.value]).toEqual(['session', false]);
  });

  it('a second pick while the start runs waits for it, then adds', async () => {
    let release!: (v: unknown) => void;
    b.replies.start_session = () => new Promise((r) => { release = r; });
    const first = s.pickWindow(100, false);
    const second = s.pickWindow(101, false);
    await flush();
    expect(b.commands('add_source')).toEqual([]);
    release(session('draft', 1));
    await Promise.all([first, second]);
    expect(b.commands('add_source').map((c) => c.args)).toEqual([{ window: 101, hidden: false }]);
    expect(b.commands('start_session')).toHaveLength(1);
  });

  it('a picked window is removed, and a seventh is refused with a warning', async () => {
    s.session.value = session('draft', 6);
    await s.pickWindow(102, false);
    expect(b.commands('remove_source').map((c) => c.args)).toEqual([{ source: 3 }]);
    await s.pickWindow(999, false);
    expect(b.commands('add_source')).toEqual([]);
    expect(s.toasts.value.map((t) => [t.level, t.message])).toEqual([['warn', 'You can share up to 6 windows.']]);
  });

  it('setSharing is optimistic and sends set_sharing', async () => {
    s.session.value = session('paused', 1);
    s.setSharing(true);
    expect([s.session.value!.status, s.session.value!.hasShared]).toEqual(['live', true]);
    await flush();
    expect(b.commands('set_sharing').map((c) => c.args)).toEqual([{ sharing: true }]);
    s.session.value = session('draft', 1);
    s.setSharing(true);
    expect(s.session.value!.status).toBe('draft');
  });

  it('End stops the session, leaves blur mode and returns to the picker', async () => {
    s.session.value = session('live', 2);
    s.view.value = 'session';
    s.toolState.value = { ...s.toolState.value, tool: 'blur' };
    await s.endSession();
    expect(b.commands().map((c) => c.cmd)).toEqual(['stop_session', 'set_tool_state']);
    expect([s.view.value, s.toolState.value.tool, s.busy.value]).toEqual(['picker', 'move', false]);
  });

  it('unshare all removes each source in turn', async () => {
    s.session.value = session('live', 3);
    await s.unshareAll();
    expect(b.commands('remove_source').map((c) => c.args.source)).toEqual([1, 2, 3]);
  });

  it('choosing a colour switches move, blur and laser to the pen', () => {
    for (const tool of ['move', 'blur', 'laser', 'arrow']) {
      s.toolState.value = { tool, color: 'red', fading: true, blurStyle: 'blur' };
      s.chooseColor('blue');
      expect(s.toolState.value).toEqual({ tool: tool === 'arrow' ? 'arrow' : 'pen', color: 'blue', fading: true, blurStyle: 'blur' });
    }
  });

  it('next layout wraps around', () => {
    s.pendingLayout.value = 'freeform';
    s.nextLayout();
    expect(s.pendingLayout.value).toBe('autoGrid');
  });

  it('bring to front reports missing Accessibility once per page', async () => {
    s.session.value = session('live', 1);
    b.replies.bring_window_to_front = { source: 1, windowRaised: false, needsAccessibility: true };
    await s.bringToFront(1);
    expect([s.axPermission.value, s.axFor.value, s.axAttempted.value]).toEqual(['denied', 'front', true]);
    s.axAttempted.value = false;
    await s.bringToFront(1);
    expect(s.axAttempted.value).toBe(false);
  });
});

describe('sources notice', () => {
  it('after sharing with a window hidden by default, tells once a day and offers to change it', async () => {
    const { b, s } = freshStudio();
    let stored: any = { hideNonWorkApps: true, sourcesNoticeDone: false, sourcesNoticeShownOn: '', hiddenApps: ['org.gnome.Rhythmbox3'] };
    s.settings.value = { ...stored };
    b.replies.get_settings = () => ({ ...stored });
    b.replies.set_settings = (a: any) => (stored = { ...a.settings });
    s.windows.value = [
      { id: 1, appId: '/usr/share/applications/org.gnome.Rhythmbox3', hidden: true } as any,
      { id: 2, appId: 'org.gnome.Nautilus', hidden: true } as any,
    ];
    s.onSessionStateChanged(session('paused', 1));
    expect(s.toasts.value).toEqual([]);
    s.onSessionStateChanged(session('idle', 0));
    expect(s.toasts.value.map((t) => t.message)).toEqual(['We hide applications by default to prevent accidental oversharing. Change which windows are available in Settings']);
    const toast = s.toasts.value[0];
    expect([toast.action?.label, toast.secondary?.label]).toEqual(['Change in Settings', "Don't show again"]);
    await flush();
    expect(stored.sourcesNoticeShownOn).toMatch(/^\d{4}-\d{2}-\d{2}$/);
    s.settings.value = { ...stored };
    s.dismissToast(toast.id);
    s.onSessionStateChanged(session('live', 1));
    s.onSessionStateChanged(session('idle', 0));
    expect(s.toasts.value).toEqual([]);
    toast.action!.run();
    expect([s.view.value, s.settingsSection.value]).toEqual(['settings', 'hidden']);
  });

  it('a window hidden only because its app is in hiddenApps does not count', () => {
    const { s } = freshStudio();
    s.settings.value = { hideNonWorkApps: true, sourcesNoticeDone: false, sourcesNoticeShownOn: '', hiddenApps: ['Rhythmbox3'] };
    s.windows.value = [{ id: 1, appId: 'org/Rhythmbox3', hidden: true } as any];
    s.onSessionStateChanged(session('live', 1));
    s.onSessionStateChanged(session('idle', 0));
    expect(s.toasts.value).toEqual([]);
  });
});
