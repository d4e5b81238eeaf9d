import { describe, expect, it } from 'vitest';
import {
  allowanceMinutes, appReason, appsOpenNow, captureStatus, choiceName, REASON_TEXT, usageStatusText, workAppGroups,
} from '../src/settingsLogic';
import type { ListedWindow, UsageStatsState } from '../src/types';

const win = (appName: string, appId: string | null, id = 1): ListedWindow => ({
  id, pid: 1, appName, appId, title: '', frame: { x: 0, y: 0, w: 1, h: 1 }, zOrder: 0, isMinimized: false, isOnScreen: true,
  owner: null, hidden: false, workApp: false, windowHidden: false,
});

describe('apps in Sources', () => {
  it.each([
    // An app both hidden and allowed reads as hidden by you: the first rule wins.
    [{ hiddenApps: ['/usr/bin/Slack'], shownApps: ['slack'], hideNonWorkApps: true }, false, 'Hidden: you hid it'],
    [{ hiddenApps: [], shownApps: ['SLACK'], hideNonWorkApps: true }, false, 'Shown: you allowed it'],
    [{ hiddenApps: ['other'], shownApps: [], hideNonWorkApps: true }, true, 'Shown: a work app'],
    [{ hiddenApps: [], shownApps: [], hideNonWorkApps: true }, false, 'Hidden by default: not a work app'],
    [{ hiddenApps: [], shownApps: [], hideNonWorkApps: false }, false, 'Shown: default hiding is off'],
    [{ hiddenApps: [42, null], shownApps: 'slack', hideNonWorkApps: false }, false, 'Shown: default hiding is off'],
  ])('%j, work app %s: %s', (settings, work, text) => {
    expect(REASON_TEXT[appReason('slack', work, settings)]).toBe(text);
  });

  it('groups work apps by kind in a fixed order and leaves empty groups out', () => {
    expect(workAppGroups([
      { name: 'Inkscape', kind: 'design' }, { name: 'Firefox', kind: 'browser' },
      { name: 'Chrome', kind: 'browser' }, { name: 'Code', kind: 'code' },
    ])).toEqual([
      { label: 'Browsers', names: 'Firefox, Chrome' },
      { label: 'Code editors and developer tools', names: 'Code' },
      { label: 'Design', names: 'Inkscape' },
    ]);
    expect(workAppGroups([])).toEqual([]);
  });

  it('lists the first window of each app with an id, sorted by name', () => {
    const apps = appsOpenNow([win('Terminal', 'org.gnome.Terminal', 1), win('firefox', 'firefox', 2), win('Terminal', 'org.gnome.terminal', 3), win('Nameless', null, 4)]);
    expect(apps.map((a) => a.name)).toEqual(['firefox', 'Terminal']);
  });

  it.each([
    ['C:\\Apps\\Slack.exe', [], { name: 'Slack', id: 'Slack.exe' }],
    ['slack', [], { name: 'slack', id: null }],
    ['/usr/bin/xterm', [win('XTerm', 'xterm')], { name: 'XTerm', id: 'xterm' }],
  ] as const)('names the choice %s', (id, windows, want) => {
    expect(choiceName(id, windows)).toEqual(want);
  });
});

describe('screenshots status', () => {
  it.each([[61, 2], [60, 1], [1, 1], [0.2, 1], [299.5, 5]])('%s s left reads %s min', (secs, min) => {
    expect(allowanceMinutes(secs)).toBe(min);
  });

  it.each([
    [null, 'Visible in screenshots'],
    ['always', 'Hidden from screenshots'],
    ['call', 'Hidden from screenshots during this call'],
    ['presenter', 'Hidden from screenshots while you present'],
  ])('reason %s reads %s', (reason, text) => {
    expect(captureStatus({ captureMode: 'automatic', capturable: !reason, reason, allowanceSecsLeft: null }, null)).toBe(text);
  });

  it('an allowance outranks the reason', () => {
    expect(captureStatus({ captureMode: 'automatic', capturable: true, reason: 'call', allowanceSecsLeft: 61 }, 61)).toBe('Screenshots allowed, 2 min left');
  });
});

describe('usage stats status', () => {
  const usage = (over: Partial<UsageStatsState>): UsageStatsState => ({
    choice: null, sending: false, optInRegion: false, noticeDefault: false, noticeDue: false, configured: true, events: [], common: '', ...over,
  });
  it.each([
    // A build without the statistics values says so, whatever was chosen before.
    [{ configured: false, choice: true }, "This build doesn't send usage stats."],
    [{ configured: false, choice: null, optInRegion: true }, "This build doesn't send usage stats."],
    [{ choice: null, optInRegion: true }, 'Off until you turn it on.'],
    [{ choice: null }, "You haven't been asked yet. Nothing is sent until you have."],
    [{ choice: true }, 'On. Turning it off stops sending at once and deletes what is waiting to be sent.'],
    [{ choice: false }, 'Off. Nothing is sent.'],
  ] as const)('%j reads %s', (over, text) => {
    expect(usageStatusText(usage(over))).toBe(text);
  });
});
