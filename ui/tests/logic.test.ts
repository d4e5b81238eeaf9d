import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { accentVars, contrast, parseHexColor, type Rgb } from '../src/appearance';
import { meetingGuide } from '../src/guide';
import { NudgeState } from '../src/stageWatch';
import { Studio } from '../src/store';
import { thumbnailWindows } from '../src/thumbs';
import { freshStudio, session, type FakeBackend } from './support';

const rgb = (css: string): Rgb => {
  const hex = parseHexColor(css);
  if (hex) return hex;
  return css.match(/\d+/g)!.map(Number) as Rgb;
};

describe('accent colour', () => {
  // White already meets contrast 7 against the dark ink, so the adjustment leaves it as is.
  it('"#fff" in the dark scheme takes dark ink and a fill with contrast of at least 7', () => {
    const v = accentVars('#fff', 'dark');
    expect(v['--accent-ink']).toBe('#101114');
    expect(contrast(rgb(v['--accent']), [0x10, 0x11, 0x14])).toBeGreaterThanOrEqual(7);
    expect(v['--accent-raw']).toBe('rgb(255, 255, 255)');
  });

  it('a mid colour whose ink is dark is lightened until it reaches 7', () => {
    const v = accentVars('#3aa0d8', 'dark');
    expect(v['--accent-ink']).toBe('#101114');
    const fill = rgb(v['--accent']);
    expect(contrast(fill, [0x10, 0x11, 0x14])).toBeGreaterThanOrEqual(7);
    expect(fill).not.toEqual([0x3a, 0xa0, 0xd8]);
  });

  it.each(['nope', '#12345', '', null, 42])('invalid colour %j counts as 30, 142, 90', (c) => {
    expect(accentVars(c, 'dark')['--accent-raw']).toBe('rgb(30, 142, 90)');
  });

  it.each([['#1e8e5a', 'dark'], ['#1e8e5a', 'light'], ['#ffeb3b', 'light'], ['#000', 'dark']] as const)('%s in %s meets every target', (c, scheme) => {
    const v = accentVars(c, scheme);
    const ink = rgb(v['--accent-ink']);
    expect(contrast(rgb(v['--accent']), ink)).toBeGreaterThanOrEqual(7);
    const bgs = (scheme === 'dark' ? ['#0e0f12', '#17181c', '#1e2025', '#272a31'] : ['#eff0f3', '#ffffff', '#f5f6f8', '#e8eaee']).map((h) => parseHexColor(h)!);
    for (const b of bgs) {
      expect(contrast(rgb(v['--accent-text']), b)).toBeGreaterThanOrEqual(7);
      expect(contrast(rgb(v['--accent-ui']), b)).toBeGreaterThanOrEqual(3);
    }
  });

  it('a dark accent keeps white ink', () => {
    expect(accentVars('#1e8e5a', 'dark')['--accent-ink']).toBe('#ffffff');
  });
});

describe('thumbnail set', () => {
  const w = (id: number, hidden = false) => ({ id, hidden, windowHidden: false }) as any;
  const windows = [w(5), w(3), w(9, true), ...Array.from({ length: 10 }, (_, i) => w(20 + i))];
  it('sends session sources plus the first 8 others, sorted, and nothing on settings or onboarding', () => {
    const s = session('draft', 1);
    s.sources[0].window = 27;
    expect(thumbnailWindows('session', windows, false, s)).toEqual([3, 5, 20, 21, 22, 23, 24, 25, 27]);
    expect(thumbnailWindows('picker', windows, false, null)).toEqual([3, 5, ...Array.from({ length: 10 }, (_, i) => 20 + i)]);
    expect(thumbnailWindows('picker', [w(9, true)], true, null)).toEqual([9]);
    expect(thumbnailWindows('picker', [w(9, true)], false, null)).toEqual([]);
    expect(thumbnailWindows('settings', windows, false, null)).toEqual([]);
    expect(thumbnailWindows('onboarding', windows, false, null)).toEqual([]);
  });
});

describe('meeting guide', () => {
  const call = (name: string, bundleId: string | null = null) => ({ inCall: true, app: { name, bundleId }, presenterReady: false });
  it.each([
    [call('Google Meet'), 'Google Meet', ['Present now', 'A window', 'Brelvano Presenter']],
    [call('Meet'), 'Google Meet', ['Present now', 'A window', 'Brelvano Presenter']],
    [call('Meeting tool'), 'your meeting app', ['Share a window', 'Brelvano Presenter']],
    [call('Zoom Workplace'), 'Zoom', ['Share', 'Window', 'Brelvano Presenter']],
    [call('Video', 'us.zoom.xos'), 'Zoom', ['Share', 'Window', 'Brelvano Presenter']],
    [call('Microsoft Teams'), 'Teams', ['Share', 'Window', 'Brelvano Presenter']],
    [call('Slack'), 'the Slack huddle', ['Share screen', 'Window', 'Brelvano Presenter']],
    [null, 'your meeting app', ['Share a window', 'Brelvano Presenter']],
  ])('%j', (c, where, steps) => {
    expect(meetingGuide(c as any)).toEqual({ where, steps });
  });
});

describe('stage watchers', () => {
  let b: FakeBackend;
  let s: Studio;
  let n: NudgeState;
  beforeEach(() => {
    vi.useFakeTimers();
    ({ b, s } = freshStudio());
    let stored: any = { liveNudge: true, shareGuideShown: 0 };
    s.settings.value = { ...stored };
    b.replies.get_settings = () => ({ ...stored });
    b.replies.set_settings = (a: any) => (stored = { ...a.settings });
    n = new NudgeState(s);
    n.install();
  });
  afterEach(() => {
    n.dispose();
    vi.useRealTimers();
  });

  it('the reminder shows after 20 s in a call, paused, never shared, and goes when that ends', () => {
    s.call.value = { inCall: true, presenterReady: true };
    s.session.value = session('paused', 1);
    vi.advanceTimersByTime(19999);
    expect(n.nudge.value).toBe(false);
    vi.advanceTimersByTime(1);
    expect(n.nudge.value).toBe(true);
    s.session.value = { ...session('live', 1), hasShared: true };
    expect(n.nudge.value).toBe(false);
  });

  it('no reminder when the setting is off or the session was shared', () => {
    s.call.value = { inCall: true, presenterReady: true };
    s.settings.value = { ...s.settings.value, liveNudge: false };
    s.session.value = session('paused', 1);
    vi.advanceTimersByTime(30000);
    expect(n.nudge.value).toBe(false);
    s.settings.value = { ...s.settings.value, liveNudge: true };
    s.session.value = { ...session('paused', 1), hasShared: true };
    vi.advanceTimersByTime(30000);
    expect(n.nudge.value).toBe(false);
  });

  it('an interrupted condition restarts the full 20 s', () => {
    s.call.value = { inCall: true, presenterReady: true };
    s.session.value = session('paused', 1);
    vi.advanceTimersByTime(15000);
    s.call.value = { inCall: false, presenterReady: false };
    vi.advanceTimersByTime(10000);
    s.call.value = { inCall: true, presenterReady: true };
    vi.advanceTimersByTime(19000);
    expect(n.nudge.value).toBe(false);
    vi.advanceTimersByTime(1000);
    expect(n.nudge.value).toBe(true);
  });

  it('the share guide shows in at most three sharing periods', async () => {
    let shown = 0;
    for (let period = 0; period < 5; period++) {
      s.session.value = session('paused', 1);
      if (n.guide.value) shown++;
      await vi.runAllTimersAsync();
      s.settings.value = { ...(await b.replies.get_settings as any)() };
      s.session.value = session('idle', 0);
      expect(n.guide.value).toBe(false);
    }
    expect(shown).toBe(3);
    expect(s.settings.value!.shareGuideShown).toBe(3);
  });

  it('"Don\'t show again" raises the count to 3', async () => {
    s.session.value = session('paused', 1);
    expect(n.guide.value).toBe(true);
    n.dismissGuide();
    expect(n.guide.value).toBe(false);
    await vi.runAllTimersAsync();
    const last = b.commands('set_settings').at(-1)!;
    expect(last.args.settings.shareGuideShown).toBe(3);
  });

  it('going Live ends the guide for the page\'s life', () => {
    s.session.value = session('paused', 1);
    expect(n.guide.value).toBe(true);
    s.session.value = session('live', 1);
    expect(n.guide.value).toBe(false);
    s.session.value = session('idle', 0);
    s.settings.value = { ...s.settings.value, shareGuideShown: 0 };
    s.session.value = session('paused', 1);
    expect(n.guide.value).toBe(false);
  });
});
