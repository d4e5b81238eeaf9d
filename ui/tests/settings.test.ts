import { beforeEach, describe, expect, it } from 'vitest';
import { Studio } from '../src/store';
import { flush, freshStudio, type FakeBackend } from './support';

describe('settings patch queue', () => {
  let b: FakeBackend;
  let s: Studio;
  let stored: Record<string, any>;
  beforeEach(() => {
    ({ b, s } = freshStudio());
    stored = { frameRate: 30, padding: 16, appTheme: 'dark', accentColor: '#1e8e5a' };
    s.settings.value = { ...stored };
    b.replies.get_settings = () => ({ ...stored });
    b.replies.set_settings = (a: any) => {
      stored = { ...a.settings };
      return { ...stored };
    };
  });

  it('two quick patches make two ordered read-write pairs and end at the second', async () => {
    const p1 = s.patchSettings({ padding: 8 });
    const p2 = s.patchSettings({ padding: 32 });
    expect(s.settings.value!.padding).toBe(32);
    await Promise.all([p1, p2]);
    expect(b.calls.map((c) => c.cmd)).toEqual(['get_settings', 'set_settings', 'get_settings', 'set_settings']);
    expect(b.calls[1].args.settings.padding).toBe(8);
    expect(b.calls[3].args.settings.padding).toBe(32);
    expect(s.settings.value!.padding).toBe(32);
  });

  it('a failed write toasts, re-reads and restores the shown value', async () => {
    b.replies.set_settings = () => Promise.reject({ code: 'invalidArgument', message: 'frameRate must be 30 or 60, got 45' });
    await s.patchSettings({ frameRate: 45 });
    expect(s.toasts.value.map((t) => [t.level, t.message])).toEqual([['error', 'frameRate must be 30 or 60, got 45']]);
    expect(b.calls.map((c) => c.cmd)).toEqual(['get_settings', 'set_settings', 'get_settings']);
    expect(s.settings.value!.frameRate).toBe(30);
  });

  it('a stale reply is dropped', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => { release = r; });
    b.replies.set_settings = async (a: any) => {
      await gate;
      return { ...a.settings, padding: 999 };
    };
    const p1 = s.patchSettings({ padding: 8 });
    await flush();
    s.patchSettingsQuietly({ sourcesNoticeDone: true });
    release();
    await p1;
    expect(s.settings.value!.padding).toBe(8);
  });

  it('quiet patches change nothing at once and stay silent on failure', async () => {
    b.replies.set_settings = () => Promise.reject({ code: 'internal', message: 'disk full' });
    await s.patchSettingsQuietly({ shareGuideShown: 1 });
    expect(s.settings.value!.shareGuideShown).toBeUndefined();
    expect(s.toasts.value).toEqual([]);
  });

  it('set_app_hidden joins the same queue and its reply replaces the settings', async () => {
    b.replies.set_app_hidden = (a: any) => ({ ...stored, hiddenApps: [a.appId] });
    const p1 = s.patchSettings({ padding: 0 });
    const p2 = s.settingsCommand('set_app_hidden', { appId: 'x', hidden: true });
    await Promise.all([p1, p2]);
    expect(b.calls.map((c) => c.cmd)).toEqual(['get_settings', 'set_settings', 'set_app_hidden']);
    expect(s.settings.value!.hiddenApps).toEqual(['x']);
  });
});

describe('opening the settings page', () => {
  it('goes to a known section and keeps the current one for any other id', () => {
    const { s } = freshStudio();
    s.openSettings('privacy');
    expect([s.view.value, s.settingsSection.value]).toEqual(['settings', 'privacy']);
    for (const id of ['Privacy', 'sources', '', undefined]) {
      s.openSettings(id);
      expect(s.settingsSection.value).toBe('privacy');
    }
  });
});
