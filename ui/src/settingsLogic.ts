// What the settings page shows of apps, capture and updates, as pure functions of the records.
import { appKey } from './store';
import type { CaptureState, ListedWindow, Settings, UsageStatsState, WorkApp, WorkAppKind } from './types';

const KIND_GROUPS: readonly { kind: WorkAppKind; label: string }[] = [
  { kind: 'browser', label: 'Browsers' },
  { kind: 'terminal', label: 'Terminals' },
  { kind: 'code', label: 'Code editors and developer tools' },
  { kind: 'office', label: 'Office and docs' },
  { kind: 'design', label: 'Design' },
  { kind: 'productivity', label: 'Productivity' },
];

export function workAppGroups(apps: readonly WorkApp[]): { label: string; names: string }[] {
  return KIND_GROUPS
    .map((g) => ({ label: g.label, names: apps.filter((a) => a.kind === g.kind).map((a) => a.name) }))
    .filter((g) => g.names.length > 0)
    .map((g) => ({ label: g.label, names: g.names.join(', ') }));
}

const listed = (ids: unknown): string[] => (Array.isArray(ids) ? ids.filter((x): x is string => typeof x === 'string') : []);
const within = (ids: unknown, appId: string) => {
  const key = appKey(appId);
  return key !== '' && listed(ids).some((x) => appKey(x) === key);
};

export type AppReason = 'hiddenByYou' | 'allowedByYou' | 'workApp' | 'hiddenByDefault' | 'defaultOff';

// The first rule that holds wins: the user's own choice over the catalogue, hiding over allowing.
export function appReason(appId: string, workApp: boolean, s: Settings): AppReason {
  if (within(s.hiddenApps, appId)) return 'hiddenByYou';
  if (within(s.shownApps, appId)) return 'allowedByYou';
  if (workApp) return 'workApp';
  if (s.hideNonWorkApps) return 'hiddenByDefault';
  return 'defaultOff';
}

export const REASON_TEXT: Record<AppReason, string> = {
  hiddenByYou: 'Hidden: you hid it',
  allowedByYou: 'Shown: you allowed it',
  workApp: 'Shown: a work app',
  hiddenByDefault: 'Hidden by default: not a work app',
  defaultOff: 'Shown: default hiding is off',
};

export const reasonHides = (r: AppReason) => r === 'hiddenByYou' || r === 'hiddenByDefault';

export interface OpenApp { appId: string; name: string; workApp: boolean }

// The first window of each application that has an app id, sorted by name in the user's locale.
export function appsOpenNow(windows: readonly ListedWindow[]): OpenApp[] {
  const seen = new Set<string>();
  const out: OpenApp[] = [];
  for (const w of windows) {
    const key = appKey(w.appId);
    if (!w.appId || key === '' || seen.has(key)) continue;
    seen.add(key);
    out.push({ appId: w.appId, name: w.appName || lastComponent(w.appId), workApp: !!w.workApp });
  }
  return out.sort((a, b) => a.name.localeCompare(b.name));
}

function lastComponent(id: string): string {
  const parts = id.trim().split(/[\\/]/);
  return parts[parts.length - 1] ?? id;
}

// A choice's name: a listed window's app name, else the id's last component without ".exe".
export function choiceName(appId: string, windows: readonly ListedWindow[]): { name: string; id: string | null } {
  const key = appKey(appId);
  const w = windows.find((x) => appKey(x.appId) === key && x.appName);
  const last = lastComponent(appId);
  const name = w?.appName ?? last.replace(/\.exe$/i, '');
  return { name, id: name !== last ? last : null };
}

export const allowanceMinutes = (secondsLeft: number): number => Math.max(1, Math.ceil(secondsLeft / 60));

export function captureStatus(c: CaptureState | null, secondsLeft: number | null): string {
  if (secondsLeft != null) return `Screenshots allowed, ${allowanceMinutes(secondsLeft)} min left`;
  switch (c?.reason) {
    case 'always': return 'Hidden from screenshots';
    case 'call': return 'Hidden from screenshots during this call';
    case 'presenter': return 'Hidden from screenshots while you present';
    default: return 'Visible in screenshots';
  }
}

export function usageStatusText(u: UsageStatsState | null): string {
  if (!u) return '';
  if (!u.configured) return "This build doesn't send usage stats.";
  if (u.choice === null) return u.optInRegion ? 'Off until you turn it on.' : "You haven't been asked yet. Nothing is sent until you have.";
  return u.choice ? 'On. Turning it off stops sending at once and deletes what is waiting to be sent.' : 'Off. Nothing is sent.';
}
